// Small ELF shared objects built at test time from a few lines of C++ by
// clang and lld, for 32-bit ARM (Thumb) and 64-bit ARM Android, without any
// sysroot. Each variant is built once per process.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "quillfold/kernel/quillfold.h"

namespace qfn_test {

using Bytes = std::vector<uint8_t>;

struct Variant {
  const char* name;
  bool is64;
  const char* flags;  // extra driver flags
};

// The variants every round-trip table walks.
extern const Variant kVariants[];
extern const size_t kVariantCount;
const Variant* find_variant(const char* name);

// Bytes of the built variant; false with the reason (no clang, no lld, a
// failed build) when it cannot be had.
bool fixture(const Variant& v, Bytes* out, std::string* why);

// Registers the native driver once per process (tests link its objects).
void register_native_once();

// An archive holding `member` (named "m.so"), or an error code.
quillfold_result pack(const Bytes& member, quillfold_archive** out);
// Writes `archive` plain into bytes.
Bytes write_plain(quillfold_archive* archive);
// Reads a plain archive from bytes and pops its first member: the member's
// bytes in *out and 0, or the code of the failing step.
quillfold_result unpack_first(const Bytes& archive, Bytes* out);

// Stream records of a plain archive with one member, for mutation: the
// header and entry bytes and the records in order.
struct Record {
  uint32_t index;
  Bytes bytes;
};
struct Parsed {
  Bytes head;  // header and entry table
  std::vector<Record> records;
  Bytes* slot(uint32_t index);
  Bytes join() const;
};
Parsed parse_plain(const Bytes& archive);

}  // namespace qfn_test
