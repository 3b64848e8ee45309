// The DEX driver: registration, the walk over a DEX file's items, the item
// codings and the code items with their bytecode. One template, Walker<C>,
// serves both directions: with C = true it reads the member and appends
// values to streams, with C = false it consumes the same values in the same
// order and writes the member. Every field helper does both halves, so the
// two directions cannot drift apart.
//
// Bounds. Compressing reads the member only through rd*(), which check the
// range and fail the run with 9. Decompressing writes only through wr*(),
// which check against the member size and fail with 9, and reads its own
// rebuilt bytes through rd*() as well. Counts are bounded by the bytes left
// before anything is allocated or looped over, and the run stops at its
// first failure (ok == false), so garbage streams cost at most a pass over
// the member. Nothing here ends the process except allocation failure.
//
// This header holds the walker's state and its primitives (failures, member
// reads and writes, stream values, the field helpers that do both halves,
// the visited map). The item walkers live in items.cpp, the code items and
// the bytecode in bytecode.cpp (its decompressing loop in rebuild.cpp), the
// handlers and the registration in driver.cpp; each of those files but
// rebuild.cpp instantiates both directions.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "quillfold/dex/formats.h"
#include "quillfold/dex/numbering.h"
#include "quillfold/kernel/bytes.h"
#include "quillfold/kernel/quillfold.h"

namespace qfdex {

// Hands one refusal to the host's message callback as a whole line: the
// member, the code and its text, the member offset and what was found there.
void report_failure(const quillfold_driver_context* ctx, quillfold_result code, uint64_t offset,
                    const char* what);

// Whether the newer DEX forms (method handles, call sites and the opcodes
// and values that use them) are coded; off, they are refused.
bool extensions_enabled();

inline uint32_t align4(uint32_t v) { return (v + 3u) & ~3u; }

// Copies n bytes, sizeof(T) <= n <= 2 * sizeof(T), as a load and a store
// of the first and of the last sizeof(T) bytes (the two may overlap).
template <typename T>
QUILLFOLD_ALWAYS_INLINE void copy_ends(uint8_t* d, const uint8_t* s, uint64_t n) {
  T a, b;
  memcpy(&a, s, sizeof a);
  memcpy(&b, s + n - sizeof b, sizeof b);
  memcpy(d, &a, sizeof a);
  memcpy(d + n - sizeof b, &b, sizeof b);
}
struct Bytes16 {
  uint64_t w[2];
};

// Copies n bytes; up to 32 (most strings and debug programs) by copy_ends
// instead of a call. Nothing outside the n bytes is read or written.
QUILLFOLD_ALWAYS_INLINE void copy_bytes(uint8_t* d, const uint8_t* s, uint64_t n) {
  if (n > 32) {
    memcpy(d, s, n);
  } else if (n > 16) {
    copy_ends<Bytes16>(d, s, n);
  } else if (n >= 8) {
    copy_ends<uint64_t>(d, s, n);
  } else if (n >= 4) {
    copy_ends<uint32_t>(d, s, n);
  } else if (n >= 2) {
    copy_ends<uint16_t>(d, s, n);
  } else if (n == 1) {
    d[0] = s[0];
  }
}

// The references met in one annotation or encoded array, in order. Its
// slots are kept from one use to the next, so that adding one is a store
// (the run meets about one per encoded value).
class RefList {
 public:
  void clear() { n_ = 0; }
  QUILLFOLD_ALWAYS_INLINE void push_back(Ref r) {
    if (QUILLFOLD_LIKELY(n_ < slots_.size())) {
      slots_[n_++] = r;
      return;
    }
    grow(r);
  }
  const Ref* begin() const { return slots_.data(); }
  const Ref* end() const { return slots_.data() + n_; }

