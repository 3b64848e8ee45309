// Fuzz target: any bytes as member x.dex are either refused on append or
// come back identical after write, read and pop.
#include <stdint.h>
#include <stdlib.h>

#include "quillfold/dex/quillfold_dex.h"
#include "tests/quillfold_dex/roundtrip.h"

namespace {
void ignore_message(const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Refusal lines are expected for most inputs; keep them off stderr.
  quillfold_dex_set_message_callback(ignore_message, nullptr);
  dextest::Bytes dex(data, data + size);
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  quillfold_result r = dextest::append(a, dex, "x.dex");
  dextest::Bytes archive;
  if (r == 0) archive = dextest::write_archive(a);
  quillfold_archive_destroy(a);
  if (r != 0) return 0;
  std::vector<dextest::Bytes> out;
  if (dextest::read_all(archive, &out) != 0 || out.size() != 1 || out[0] != dex) abort();
  return 0;
}
