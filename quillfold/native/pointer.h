// DWARF exception-handling pointer encodings and bounded byte cursors for the
// unwind codings.
#pragma once

#include <stdint.h>

#include "quillfold/native/internal.h"

namespace qfnative {

constexpr uint8_t kOmit = 0xFF;

// Bytes of a pointer in encoding `enc` in a 64-bit image: 0 for omit, -1 for
// forms the codings do not handle (LEB128 formats, aligned, unknown).
int pointer_size(uint8_t enc);
// The raw field value (signed formats sign-extended); p holds
// pointer_size(enc) bytes.
uint64_t read_pointer(const uint8_t* p, uint8_t enc);
void write_pointer(uint8_t* p, uint8_t enc, uint64_t v);

uint32_t uleb_size(uint32_t v);
uint32_t sleb_size(int32_t v);

// Reads inside [pos, n) of p; any read past n sets the sticky `bad`.
struct Reader {
  const uint8_t* p;
  uint64_t n;
  uint64_t pos;
  bool bad = false;

  uint8_t u8() {
    if (bad || pos >= n) {
      bad = true;
      return 0;
    }
    return p[pos++];
  }
  uint32_t u32() {
    if (bad || !in_range(pos, 4, n)) {
      bad = true;
      return 0;
    }
    pos += 4;
    return rd32(p + pos - 4);
  }
  // A LEB128 value of at most 64 bits; false (and bad) when it runs past n.
  bool leb(bool is_signed, int64_t* out);
};

// Writes inside [pos, n) of p; any write past n sets the sticky `bad` and
// writes nothing.
struct Writer {
  uint8_t* p;
  uint64_t n;
  uint64_t pos;
  bool bad = false;

  bool room(uint64_t k) {
    if (bad || !in_range(pos, k, n)) bad = true;
    return !bad;
  }
  void put(uint8_t b) {
    if (room(1)) p[pos++] = b;
  }
  void u32(uint32_t v) {
    if (room(4)) {
      wr32(p + pos, v);
      pos += 4;
    }
  }
  // Shortest form plus `extra` padding bytes; returns the bytes written.
  uint64_t uleb(uint32_t v, uint32_t extra = 0);
  void sleb(int32_t v);
};

}  // namespace qfnative