 private:
  __attribute__((noinline)) void grow(Ref r) {
    slots_.push_back(r);
    n_ = slots_.size();
  }
  std::vector<Ref> slots_;
  size_t n_ = 0;
};

// One code item's walk, shared by both directions.
struct Switch {
  uint32_t position;  // code units from the method's first unit
  uint32_t target;
};

// How the rebuild reads one instruction type in a run, from the kernel's
// plan: which operands come from the opcode stream as single unsigned
// bytes (`lead`, or for a call the count and then `args`), and the reads of
// other streams. `step` names the rebuild's own code for the type's format
// and reads (0: the general steps). Compressing writes the same values the
// same way (`emit`, when the format's constants agree with the format
// table: the walk codes the type itself, by its step, or kStepCount plus
// the format for the format's general coding; 0 for the kernel's).
enum : uint8_t { kUnprepared = 0, kKernelReads, kCursorReads };
struct RebuildType {
  uint8_t ready;  // kUnprepared: ask the kernel for the plan (again)
  uint8_t call, count;
  uint8_t ref;  // a type of the bytecode_ref transform: its ref operand from the kernel
  uint8_t lead, args, rest;
  uint8_t step, units;
  uint8_t terminal;  // the walk may end after it
  uint8_t emit;
  uint8_t lead_src[8];
  uint8_t arg_src[8], arg_pos[8];
  const quillfold_type_plan* plan;  // NULL: the kernel had none yet
  quillfold_ref_group* ref_group;   // `ref`: the transform's state, read inline
  quillfold_operand_plan rest_ops[8];
};

template <bool C>
class Walker {
 public:
  Walker(quillfold_driver_context* ctx, quillfold_stream* const* streams)
      : ctx_(ctx), bytes_(ctx->file->bytes), size_(ctx->file->size) {
    // Zeroed by the allocator (fresh pages cost no stores; a loop of
    // stores over a map of a bit per member byte did show in the profile).
    visited_ = static_cast<uint64_t*>(quillfold_calloc((uint64_t(size_) + 63) / 64, 8));
    for (unsigned k = 0; k < kRunStreams; ++k) s_[k] = streams[k];
    direct_ = quillfold_context_stream(ctx, QUILLFOLD_DIRECT_STREAM);
    for (unsigned e = 0; e < kEncoders; ++e) create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &enc_[e]);
    if (!direct_) ok_ = false;
  }

  ~Walker() { quillfold_free(visited_); }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  void run();

 private:
  // ------------------------------------------------------------ failures
  // The first failure of a run is reported (code, member offset, what was
  // found); later ones only follow from it.
  void vfail(quillfold_result code, uint64_t off, const char* what, va_list args) {
    if (ok_) {
      quillfold_driver_fail(ctx_, code);
      char text[200];
      vsnprintf(text, sizeof text, what, args);
      report_failure(ctx_, code, off, text);
    }
    ok_ = false;
  }
  __attribute__((format(printf, 4, 5))) void fail(quillfold_result code, uint64_t off,
                                                  const char* what, ...) {
    va_list args;
    va_start(args, what);
    vfail(code, off, what, args);
    va_end(args);
  }
  // A value that would not rebuild identically (compress) or that does not
  // fit the member (decompress).
  __attribute__((format(printf, 3, 4))) void refuse(uint64_t off, const char* what, ...) {
    va_list args;
    va_start(args, what);
    vfail(C ? QUILLFOLD_E_UNSUPPORTED : QUILLFOLD_E_PARSE, off, what, args);
    va_end(args);
  }

