// Archives in memory, for the tests of the kernel and of both drivers and
// their fuzz targets: write an archive (or a stream table) into bytes, read
// one from bytes, pop the members. Header-only, so every test binary of the
// three modules takes it without a library of its own.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "quillfold/kernel/quillfold.h"

namespace archive_memory {

using Bytes = std::vector<uint8_t>;
// A popped member: its name and its bytes.
using Member = std::pair<std::string, Bytes>;

// What `write(FILE*)` writes, as bytes; its result word in *rc. The bytes
// are those written even when the result is a failure.
template <class Write>
Bytes capture(Write write, quillfold_result* rc = nullptr) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  quillfold_result r = write(f);
  fclose(f);
  if (rc) *rc = r;
  Bytes out(buffer, buffer + size);
  free(buffer);
  return out;
}

// `read(FILE*)` over `size` bytes at `data`; its result word. No bytes
// read as an empty file (fmemopen refuses a zero-length buffer).
template <class Read>
quillfold_result feed(const uint8_t* data, size_t size, Read read) {
  static const uint8_t kEmpty = 0;
  FILE* f = size == 0 ? fmemopen(const_cast<uint8_t*>(&kEmpty), 1, "rb")
                      : fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (size == 0) fgetc(f);
  quillfold_result r = read(f);
  fclose(f);
  return r;
}

// The archive written through `codec` (the only writing codec is "qfd").
inline Bytes write(quillfold_archive* archive, quillfold_result* rc = nullptr,
                   const char* codec = "qfd") {
  return capture([&](FILE* f) { return quillfold_archive_write(archive, f, codec); }, rc);
}

// An archive read through `codec`: the result word of
// quillfold_archive_create_from_file (the archive, or a code).
inline quillfold_result read(const uint8_t* data, size_t size, const char* codec = "qfd") {
  return feed(data, size,
              [&](FILE* f) { return quillfold_archive_create_from_file(f, codec); });
}
inline quillfold_result read(const Bytes& bytes, const char* codec = "qfd") {
  return read(bytes.data(), bytes.size(), codec);
}

// Pops members until none remain or a pop fails: the members popped, and
// in *rc 0 or the failing pop's code.
inline std::vector<Member> pop_all(quillfold_archive* archive, quillfold_result* rc) {
  std::vector<Member> out;
  *rc = 0;
  for (;;) {
    quillfold_result r = quillfold_archive_pop_file(archive);
    if (r == 0) break;
    if (quillfold_is_error(r)) {
      *rc = r;
      break;
    }
    auto* f = reinterpret_cast<quillfold_file*>(r);
    out.emplace_back(f->name, Bytes(f->bytes, f->bytes + f->size));
    quillfold_file_destroy(f);
  }
  return out;
}

// Reads an archive and pops every member: 0 and the members, or the code
// of the read or of the failing pop (with the members before it).
inline quillfold_result read_all(const Bytes& bytes, std::vector<Member>* out,
                                 const char* codec = "qfd") {
  out->clear();
  quillfold_result r = read(bytes, codec);
  if (quillfold_is_error(r)) return r;
  auto* a = reinterpret_cast<quillfold_archive*>(r);
  quillfold_result rc = 0;
  *out = pop_all(a, &rc);
  quillfold_archive_destroy(a);
  return rc;
}

}  // namespace archive_memory
