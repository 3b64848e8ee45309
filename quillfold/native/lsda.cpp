#include "quillfold/native/internal.h"
namespace qfnative {
bool lsda_encode(const uint8_t*, uint64_t, Sink&) { return false; }
bool lsda_decode(Source& in, Span out) {
  if (in.u8(kExcept5)) return in.bytes(kExcept5, out.p, out.n);
  in.fail();
  return false;
}
}