  // --------------------------------------------------------- member side
  bool inside(uint64_t off, uint64_t len) const { return qfbytes::in_range(off, len, size_); }
  bool check(uint64_t off, uint64_t len) {
    if (inside(off, len)) return true;
    fail(QUILLFOLD_E_OUT_OF_BOUNDS, off, "%llu bytes here leave the member of %u bytes",
         static_cast<unsigned long long>(len), size_);
    return false;
  }
  uint8_t rd8(uint64_t off) { return check(off, 1) ? bytes_[off] : 0; }
  // Inlined: the walk reads its offsets and indexes through these.
  QUILLFOLD_ALWAYS_INLINE uint16_t rd16(uint64_t off) {
    return QUILLFOLD_LIKELY(inside(off, 2)) ? qfbytes::load_le16(bytes_ + off) : (check(off, 2), 0);
  }
  QUILLFOLD_ALWAYS_INLINE uint32_t rd32(uint64_t off) {
    return QUILLFOLD_LIKELY(inside(off, 4)) ? qfbytes::load_le32(bytes_ + off) : (check(off, 4), 0);
  }
  void wr(uint64_t off, const void* data, uint64_t len) {
    if (len && check(off, len)) memcpy(bytes_ + off, data, len);
  }
  QUILLFOLD_ALWAYS_INLINE void wr8(uint64_t off, uint8_t v) {
    if (QUILLFOLD_LIKELY(inside(off, 1)))
      bytes_[off] = v;
    else
      check(off, 1);
  }
  QUILLFOLD_ALWAYS_INLINE void wr16(uint64_t off, uint16_t v) {
    if (QUILLFOLD_LIKELY(inside(off, 2)))
      qfbytes::store_le16(bytes_ + off, v);
    else
      check(off, 2);
  }
  QUILLFOLD_ALWAYS_INLINE void wr32(uint64_t off, uint32_t v) {
    if (QUILLFOLD_LIKELY(inside(off, 4)))
      qfbytes::store_le32(bytes_ + off, v);
    else
      check(off, 4);
  }
  // Bytes of the member from `pos` on, at most five (a LEB128's longest).
  uint64_t leb_window(uint64_t pos) const {
    const uint64_t left = pos <= size_ ? size_ - pos : 0;
    return left < qfbytes::kLeb32Max ? left : qfbytes::kLeb32Max;
  }
  // The 32 bits that five bytes without an end carry (their refusal still
  // hands the value on).
  uint32_t unended_leb(uint64_t pos) const {
    uint8_t t[qfbytes::kLeb32Max];
    memcpy(t, bytes_ + pos, sizeof t);
    t[qfbytes::kLeb32Max - 1] &= 0x7F;
    uint32_t v = 0;
    qfbytes::uleb_decode(t, sizeof t, &v);
    return v;
  }
  // The bytes the LEB128 at pos takes, its value in *v by `decode`: five
  // for one without an end within five bytes (its 32 bits handed on), 0
  // (and the run failed) when the member ends before the value does.
  template <class T>
  unsigned leb_at(uint64_t pos, unsigned (*decode)(const uint8_t*, uint64_t, T*), T* v) {
    const uint64_t avail = leb_window(pos);
    if (unsigned n = avail ? decode(bytes_ + pos, avail, v) : 0) return n;
    if (avail < qfbytes::kLeb32Max) return check(pos + avail, 1), 0;
    *v = static_cast<T>(unended_leb(pos));
    return qfbytes::kLeb32Max;
  }
  // Compress: the LEB128 at pos, which must be in its shortest form (the
  // rebuild writes the shortest form). pos moves past it; a value without
  // an end within five bytes is taken as five bytes and refused.
  QUILLFOLD_ALWAYS_INLINE uint32_t rd_uleb(uint64_t& pos) {
    // One byte (most values): its own shortest form.
    if (QUILLFOLD_LIKELY(pos < size_ && bytes_[pos] < 0x80)) return bytes_[pos++];
    return rd_uleb_long(pos);
  }
  uint32_t rd_uleb_long(uint64_t& pos) {
    uint32_t v = 0;
    const unsigned n = leb_at(pos, qfbytes::uleb_decode, &v);
    if (n == 0) return 0;
    // Shortest form: no zero final byte after the first, and a fifth byte
    // that ends the value within 32 bits.
    const uint8_t b = bytes_[pos + n - 1];
    if ((n > 1 && b == 0) || (n == 5 && b > 0x0F))
      refuse(pos, "a ULEB128 of %u bytes that is not the shortest form", n);
    pos += n;
    return v;
  }
  int32_t rd_sleb(uint64_t& pos) {
    int32_t s = 0;
    const unsigned n = leb_at(pos, qfbytes::sleb_decode, &s);
    if (n == 0) return 0;
    uint8_t again[qfbytes::kLeb32Max];
    if (qfbytes::sleb_encode(s, again) != n || memcmp(again, bytes_ + pos, n) != 0)
      refuse(pos, "a SLEB128 of %u bytes that is not the shortest form", n);
    pos += n;
    return s;
  }
  __attribute__((always_inline)) void wr_uleb(uint64_t& pos, uint32_t v) {
    if (QUILLFOLD_LIKELY(v < 0x80 && pos < size_)) {
      bytes_[pos++] = static_cast<uint8_t>(v);
      return;
    }
    if (v < 0x4000 && pos + 1 < size_) {  // two bytes
      bytes_[pos] = static_cast<uint8_t>(v | 0x80);
      bytes_[pos + 1] = static_cast<uint8_t>(v >> 7);
      pos += 2;
      return;
    }
    if (v < 0x200000 && pos + 2 < size_) {  // three bytes (large indexes and offsets)
      bytes_[pos] = static_cast<uint8_t>(v | 0x80);
      bytes_[pos + 1] = static_cast<uint8_t>(v >> 7 | 0x80);
      bytes_[pos + 2] = static_cast<uint8_t>(v >> 14);
      pos += 3;
      return;
    }
    if (v < 0x10000000 && pos + 3 < size_) {  // four bytes (code offsets of large members)
      qfbytes::store_le32(bytes_ + pos, (v & 0x7Fu) | (v << 1 & 0x7F00u) | (v << 2 & 0x7F0000u) |
                                            (v << 3 & 0x7F000000u) | 0x808080u);
      pos += 4;
      return;
    }
    wr_uleb_long(pos, v);
  }
  void wr_uleb_long(uint64_t& pos, uint32_t v) {
    if (QUILLFOLD_LIKELY(inside(pos, qfbytes::kLeb32Max))) {  // straight into the member
      pos += qfbytes::uleb_encode(v, bytes_ + pos);
      return;
    }
    uint8_t b[qfbytes::kLeb32Max];
    unsigned n = qfbytes::uleb_encode(v, b);
    if (check(pos, n))
      for (unsigned i = 0; i < n; ++i) bytes_[pos + i] = b[i];
    pos += n;
  }
  void wr_sleb(uint64_t& pos, int32_t v) {
    uint8_t b[qfbytes::kLeb32Max];
    unsigned n = qfbytes::sleb_encode(v, b);
    wr(pos, b, n);
    pos += n;
  }

