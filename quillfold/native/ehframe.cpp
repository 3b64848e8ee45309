#include "quillfold/native/internal.h"
namespace qfnative {
bool ehframe_encode(const uint8_t*, uint64_t, uint64_t, const uint8_t*, uint64_t, uint64_t, Sink&) { return false; }
bool ehframe_decode(Source& in, Span, uint64_t, Span, uint64_t) { in.fail(); return false; }
}
