/*
 * Carries DEX members through the kernel without touching disk: bytes are copied into a kernel
 * file object, appended to an archive, written to a byte vector, then read and popped back. Kernel
 * codes pass up unchanged, except that a failed write is reported as an empty vector, which the
 * reading side turns into an I/O error.
 */
#include "tests/quillfold_dex/roundtrip.h"

#include <string.h>

#include <utility>

#include "quillfold/dex/quillfold_dex.h"
#include "tests/quillfold/archive_memory.h"

namespace dextest {

quillfold_result append(quillfold_archive* archive, const Bytes& dex, const char* name) {
  register_quillfold_dex_driver();
  quillfold_result r = quillfold_file_init_allocate(name, static_cast<uint32_t>(dex.size()));
  // The result holds either an error code or the file's pointer, so it is cast only after this
  // test.
  if (quillfold_is_error(r)) return r;
  auto* file = reinterpret_cast<quillfold_file*>(r);
  if (!dex.empty()) memcpy(quillfold_file_get_bytes(file), dex.data(), dex.size());
  quillfold_result code = quillfold_archive_append_file(archive, file, nullptr);
  quillfold_file_destroy(file);
  return code;
}

Bytes write_archive(quillfold_archive* archive) {
  quillfold_result rc = 0;
  Bytes out = archive_memory::write(archive, &rc);
  if (rc != 0) out.clear();
  return out;
}

quillfold_result read_all(const Bytes& archive, std::vector<Bytes>* out) {
  register_quillfold_dex_driver();
  out->clear();
  if (archive.empty()) return QUILLFOLD_E_IO;
  std::vector<archive_memory::Member> members;
  quillfold_result code = archive_memory::read_all(archive, &members);
  // Members popped before a failure are handed over too; the code tells whether the list is
  // complete.
  for (archive_memory::Member& m : members) out->push_back(std::move(m.second));
  return code;
}

quillfold_result round_trip(const Bytes& dex, Bytes* rebuilt) {
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  quillfold_result code = append(a, dex, "member.dex");
  Bytes archive;
  if (code == 0) archive = write_archive(a);
  quillfold_archive_destroy(a);
  if (code) return code;
  std::vector<Bytes> out;
  code = read_all(archive, &out);
  if (code) return code;
  if (out.size() != 1) return QUILLFOLD_E_UNKNOWN;
  *rebuilt = out[0];
  return 0;
}

}  // namespace dextest