  // --------------------------------------------------------- stream side
  quillfold_stream* st(unsigned k) { return s_[k]; }
  void put(quillfold_stream* s, const void* p, uint64_t n) {
    // The inline append for what fits the tail page; the same bytes.
    const int rc = n <= UINT32_MAX ? quillfold_stream_append(s, p, static_cast<uint32_t>(n))
                                   : quillfold_stream_add(s, p, static_cast<int64_t>(n));
    if (rc != 0) fail(QUILLFOLD_E_OVERFLOW, where_, "a stream would pass 4 GiB");
  }
  void get(quillfold_stream* s, void* p, uint64_t n) {
    if (n == 0) return;
    if (n > UINT32_MAX || quillfold_stream_consume(s, p, static_cast<uint32_t>(n)) != 0) {
      memset(p, 0, n);
      fail(QUILLFOLD_E_PARSE, where_, "a stream holds fewer than the %llu bytes asked for",
           static_cast<unsigned long long>(n));
    }
  }
  template <class T>
  QUILLFOLD_ALWAYS_INLINE T code_raw(unsigned k, T v) {
    if (C) {
      uint8_t b[sizeof(T)];
      qfbytes::store_le(b, uint64_t(v), sizeof(T));
      put(st(k), b, sizeof(T));
      return v;
    }
    uint64_t got = 0;
    if (QUILLFOLD_LIKELY(quillfold_stream_read_le(st(k), sizeof(T), &got) == 0))
      return static_cast<T>(got);
    fail(QUILLFOLD_E_PARSE, where_, "a stream holds fewer than the %llu bytes asked for",
         static_cast<unsigned long long>(sizeof(T)));
    return 0;
  }
  QUILLFOLD_ALWAYS_INLINE uint32_t code8(unsigned k, uint32_t v) {
    return code_raw<uint8_t>(k, uint8_t(v));
  }
  QUILLFOLD_ALWAYS_INLINE uint32_t code16(unsigned k, uint32_t v) {
    return code_raw<uint16_t>(k, uint16_t(v));
  }
  QUILLFOLD_ALWAYS_INLINE uint32_t code32(unsigned k, uint32_t v) { return code_raw<uint32_t>(k, v); }
  QUILLFOLD_ALWAYS_INLINE uint32_t code_uleb(unsigned k, uint32_t v) {
    if (C) {
      // Encoded in place where the tail page has room for the longest
      // form; anything else by the kernel. The same bytes either way.
      quillfold_stream* s = st(k);
      if (QUILLFOLD_LIKELY(s->head != nullptr && (s->faults & QUILLFOLD_STREAM_SHORT_TAIL) == 0 &&
                           QUILLFOLD_PAGE_SIZE - s->write_offset >= qfbytes::kLeb32Max &&
                           s->count <= UINT32_MAX - qfbytes::kLeb32Max)) {
        const unsigned n = qfbytes::uleb_encode(v, s->tail->data + s->write_offset);
        s->write_offset += n;
        s->count += n;
        return v;
      }
      stream_add_uleb128(s, v);
      return v;
    }
    // A value whose five possible bytes lie in the head page is decoded
    // and consumed here (a one-byte value first); anything else (page
    // ends, dry or malformed streams) by the kernel.
    quillfold_stream* s = st(k);
    if (QUILLFOLD_LIKELY(s->count >= 5 && s->read_offset + 5 < QUILLFOLD_PAGE_SIZE)) {
      const uint8_t* p = quillfold_stream_head_bytes(s);
      if (QUILLFOLD_LIKELY(p[0] < 0x80)) {
        s->read_offset += 1;
        s->count -= 1;
        return p[0];
      }
      uint32_t v = 0;
      if (unsigned n = qfbytes::uleb_decode(p, 5, &v)) {
        s->read_offset += n;
        s->count -= n;
        return v;
      }
    }
    return stream_consume_uleb128(s);
  }
  // Decompress: a SLEB128 whose five possible bytes lie in the head page is
  // decoded here; anything else by the kernel.
  int32_t consume_sleb(quillfold_stream* s) {
    if (QUILLFOLD_LIKELY(s->count >= 5 && s->read_offset + 5 < QUILLFOLD_PAGE_SIZE)) {
      int32_t v = 0;
      if (unsigned n = qfbytes::sleb_decode(quillfold_stream_head_bytes(s), 5, &v)) {
        s->read_offset += n;
        s->count -= n;
        return v;
      }
    }
    return stream_consume_sleb128(s);
  }
  QUILLFOLD_ALWAYS_INLINE uint32_t code_delta(unsigned k, unsigned e, uint32_t v) {
    if (C) {
      uint8_t out[8];
      delta_encode(out, &enc_[e], v);
      put(st(k), out, get_delta_byte_size(&enc_[e], qfbytes::load_le64(out)));
      return v;
    }
    // A value whose eight possible bytes lie in the head page is decoded
    // here, as the kernel decodes it; anything else by the kernel.
    quillfold_stream* s = st(k);
    if (QUILLFOLD_LIKELY(s->count >= 8 && s->read_offset + 8 < QUILLFOLD_PAGE_SIZE)) {
      const uint64_t w = qfbytes::load_le64(quillfold_stream_head_bytes(s));
      const uint64_t ends = ~w & 0x8080808080808080ull;
      if (QUILLFOLD_LIKELY(ends != 0)) {
        const unsigned n = static_cast<unsigned>(__builtin_ctzll(ends)) / 8 + 1;  // 1 to 8
        uint64_t r = 0;
        for (unsigned i = 0; i < n; ++i) r |= ((w >> (8 * i)) & 0x7F) << (7 * i);
        const unsigned top = 64 - 7 * n;  // sign-extended from the last group's bit 6
        r = static_cast<uint64_t>(static_cast<int64_t>(r << top) >> top);
        enc_[e].previous += r;
        s->read_offset += n;
        s->count -= n;
        return static_cast<uint32_t>(enc_[e].previous);
      }
    }
    return static_cast<uint32_t>(quillfold_stream_delta_decode(s, &enc_[e]));
  }
  // Offset change against the previous value kept in encoder e: 0 stays 0
  // and keeps the previous value; otherwise d = v - previous is coded as
  // d + 1 (d >= 0) or d (d < 0), escaping codes outside 32 bits.
  uint32_t code_change(unsigned k, unsigned e, uint32_t v) {
    uint64_t& prev = enc_[e].previous;
    if (C) {
      if (v == 0) {
        stream_add_sleb128(st(k), 0);
        return v;
      }
      int64_t d = int64_t(uint64_t(v) - prev);
      int64_t code = d >= 0 ? d + 1 : d;
      if (code >= -2147483647ll && code <= 2147483646ll) {
        stream_add_sleb128(st(k), static_cast<int32_t>(code));
      } else {
        stream_add_sleb128(st(k), 2147483647);
        code_raw<uint64_t>(k, static_cast<uint64_t>(code));
      }
      prev = v;
      return v;
    }
    int64_t code = consume_sleb(st(k));
    if (code == 0) return 0;
    if (code == 2147483647) code = static_cast<int64_t>(code_raw<uint64_t>(k, 0));
    int64_t d = code > 0 ? code - 1 : code;
    prev = prev + uint64_t(d);
    return static_cast<uint32_t>(prev);
  }

