// Byte helpers of the archive kernel, shared with its drivers, its host tool
// and their tests: little-endian loads and stores, LEB128 of 32-bit values,
// the range check, and a bounds-checked reader and writer with a sticky
// error. Header-only and inline (C++), so each shared library carries its
// own copy and the kernel's exported interface stays quillfold.h alone.
//
// Nothing here allocates, and nothing ends the process. No function reads
// or writes outside the bounds it is given.
#ifndef QUILLFOLD_KERNEL_BYTES_H
#define QUILLFOLD_KERNEL_BYTES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace qfbytes {

// ------------------------------------------------------------ ranges

// `len` bytes at `off` lie inside `size` bytes; never overflows.
constexpr bool in_range(uint64_t off, uint64_t len, uint64_t size) {
  return !(off > size || len > size - off);
}

// -------------------------------------------------- little-endian values

inline uint16_t load_le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t load_le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t load_le64(const uint8_t* p) {
  return load_le32(p) | (static_cast<uint64_t>(load_le32(p + 4)) << 32);
}

// `n` (1, 2, 4 or 8) bytes at `p` as a zero-extended value, and the low `n`
// bytes of `v` stored at `p`. A width known at the call site compiles to one
// load or store on a little-endian host.
inline uint64_t load_le(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  switch (n) {
    case 1: return p[0];
    case 2: { uint16_t x; memcpy(&x, p, 2); v = x; break; }
    case 4: { uint32_t x; memcpy(&x, p, 4); v = x; break; }
    default: memcpy(&v, p, 8); break;
  }
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v) >> (64 - 8 * n);
#endif
  return v;
}
inline void store_le(uint8_t* p, uint64_t v, unsigned n) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v << (64 - 8 * n));
#endif
  switch (n) {
    case 1: p[0] = static_cast<uint8_t>(v); break;
    case 2: { uint16_t x = static_cast<uint16_t>(v); memcpy(p, &x, 2); break; }
    case 4: { uint32_t x = static_cast<uint32_t>(v); memcpy(p, &x, 4); break; }
    default: memcpy(p, &v, 8); break;
  }
}
// One store each (the compiler does not always merge byte stores into one).
inline void store_le16(uint8_t* p, uint16_t v) { store_le(p, v, 2); }
inline void store_le32(uint8_t* p, uint32_t v) { store_le(p, v, 4); }
inline void store_le64(uint8_t* p, uint64_t v) { store_le(p, v, 8); }

// ----------------------------------------------------------------- LEB128

// The longest LEB128 of a 32-bit value.
constexpr unsigned kLeb32Max = 5;

// Shortest forms; return the bytes written to `out` (1 to 5).
inline unsigned uleb_encode(uint32_t v, uint8_t* out) {
  unsigned n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}
