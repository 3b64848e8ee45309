// Archive bytes written by hand, for tests that build damaged or hostile
// archives field by field: header, entries, stream records, and Zstandard
// skippable frames.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillfold/kernel/bytes.h"
#include "quillfold/kernel/quillfold.h"

namespace archive_bytes {

using Bytes = std::vector<uint8_t>;

inline void u32(Bytes* out, uint32_t v) {
  uint8_t b[4];
  qfbytes::store_le32(b, v);
  out->insert(out->end(), b, b + 4);
}

inline Bytes header(uint32_t count, uint32_t version = QUILLFOLD_VERSION) {
  Bytes h;
  u32(&h, QUILLFOLD_MAGIC0);
  u32(&h, QUILLFOLD_MAGIC1);
  u32(&h, version);
  u32(&h, count);
  return h;
}

// A version 1..6 entry: name and extension NUL-padded.
inline void entry(Bytes* out, const std::string& name, const std::string& extension,
                  uint32_t size) {
  Bytes field(72, 0);
  std::copy(name.begin(), name.end(), field.begin());
  std::copy(extension.begin(), extension.end(), field.begin() + 64);
  out->insert(out->end(), field.begin(), field.end());
  u32(out, size);
}

// A version 0 entry: the name NUL-padded to 64 bytes, no extension.
inline void entry_v0(Bytes* out, const std::string& name, uint32_t size) {
  Bytes field(64, 0);
  std::copy(name.begin(), name.end(), field.begin());
  out->insert(out->end(), field.begin(), field.end());
  u32(out, size);
}

// A record of `count` bytes of which `present` follow (a cut record when
// fewer).
inline void record(Bytes* out, uint32_t index, uint32_t count, const Bytes& present) {
  u32(out, index);
  u32(out, count);
  out->insert(out->end(), present.begin(), present.end());
}
// A whole record holding `data`.
inline void record(Bytes* out, uint32_t index, const Bytes& data) {
  record(out, index, static_cast<uint32_t>(data.size()), data);
}

// A skippable frame (magic 0x184D2A50 + `variant`, 0..15) holding `payload`.
inline Bytes skippable_frame(uint8_t variant, const Bytes& payload) {
  Bytes f = {static_cast<uint8_t>(0x50 | (variant & 0xF)), 0x2A, 0x4D, 0x18};
  u32(&f, static_cast<uint32_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

}  // namespace archive_bytes