  // ---------------------------------------------------- fields (both ways)
  template <class F>
  QUILLFOLD_ALWAYS_INLINE uint32_t f8(uint64_t off, F code) {
    uint32_t v = code(C ? rd8(off) : 0u);
    if (!C) wr8(off, uint8_t(v));
    return v & 0xFF;
  }
  // Inside: the field is known to lie in the member (an id item's, or an
  // entry of a list whose count was checked), and is read or written
  // without a bound.
  template <bool Inside = false, class F>
  QUILLFOLD_ALWAYS_INLINE uint32_t f16(uint64_t off, F code) {
    uint32_t v = code(!C ? 0u : Inside ? qfbytes::load_le16(bytes_ + off) : rd16(off));
    if (!C && Inside) qfbytes::store_le16(bytes_ + off, uint16_t(v));
    if (!C && !Inside) wr16(off, uint16_t(v));
    return v & 0xFFFF;
  }
  template <bool Inside = false, class F>
  QUILLFOLD_ALWAYS_INLINE uint32_t f32(uint64_t off, F code) {
    uint32_t v = code(!C ? 0u : Inside ? qfbytes::load_le32(bytes_ + off) : rd32(off));
    if (!C && Inside) qfbytes::store_le32(bytes_ + off, v);
    if (!C && !Inside) wr32(off, v);
    return v;
  }
  template <class F>
  QUILLFOLD_ALWAYS_INLINE uint32_t fuleb(uint64_t& pos, F code) {
    if (C) return code(rd_uleb(pos));
    uint32_t v = code(0u);
    wr_uleb(pos, v);
    return v;
  }
  auto raw8(unsigned k) {
    return [this, k](uint32_t v) { return code8(k, v); };
  }
  auto raw16(unsigned k) {
    return [this, k](uint32_t v) { return code16(k, v); };
  }
  auto raw32(unsigned k) {
    return [this, k](uint32_t v) { return code32(k, v); };
  }
  auto uleb(unsigned k) {
    return [this, k](uint32_t v) { return code_uleb(k, v); };
  }
  auto delta(unsigned k, unsigned e) {
    return [this, k, e](uint32_t v) { return code_delta(k, e, v); };
  }

