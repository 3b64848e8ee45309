#include "tests/quillfold_dex/roundtrip.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillfold/dex/quillfold_dex.h"

namespace dextest {

quillfold_result append(quillfold_archive* archive, const Bytes& dex, const char* name) {
  register_quillfold_dex_driver();
  quillfold_result r = quillfold_file_init_allocate(name, static_cast<uint32_t>(dex.size()));
  if (quillfold_is_error(r)) return r;
  auto* file = reinterpret_cast<quillfold_file*>(r);
  if (!dex.empty()) memcpy(quillfold_file_get_bytes(file), dex.data(), dex.size());
  quillfold_result code = quillfold_archive_append_file(archive, file, nullptr);
  quillfold_file_destroy(file);
  return code;
}

Bytes write_archive(quillfold_archive* archive) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  quillfold_result r = quillfold_archive_write(archive, f, "qfd");
  fclose(f);
  Bytes out;
  if (r == 0) out.assign(data, data + size);
  free(data);
  return out;
}

quillfold_result read_all(const Bytes& archive, std::vector<Bytes>* out) {
  register_quillfold_dex_driver();
  out->clear();
  if (archive.empty()) return QUILLFOLD_E_IO;
  FILE* f = fmemopen(const_cast<uint8_t*>(archive.data()), archive.size(), "rb");
  quillfold_result r = quillfold_archive_create_from_file(f, "qfd");
  fclose(f);
  if (quillfold_is_error(r)) return r;
  auto* a = reinterpret_cast<quillfold_archive*>(r);
  quillfold_result code = 0;
  for (;;) {
    quillfold_result p = quillfold_archive_pop_file(a);
    if (p == 0) break;
    if (quillfold_is_error(p)) {
      code = p;
      break;
    }
    auto* file = reinterpret_cast<quillfold_file*>(p);
    const uint8_t* b = quillfold_file_get_bytes(file);
    out->emplace_back(b, b + quillfold_file_get_size(file));
    quillfold_file_destroy(file);
  }
  quillfold_archive_destroy(a);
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
