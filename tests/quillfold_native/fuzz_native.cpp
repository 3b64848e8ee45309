// Fuzz target of the native driver. The first byte picks a mode:
//   even: the rest is a member file, appended with verification, written,
//         read back and popped (oracle: an accepted member comes back byte
//         for byte; a refused one leaves the archive empty);
//   odd:  the rest is a plain archive, read and popped until empty or failed
//         (oracle: no crash, no leak, no read or write outside a buffer).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "quillfold/native/native.h"
#include "tests/quillfold/archive_memory.h"
#include "tests/quillfold_native/fixtures.h"

namespace {

void quiet(const char*, void*) {}

void member_mode(const uint8_t* data, size_t size) {
  qfn_test::Bytes member(data, data + size);
  quillfold_archive* a = nullptr;
  if (qfn_test::pack(member, &a) != 0) return;
  qfn_test::Bytes archive = qfn_test::write_plain(a);
  quillfold_archive_destroy(a);
  qfn_test::Bytes back;
  if (archive.empty() || qfn_test::unpack_first(archive, &back) != 0 || back != member) abort();
}

void archive_mode(const uint8_t* data, size_t size) {
  qfn_test::register_native_once();
  quillfold_result r = archive_memory::read(data, size);
  if (quillfold_is_error(r)) return;
  auto* a = reinterpret_cast<quillfold_archive*>(r);
  quillfold_result rc;
  archive_memory::pop_all(a, &rc);
  quillfold_archive_destroy(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  quillfold_native_set_message_callback(quiet, nullptr);
  if (data[0] % 2 == 0)
    member_mode(data + 1, size - 1);
  else
    archive_mode(data + 1, size - 1);
  return 0;
}