  // A count of items of at least `unit` bytes each that must fit in the
  // bytes from `pos` to the end of the member.
  bool fits(uint64_t pos, uint64_t count, uint64_t unit) {
    if (pos <= size_ && count <= (size_ - pos) / unit) return true;
    fail(QUILLFOLD_E_OUT_OF_BOUNDS, pos, "a count of %llu that cannot fit in the member",
         static_cast<unsigned long long>(count));
    return false;
  }

  // ---------------------------------------------------------- visited map
  bool seen(uint64_t off) const { return off >= size_ || seen_inside(off); }
  // The map's bit for a byte known to lie in the member.
  bool seen_inside(uint64_t off) const { return visited_[off >> 6] >> (off & 63) & 1; }
  // Inlined for an item within one word of the map (most items), which
  // inside the member needs no further check: the map covers the member.
  QUILLFOLD_ALWAYS_INLINE void mark(uint64_t off, uint64_t len) {
    if (QUILLFOLD_LIKELY(len - 1 < 63 && inside(off, len))) return mark_inside(off, len);
    mark_long(off, len);
  }
  // The same for 1 to 63 bytes known to lie in the member (an id item's).
  QUILLFOLD_ALWAYS_INLINE void mark_inside(uint64_t off, uint64_t len) {
    const uint64_t bit = off & 63;
    if (QUILLFOLD_LIKELY(bit + len <= 64)) {
      visited_[off >> 6] |= ((1ull << len) - 1) << bit;
    } else {  // across two words: the rest of the first, the start of the next
      visited_[off >> 6] |= ~0ull << bit;
      visited_[(off >> 6) + 1] |= (1ull << (bit + len - 64)) - 1;
    }
  }
  // The same for bytes known to lie in the member (their end was checked
  // where they were read or written): only the map's words are chosen.
  QUILLFOLD_ALWAYS_INLINE void mark_in_member(uint64_t off, uint64_t len) {
    if (QUILLFOLD_LIKELY(len - 1 < 63)) return mark_inside(off, len);
    mark_long(off, len);
  }
  void mark_long(uint64_t off, uint64_t len) {
    if (!inside(off, len) || len == 0) return;
    if ((off & 63) + len <= 64) {
      visited_[off >> 6] |= (len == 64 ? ~0ull : ((1ull << len) - 1)) << (off & 63);
      return;
    }
    // The first word from `off` on, the whole words between, the last
    // word up to `end`.
    const uint64_t end = off + len;
    uint64_t w = off >> 6;
    const uint64_t last = (end - 1) >> 6;
    visited_[w] |= ~0ull << (off & 63);
    for (++w; w < last; ++w) visited_[w] = ~0ull;
    visited_[last] |= ~0ull >> (63 - ((end - 1) & 63));
  }
  // The visited test at an item's first byte; an offset outside the member
  // fails the run.
  QUILLFOLD_ALWAYS_INLINE bool enter(uint64_t off) {
    if (!ok_) return false;
    if (off >= size_) {
      fail(QUILLFOLD_E_OUT_OF_BOUNDS, off, "an item offset beyond the member of %u bytes", size_);
      return false;
    }
    where_ = off;
    return !seen(off);
  }

