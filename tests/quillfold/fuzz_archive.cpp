// Fuzz target. The first byte picks a mode:
//   0, 1, 2: the rest is an archive read through "qfd", "zstd" or "xz" and
//            popped until empty or failed (oracle: no crash, no leak, memory
//            bounded by the size limit);
//   3:       the rest describes members (extension selector, 16-bit length,
//            bytes), which are appended, written, read back and popped
//            (oracle: every accepted member comes back byte for byte).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "quillfold/kernel/quillfold.h"
#include "tests/quillfold/archive_memory.h"
#include "tests/quillfold/test_drivers.h"

namespace {

void read_mode(const uint8_t* data, size_t size, const char* codec) {
  quillfold_result r = archive_memory::read(data, size, codec);
  if (quillfold_is_error(r)) return;
  auto* a = reinterpret_cast<quillfold_archive*>(r);
  quillfold_result rc;
  archive_memory::pop_all(a, &rc);
  quillfold_archive_destroy(a);
}

void round_trip_mode(const uint8_t* data, size_t size) {
  static const char* const kExt[] = {"tst", "leb", "ins", "lossy", "greedy", "extra", "fail"};
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  std::vector<std::pair<std::string, std::vector<uint8_t>>> kept;
  size_t pos = 0;
  while (pos + 3 <= size) {
    uint8_t sel = data[pos];
    size_t len = data[pos + 1] | (data[pos + 2] << 8);
    pos += 3;
    if (len > size - pos) len = size - pos;
    std::vector<uint8_t> bytes(data + pos, data + pos + len);
    pos += len;
    std::string name = "m" + std::to_string(kept.size()) + "." + kExt[sel % 7];
    quillfold_file* f = make_file(name, bytes);
    quillfold_result rc = quillfold_archive_append_file(a, f, nullptr);
    quillfold_file_destroy(f);
    if (rc == 0) kept.emplace_back(name, bytes);
  }
  quillfold_result rc;
  std::vector<uint8_t> archive = archive_memory::write(a, &rc);
  quillfold_archive_destroy(a);
  if (rc) abort();
  quillfold_result r = archive_memory::read(archive);
  if (quillfold_is_error(r)) abort();
  auto* b = reinterpret_cast<quillfold_archive*>(r);
  for (const auto& m : kept) {
    quillfold_result p = quillfold_archive_pop_file(b);
    if (p == 0 || quillfold_is_error(p)) abort();
    auto* f = reinterpret_cast<quillfold_file*>(p);
    if (m.first != f->name || m.second.size() != f->size ||
        (f->size && memcmp(m.second.data(), f->bytes, f->size) != 0))
      abort();
    quillfold_file_destroy(f);
  }
  if (quillfold_archive_pop_file(b) != 0) abort();
  quillfold_archive_destroy(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    register_test_drivers();
    quillfold_set_size_limit(16u << 20);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  switch (data[0] % 4) {
    case 0: read_mode(data + 1, size - 1, "qfd"); break;
    case 1: read_mode(data + 1, size - 1, "zstd"); break;
    case 2: read_mode(data + 1, size - 1, "xz"); break;
    default: round_trip_mode(data + 1, size - 1); break;
  }
  return 0;
}