inline unsigned sleb_encode(int32_t v, uint8_t* out) {
  unsigned n = 0;
  while (v < -64 || v > 63) {
    out[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
    v >>= 7;  // arithmetic shift
  }
  out[n++] = static_cast<uint8_t>(v & 0x7F);
  return n;
}
constexpr unsigned uleb_size(uint32_t v) {
  unsigned n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}
constexpr unsigned sleb_size(int32_t v) {
  unsigned n = 1;
  while (v < -64 || v > 63) v >>= 7, ++n;
  return n;
}

// Decodes the LEB128 at `p` from at most min(avail, 5) bytes: 7 bits per
// byte, bits past 32 dropped, the signed form sign-extended from bit 6 of its
// last byte. Returns the bytes the value takes (1 to 5), or 0 when no byte
// with bit 7 clear comes within those bytes (*value is then untouched).
inline unsigned uleb_decode(const uint8_t* p, uint64_t avail, uint32_t* value) {
  const unsigned limit = avail < kLeb32Max ? static_cast<unsigned>(avail) : kLeb32Max;
  uint32_t v = 0;
  for (unsigned i = 0; i < limit; ++i) {
    v |= static_cast<uint32_t>(p[i] & 0x7F) << (7 * i);
    if (!(p[i] & 0x80)) {
      *value = v;
      return i + 1;
    }
  }
  return 0;
}
inline unsigned sleb_decode(const uint8_t* p, uint64_t avail, int32_t* value) {
  uint32_t v = 0;
  const unsigned n = uleb_decode(p, avail, &v);
  if (n == 0) return 0;
  if (7 * n < 32 && (p[n - 1] & 0x40)) v |= ~0u << (7 * n);
  *value = static_cast<int32_t>(v);
  return n;
}
// The LEB128 at `p` as a 64-bit value, from at most min(avail, max_bytes)
// bytes (max_bytes at most 9, so no group is shifted past bit 63); the
// signed form sign-extended. The bytes taken, or 0 as above.
inline unsigned leb_decode64(const uint8_t* p, uint64_t avail, unsigned max_bytes, bool is_signed,
                             int64_t* value) {
  const unsigned limit = avail < max_bytes ? static_cast<unsigned>(avail) : max_bytes;
  uint64_t v = 0;
  for (unsigned i = 0; i < limit; ++i) {
    v |= static_cast<uint64_t>(p[i] & 0x7F) << (7 * i);
    if (!(p[i] & 0x80)) {
      const unsigned shift = 7 * (i + 1);
      if (is_signed && shift < 64 && (p[i] & 0x40)) v |= ~0ull << shift;
      *value = static_cast<int64_t>(v);
      return i + 1;
    }
  }
  return 0;
}

// ---------------------------------------------------- checked cursors

// Reads inside [0, n) of `p` from `pos` on. A read that would pass `n` sets
// the sticky `bad`, yields zeros and leaves `pos` alone; after the first
// failure every read yields zeros, so a run of fields is checked once at
// its end.
struct Reader {
  const uint8_t* p;
  uint64_t n;
  uint64_t pos;
  bool bad = false;

  bool ok() const { return !bad; }
  // The next `len` bytes, or NULL (and bad) when they are not all there.
  const uint8_t* take(uint64_t len) {
    if (bad || !in_range(pos, len, n)) {
      bad = true;
      return nullptr;
    }
    const uint8_t* at = p + pos;
    pos += len;
    return at;
  }
  uint8_t u8() {
    const uint8_t* b = take(1);
    return b ? b[0] : 0;
  }
  uint16_t u16() {
    const uint8_t* b = take(2);
    return b ? load_le16(b) : 0;
  }
  uint32_t u32() {
    const uint8_t* b = take(4);
    return b ? load_le32(b) : 0;
  }
  uint64_t u64() {
    const uint8_t* b = take(8);
    return b ? load_le64(b) : 0;
  }
  // A 32-bit value at an absolute offset; `pos` does not move.
  uint32_t u32_at(uint64_t off) {
    if (bad || !in_range(off, 4, n)) {
      bad = true;
      return 0;
    }
    return load_le32(p + off);
  }
  // LEB128 of 32-bit values (see uleb_decode); no end within 5 bytes or
  // before `n` is bad.
  uint32_t uleb() {
    uint32_t v = 0;
    const uint64_t l = left();
    if (!leb_step(l ? uleb_decode(p + pos, l, &v) : 0)) return 0;
    return v;
  }
  int32_t sleb() {
    int32_t v = 0;
    const uint64_t l = left();
    if (!leb_step(l ? sleb_decode(p + pos, l, &v) : 0)) return 0;
    return v;
  }
  // A LEB128 of at most `max_bytes` bytes as a 64-bit value; false (and
  // bad) when it does not end within them or before `n`.
  bool leb(bool is_signed, int64_t* out, unsigned max_bytes = 6) {
    const uint64_t l = left();
    return leb_step(l ? leb_decode64(p + pos, l, max_bytes, is_signed, out) : 0);
  }

 private:
  // Bytes from `pos` to `n`; 0 once bad.
  uint64_t left() const { return bad || pos >= n ? 0 : n - pos; }
  bool leb_step(unsigned taken) {
    if (bad || taken == 0) {
      bad = true;
      return false;
    }
    pos += taken;
    return true;
  }
};

// Writes inside [0, n) of `p` from `pos` on. A write that would pass `n`
// sets the sticky `bad` and writes nothing; after it nothing more is
// written.
struct Writer {
  uint8_t* p;
  uint64_t n;
  uint64_t pos;
  bool bad = false;

  bool ok() const { return !bad; }
  // Whether `k` more bytes fit (false, and bad, when not).
  bool room(uint64_t k) {
    if (bad || !in_range(pos, k, n)) bad = true;
    return !bad;
  }
  void put(uint8_t b) {
    if (room(1)) p[pos++] = b;
  }
  void bytes(const void* data, uint64_t len) {
    if (len && room(len)) {
      memcpy(p + pos, data, len);
      pos += len;
    }
  }
  void u16(uint16_t v) {
    if (room(2)) {
      store_le16(p + pos, v);
      pos += 2;
    }
  }
  void u32(uint32_t v) {
    if (room(4)) {
      store_le32(p + pos, v);
      pos += 4;
    }
  }
  void u64(uint64_t v) {
    if (room(8)) {
      store_le64(p + pos, v);
      pos += 8;
    }
  }
  // The shortest form followed by `extra` padding bytes (continuation bytes
  // 0x80, then a final 0x00: the same value in a longer form). Returns the
  // bytes written, which fall short only when the writer went bad.
  uint64_t uleb(uint32_t v, uint32_t extra = 0) {
    const uint64_t start = pos;
    uint8_t b[kLeb32Max];
    const unsigned len = uleb_encode(v, b);
    if (extra) b[len - 1] |= 0x80;
    for (unsigned i = 0; i < len; ++i) put(b[i]);
    for (uint32_t i = 0; i < extra; ++i) put(i + 1 < extra ? 0x80 : 0x00);
    return pos - start;
  }
  void sleb(int32_t v) {
    uint8_t b[kLeb32Max];
    const unsigned len = sleb_encode(v, b);
    for (unsigned i = 0; i < len; ++i) put(b[i]);
  }
};

}  // namespace qfbytes

#endif  // QUILLFOLD_KERNEL_BYTES_H