  // An id item met again (most references are): what enter() does for it,
  // without the call of the item's walker.
  QUILLFOLD_ALWAYS_INLINE bool visited_item(uint64_t off) {
    if (off >= size_ || !seen(off)) return false;
    where_ = off;
    return true;
  }

  // An id table: its item count and the offset of its first item.
  struct Table {
    uint32_t size, off;
  };
  // An item of an id table met again. The header's check that each table
  // lies in the member holds while the run is ok, so an index below the
  // table's size needs no further bound.
  QUILLFOLD_ALWAYS_INLINE bool visited_id(const Table& t, uint64_t width, uint32_t idx) {
    if (!ok_ || idx >= t.size) return false;
    const uint64_t off = t.off + width * idx;
    if (!seen_inside(off)) return false;
    where_ = off;
    return true;
  }
  // What enter() does for an item of an id table (at an index below the
  // table's size): it lies in the member, so only the map is tested.
  QUILLFOLD_ALWAYS_INLINE bool enter_id(uint64_t off) {
    if (!ok_) return false;
    where_ = off;
    return !seen_inside(off);
  }

  // --------------------------------------------------------------- items
  bool header();
  // Following an id item by index: one met before (most references) is
  // passed over inline, anything else by its walk.
#define QF_FOLLOW(kind, table, width)                          \
  QUILLFOLD_ALWAYS_INLINE void follow_##kind(uint32_t idx) {    \
    if (visited_id(table, width, idx)) return;                 \
    follow_##kind##_walk(idx);                                 \
  }                                                            \
  void follow_##kind##_walk(uint32_t idx);
  QF_FOLLOW(string, strings_, 4)
  QF_FOLLOW(type, types_, 4)
  QF_FOLLOW(proto, protos_, 12)
  QF_FOLLOW(field, fields_, 8)
  QF_FOLLOW(method, methods_, 8)
#undef QF_FOLLOW
  void follow_refs(const RefList& refs);
  bool string_id(uint32_t idx);
  void string_data(uint32_t off);
  __attribute__((noinline)) void string_data_gathered(uint32_t off);
  bool type_id(uint32_t idx);
  bool proto_id(uint32_t idx);
  bool field_id(uint32_t idx);
  bool method_id(uint32_t idx);
  bool class_def(uint32_t idx);
  bool type_list(uint32_t off);
  void follow_type_list(uint32_t off);
  struct ClassData {
    std::vector<uint32_t> fields;                        // static, then instance
    std::vector<std::pair<uint32_t, uint32_t>> methods;  // (method index, code_off)
  };
  bool class_data(uint32_t off, ClassData* out);
  struct ClassField {
    uint32_t index, flags;
  };
  // Reused by every class_data of the run (class data never nests).
  ClassData class_scratch_;
  std::vector<ClassField> field_lists_[2];
  bool code_item(uint32_t off);
  bool debug_info(uint32_t off);
  __attribute__((noinline)) uint64_t debug_program_bytes(uint64_t pos);
  bool encoded_array(uint32_t off, RefList* refs);
  void value(uint64_t& pos, int depth, RefList* refs);
  // n values from pos on, each nested depth deep.
  void values(uint64_t& pos, uint32_t n, int depth, RefList* refs);
  void annotation(uint64_t& pos, int depth, RefList* refs);
  bool annotations_directory(uint32_t off);
  void follow_annotation_set(uint32_t off);
  bool annotation_set(uint32_t off);
  bool annotation_set_ref_list(uint32_t off);
  bool annotation_item(uint32_t off, RefList* refs);
  bool map_list(uint32_t off);
  void map_item(uint64_t off);
  void extension_sections();
  void method_handle(uint64_t off);
  void call_site_id(uint64_t off);
  void uncovered();
  void instructions(uint64_t code, uint64_t& largest, uint32_t& units, uint32_t& bound);
  void rebuild(uint64_t code, uint64_t& largest, uint32_t& units, uint32_t& bound);
  template <Format F, unsigned Id>
  unsigned emit_fast(const RebuildType& ft, uint8_t type, uint64_t here, uint64_t at,
                     uint64_t& largest, uint32_t& bound);
  template <unsigned Id>
  unsigned emit_step(const RebuildType& ft, uint8_t type, uint64_t here, uint64_t at,
                     uint64_t& largest, uint32_t& bound);
  template <Format F>
  unsigned emit_check(uint8_t type, uint64_t here, uint64_t at, int rc, uint64_t* ops,
                      const uint16_t* in, uint64_t& largest, uint32_t& bound);
  bool payload(uint8_t type, uint64_t here, uint64_t left, uint64_t at, uint64_t& largest,
               uint64_t& size_units);

  quillfold_driver_context* ctx_;
  uint8_t* bytes_;
  uint32_t size_;
  uint64_t* visited_;  // a bit per member byte: (size_ + 63) / 64 words
  quillfold_stream* s_[kRunStreams];
  quillfold_stream* direct_;
  quillfold_delta_encoder enc_[kEncoders];
  bool ok_ = true;
  uint64_t where_ = 0;  // the item entered last: where a failure without a field offset lies

  // Item ends: offsets just past the last item of each kind coded so far.
  uint32_t end_string_ = 0, end_class_ = 0, end_code_ = 0, end_debug_ = 0;
  // Running count of bytecode bytes handed to the instruction coding; the
  // kernel passes it through and never reads it.
  uint64_t position_ = 0;
  uint32_t run_method_ = 0, run_field_ = 0;

  Table strings_{}, types_{}, protos_{}, fields_{}, methods_{}, classes_{};
  uint32_t map_off_ = 0;

  struct Try {
    uint32_t start;
    uint16_t count, handler;
  };
  struct Handler {
    int32_t size;
    uint32_t first, pairs;  // its (type_idx, addr) pairs in pairs_
    uint32_t catch_all;
  };
  std::vector<Try> tries_;
  std::vector<Handler> handlers_;
  std::vector<std::pair<uint32_t, uint32_t>> pairs_;
  std::vector<Switch> switches_;
  // The references met in one annotation or encoded array, followed right
  // after it; following never collects more, so one vector serves the run.
  RefList refs_;
  RefList& fresh_refs() {
    refs_.clear();
    return refs_;
  }
  std::vector<uint8_t> scratch_;
  // Rebuilding: the opcode stream and each type's reading for this run.
  void prepare(uint8_t type);
  quillfold_stream* opcodes_ = nullptr;
  RebuildType fast_[256] = {};
};

}  // namespace qfdex
