// The item walkers of the DEX driver: the header, the id tables, class
// definitions and class data, debug info, encoded values and annotations,
// the map, the uncovered bytes, and the walk that visits them in order.
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <vector>

#include "quillfold/dex/walker.h"

namespace qfdex {

// --------------------------------------------------------------- header

template <bool C>
bool Walker<C>::header() {
  if (size_ < kHeaderSize) {
    fail(QUILLFOLD_E_PARSE, 0, "%u bytes, shorter than the 112-byte header", size_);
    return false;
  }
  if (C) {
    put(direct_, bytes_, kHeaderSize);
  } else {
    get(direct_, bytes_, kHeaderSize);
  }
  mark(0, kHeaderSize);
  if (!ok_) return false;
  const uint8_t* b = bytes_;
  // "dex\n", three digits 035..039, NUL.
  if (memcmp(b, "dex\n0", 5) != 0 || b[5] != '3' || b[6] < '5' || b[6] > '9' || b[7] != 0) {
    fail(QUILLFOLD_E_PARSE, 0, "not the magic of DEX versions 035 to 039");
    return false;
  }
  if (rd32(hEndianTag) != 0x12345678u) {
    fail(QUILLFOLD_E_PARSE, hEndianTag, "endian tag 0x%08X, not 0x12345678", rd32(hEndianTag));
    return false;
  }
  if (rd32(hHeaderSize) != kHeaderSize) {
    fail(QUILLFOLD_E_PARSE, hHeaderSize, "header size %u, not 112", rd32(hHeaderSize));
    return false;
  }
  map_off_ = rd32(hMapOff);
  if (map_off_ == 0) {
    fail(QUILLFOLD_E_DEX_NO_MAP, hMapOff, "map_off is 0");
    return false;
  }
  auto table = [&](uint32_t at, uint64_t width, Table* t) {
    t->size = rd32(at);
    t->off = rd32(at + 4);
    if (t->off > size_ || uint64_t(t->size) * width > size_ - t->off)
      fail(QUILLFOLD_E_OUT_OF_BOUNDS, at, "a table of %u items at 0x%X leaves the member", t->size,
           t->off);
  };
  Table link, data;
  table(hLinkSize, 1, &link);
  table(hStringIds, 4, &strings_);
  table(hTypeIds, 4, &types_);
  table(hProtoIds, 12, &protos_);
  table(hFieldIds, 8, &fields_);
  table(hMethodIds, 8, &methods_);
  table(hClassDefs, 32, &classes_);
  table(hData, 1, &data);
  if (!ok_) return false;
  if (map_off_ > size_ - 4 || uint64_t(rd32(map_off_)) * 12 > size_ - map_off_ - 4) {
    fail(QUILLFOLD_E_OUT_OF_BOUNDS, hMapOff, "the map at 0x%X leaves the member", map_off_);
    return false;
  }
  // Type and proto indexes travel in 16 bits.
  if (types_.size > 65536 || protos_.size > 65536) {
    fail(QUILLFOLD_E_DEX_SYMBOLS, types_.size > 65536 ? hTypeIds : hProtoIds,
         "%u type ids and %u proto ids; indexes travel in 16 bits", types_.size, protos_.size);
    return false;
  }
  return true;
}

// --------------------------------------------------------------- id items

template <bool C>
void Walker<C>::follow_string_walk(uint32_t idx) {
  if (!ok_) return;
  if (idx >= strings_.size)
    return fail(QUILLFOLD_E_OUT_OF_BOUNDS, where_, "string index %u of %u", idx, strings_.size);
  if (string_id(idx)) string_data(qfbytes::load_le32(bytes_ + strings_.off + 4ull * idx));
}

// The string, field and method id items are inlined into the walks that
// reach them (the run's loops and the follows): a call per item showed in
// the rebuild's profile. Type and proto ids are not: inlined, the walk
// took more instructions.
template <bool C>
QUILLFOLD_ALWAYS_INLINE bool Walker<C>::string_id(uint32_t idx) {
  uint64_t off = strings_.off + 4ull * idx;
  if (!enter_id(off)) return false;
  // ULEB of the offset past the end of the last string data (wrapping).
  if (C) {
    code_uleb(sStringDataOff, rd32(off) - end_string_);
  } else {
    // In the member, as the string id table is.
    qfbytes::store_le32(bytes_ + off, code_uleb(sStringDataOff, 0) + end_string_);
  }
  mark_inside(off, 4);
  return ok_;
}

namespace {

// MUTF-8 units of the text at p: a byte below 0x80 stands alone, 110xxxxx
// takes one more byte, 1110xxxx two more, anything else stands alone; each
// sequence is one unit. The first zero byte ends the text whatever the
// sequence state, so a zero is never swallowed as a continuation byte.
// Returns the units; *length receives the bytes before the zero, or the
// scan stops at `limit` without a zero (*length = limit, *terminated = 0).
// Inlined into its callers: most texts are short, and the call showed in
// the rebuild's profile.
QUILLFOLD_ALWAYS_INLINE uint32_t mutf8_units(const uint8_t* p, uint64_t limit, uint64_t* length,
                                             bool* terminated) {
  uint32_t units = 0;
  uint64_t i = 0;
  for (; i < limit; ++i) {
#if defined(__SSE2__)
    // Sixteen bytes at once: the ASCII bytes before the first zero or
    // non-ASCII byte are one unit each; that byte goes the byte way.
    if (limit - i >= 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const unsigned zero =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_setzero_si128())));
      const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(w)) | zero;
      if (stop == 0) {
        units += 16;
        i += 15;
        continue;
      }
      const unsigned ascii = static_cast<unsigned>(__builtin_ctz(stop));
      units += ascii;
      i += ascii;
      if (zero >> ascii & 1) break;  // the text's zero (most texts end in their first sixteen)
      // Otherwise p[i] is not ASCII: straight to its sequence below.
    } else
#endif
    // Eight ASCII bytes without a zero are eight units at once (with
    // SSE2, only in the last fifteen bytes before the limit).
    if (limit - i >= 8) {
      uint64_t w;
      memcpy(&w, p + i, 8);
      const uint64_t high = 0x8080808080808080ull, low = 0x0101010101010101ull;
      const uint64_t zero = (w - low) & ~w & high;  // exact for the first zero byte
      if (!(w & high)) {
        if (!zero) {
          units += 8;
          i += 7;
          continue;
        }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // ASCII up to the zero: one unit a byte.
        const unsigned z = static_cast<unsigned>(__builtin_ctzll(zero)) / 8;
        units += z;
        i += z;
        break;
#endif
      }
    }
    // One sequence: its lead and the bytes it takes, short of a zero or
    // of the limit.
    const uint8_t b = p[i];
    if (b == 0) break;
    ++units;
    const unsigned more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 0;
    for (unsigned m = 0; m < more && i + 1 < limit && p[i + 1] != 0; ++m) ++i;
  }
  *length = i;
  *terminated = i < limit;
  return units;
}

// Length of a debug info state machine at p (through its end_sequence),
// or 0 when it does not end within `avail` bytes. Opcodes 1, 2, 5, 6 and 9
// take one LEB128 operand, 3 three and 4 four, each at most five bytes.
// Inlined like mutf8_units: most programs are a few bytes.
QUILLFOLD_ALWAYS_INLINE uint64_t debug_program_length(const uint8_t* p, uint64_t avail) {
  static const uint8_t kLebOperands[10] = {0, 1, 1, 3, 4, 1, 1, 0, 0, 1};
  uint64_t i = 0;
  // Where an opcode and its longest operands (four of five bytes) lie
  // before `avail`, each operand is passed over without a bound: a byte
  // with bit 7 clear ends it, and five bytes end it anyway.
  constexpr uint64_t kLongest = 1 + 4 * qfbytes::kLeb32Max;
  while (avail - i > kLongest) {
#if defined(__SSE2__)
    // Special opcodes (10 and above) stand alone: a run of them is passed
    // sixteen at a time, up to the next opcode below 10.
    if (avail - i > 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const unsigned below = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(9)), w)));
      if (below == 0) {
        i += 16;
        continue;
      }
      i += static_cast<unsigned>(__builtin_ctz(below));
      if (avail - i <= kLongest) break;
    }
#endif
    const uint8_t op = p[i++];
    if (op >= 10) continue;  // special opcodes: one byte
    if (op == 0) return i;
    for (unsigned k = kLebOperands[op]; k > 0; --k) {
      unsigned n = 0;
      while (n < qfbytes::kLeb32Max - 1 && (p[i + n] & 0x80)) ++n;
      i += n + 1;
    }
  }
  while (i < avail) {
    const uint8_t op = p[i++];
    if (op == 0) return i;
    for (unsigned k = op < 10 ? kLebOperands[op] : 0; k > 0; --k) {
      // Five bytes without an end count as five, as the copy below takes them.
      uint32_t ignored;
      unsigned n = i < avail ? qfbytes::uleb_decode(p + i, avail - i, &ignored) : 0;
      if (n == 0 && avail - i < qfbytes::kLeb32Max) return 0;
      i += n ? n : qfbytes::kLeb32Max;
    }
  }
  return 0;
}

}  // namespace

template <bool C>
void Walker<C>::string_data(uint32_t off) {
  if (!enter(off)) return;
  uint64_t pos = off;
  uint64_t length = 0;
  bool terminated = false;
  if (C) {
    uint32_t stored = rd_uleb(pos);
    if (!ok_) return;
    uint32_t units = mutf8_units(bytes_ + pos, size_ - pos, &length, &terminated);
    if (!terminated)
      return fail(QUILLFOLD_E_OUT_OF_BOUNDS, off, "string data without its zero byte");
    if (units != stored)
      return refuse(off, "utf16_size %u, but the text has %u UTF-16 units", stored, units);
    put(st(sStringBytes), bytes_ + pos, length + 1);
  } else {
    // The text and its zero; its unit count is the utf16_size written in
    // front of it. A text whose zero lies in the head page is counted and
    // copied from there; a longer one is gathered in scratch first.
    quillfold_stream* s = st(sStringBytes);
    if (s->count) {
      const uint8_t* p = quillfold_stream_head_bytes(s);
      const uint32_t avail = std::min<uint32_t>(s->count, QUILLFOLD_PAGE_SIZE - s->read_offset);
      uint32_t units = mutf8_units(p, avail, &length, &terminated);
      if (terminated) {
        wr_uleb(pos, units);
        if (!check(pos, length + 1)) return;
        copy_bytes(bytes_ + pos, p, length + 1);
        quillfold_stream_skip(s, static_cast<uint32_t>(length + 1));
        pos += length + 1;
        mark_in_member(off, pos - off);  // off < size_ (enter), pos <= size_ (the check)
        end_string_ = static_cast<uint32_t>(pos);
        return;
      }
    }
    return string_data_gathered(off);
  }
  pos += length + 1;
  mark(off, pos - off);
  end_string_ = static_cast<uint32_t>(pos);
}

// Decompress: a text whose zero lies beyond the stream's head page (or a
// dry stream), gathered in scratch page by page, then counted and written.
// Apart from string_data, whose short path then keeps fewer registers.
template <bool C>
void Walker<C>::string_data_gathered(uint32_t off) {
  if (C) return;  // compress reads its texts in the member
  quillfold_stream* s = st(sStringBytes);
  scratch_.clear();
  for (;;) {
    // Up to the zero within the head page at once, then page by page.
    if (s->count == 0) return fail(QUILLFOLD_E_PARSE, off, "string bytes run out before a zero");
    const uint8_t* p = quillfold_stream_head_bytes(s);
    uint32_t avail = std::min<uint32_t>(s->count, QUILLFOLD_PAGE_SIZE - s->read_offset);
    const uint8_t* z = static_cast<const uint8_t*>(memchr(p, 0, avail));
    uint32_t take = z ? uint32_t(z - p) + 1 : avail;
    scratch_.insert(scratch_.end(), p, p + take);
    quillfold_stream_skip(s, take);
    if (z) break;
    if (scratch_.size() > size_)
      return fail(QUILLFOLD_E_OUT_OF_BOUNDS, off, "a string longer than the member");
  }
  uint64_t pos = off;
  uint64_t length = 0;
  bool terminated = false;
  uint32_t units = mutf8_units(scratch_.data(), scratch_.size(), &length, &terminated);
  wr_uleb(pos, units);
  wr(pos, scratch_.data(), scratch_.size());
  pos += length + 1;
  mark(off, pos - off);
  end_string_ = static_cast<uint32_t>(pos);
}

template <bool C>
void Walker<C>::follow_type_walk(uint32_t idx) {
  if (!ok_) return;
  if (idx >= types_.size)
    return fail(QUILLFOLD_E_OUT_OF_BOUNDS, where_, "type index %u of %u", idx, types_.size);
  if (type_id(idx)) follow_string(qfbytes::load_le32(bytes_ + types_.off + 4ull * idx));
}

template <bool C>
bool Walker<C>::type_id(uint32_t idx) {
  uint64_t off = types_.off + 4ull * idx;
  if (!enter_id(off)) return false;
  f32<true>(off, delta(sTypeDescriptor, eTypeDescriptor));
  mark_inside(off, 4);
  return ok_;
}

template <bool C>
void Walker<C>::follow_proto_walk(uint32_t idx) {
  if (!ok_) return;
  if (idx >= protos_.size)
    return fail(QUILLFOLD_E_OUT_OF_BOUNDS, where_, "proto index %u of %u", idx, protos_.size);
  if (!proto_id(idx)) return;
  // The id item's fields, in the member as its table is.
  const uint8_t* item = bytes_ + protos_.off + 12ull * idx;
  follow_string(qfbytes::load_le32(item));
  follow_type(qfbytes::load_le32(item + 4));
  if (uint32_t params = qfbytes::load_le32(item + 8)) follow_type_list(params);
}

template <bool C>
bool Walker<C>::proto_id(uint32_t idx) {
  uint64_t off = protos_.off + 12ull * idx;
  if (!enter_id(off)) return false;
  // Return type, then parameters, then shorty.
  f32<true>(off + 4, delta(sProtoReturn, eProtoReturn));
  f32<true>(off + 8, [this](uint32_t v) { return code_change(sProtoParams, eProtoParams, v); });
  f32<true>(off, raw32(sProtoShorty));
  mark_inside(off, 12);
  return ok_;
}

template <bool C>
void Walker<C>::follow_field_walk(uint32_t idx) {
  if (!ok_) return;
  if (idx >= fields_.size)
    return fail(QUILLFOLD_E_OUT_OF_BOUNDS, where_, "field index %u of %u", idx, fields_.size);
  if (!field_id(idx)) return;
  const uint8_t* item = bytes_ + fields_.off + 8ull * idx;
  follow_type(qfbytes::load_le16(item));
  follow_type(qfbytes::load_le16(item + 2));
  follow_string(qfbytes::load_le32(item + 4));
}

template <bool C>
QUILLFOLD_ALWAYS_INLINE bool Walker<C>::field_id(uint32_t idx) {
  uint64_t off = fields_.off + 8ull * idx;
  if (!enter_id(off)) return false;
  f16<true>(off, raw16(sFieldClass));
  f16<true>(off + 2, raw16(sFieldType));
  f32<true>(off + 4, raw32(sFieldName));
  mark_inside(off, 8);
  return ok_;
}

template <bool C>
void Walker<C>::follow_method_walk(uint32_t idx) {
  if (!ok_) return;
  if (idx >= methods_.size)
    return fail(QUILLFOLD_E_OUT_OF_BOUNDS, where_, "method index %u of %u", idx, methods_.size);
  if (!method_id(idx)) return;
  const uint8_t* item = bytes_ + methods_.off + 8ull * idx;
  follow_type(qfbytes::load_le16(item));
  follow_proto(qfbytes::load_le16(item + 2));
  follow_string(qfbytes::load_le32(item + 4));
}

template <bool C>
QUILLFOLD_ALWAYS_INLINE bool Walker<C>::method_id(uint32_t idx) {
  uint64_t off = methods_.off + 8ull * idx;
  if (!enter_id(off)) return false;
  f16<true>(off, delta(sMethodClass, eMethodClass));
  f16<true>(off + 2, raw16(sMethodProto));
  f32<true>(off + 4, raw32(sMethodName));
  mark_inside(off, 8);
  return ok_;
}

// Inlined into its callers: most lists are short, and the call showed in
// the rebuild's profile.
template <bool C>
QUILLFOLD_ALWAYS_INLINE void Walker<C>::follow_refs(const RefList& refs) {
  for (const Ref& r : refs) {
    switch (r.kind) {
      case rString: follow_string(r.index); break;
      case rType: follow_type(r.index); break;
      case rField: follow_field(r.index); break;
      case rMethod: follow_method(r.index); break;
    }
  }
}

// ------------------------------------------------------------ class defs

// Inlined into its one caller, as type_list and annotation_set are into
// theirs (fewer instructions for the walk).
template <bool C>
QUILLFOLD_ALWAYS_INLINE bool Walker<C>::class_def(uint32_t idx) {
  uint64_t off = classes_.off + 32ull * idx;
  if (!enter_id(off)) return false;
  f32<true>(off, delta(sClassIdx, eClassIdx));
  f32<true>(off + 4, raw32(sClassAccess));
  f32<true>(off + 8, raw32(sClassSuper));
  f32<true>(off + 12, raw32(sClassInterfaces));
  f32<true>(off + 16, raw32(sClassSource));
  f32<true>(off + 20, raw32(sClassAnnotations));
  // class_data_off relative to the end of the last class data, also when 0.
  f32<true>(off + 24, [this](uint32_t v) { return code32(sClassData, v - end_class_) + end_class_; });
  f32<true>(off + 28, raw32(sClassStatic));
  mark_inside(off, 32);
  return ok_;
}

template <bool C>
QUILLFOLD_ALWAYS_INLINE bool Walker<C>::type_list(uint32_t off) {
  if (!enter(off)) return false;
  uint32_t n = f32(off, raw32(sTypeListSize));
  if (!fits(uint64_t(off) + 4, n, 2)) return false;
  for (uint32_t i = 0; i < n && ok_; ++i) f16<true>(off + 4 + 2ull * i, raw16(sTypeListEntry));
  // The two alignment bytes of an odd-sized list are not part of it.
  mark(off, 4 + 2ull * n);
  return ok_;
}

template <bool C>
void Walker<C>::follow_type_list(uint32_t off) {
  if (!type_list(off)) return;
  // The list lies in the member (type_list checked its count).
  const uint8_t* list = bytes_ + off;
  const uint32_t n = qfbytes::load_le32(list);
  for (uint32_t i = 0; i < n && ok_; ++i) follow_type(qfbytes::load_le16(list + 4 + 2ull * i));
}

template <bool C>
bool Walker<C>::class_data(uint32_t off, ClassData* out) {
  if (!enter(off)) return false;
  uint64_t pos = off;
  uint32_t n[4];  // static fields, instance fields, direct and virtual methods
  for (int i = 0; i < 4; ++i) n[i] = fuleb(pos, raw32(sClassDataIndex));
  // Every entry takes at least two bytes (fields) or three (methods).
  if (!ok_ || !fits(pos, uint64_t(n[0]) + n[1], 2) ||
      !fits(pos, uint64_t(n[0]) + n[1] + uint64_t(n[2]) + n[3], 2))
    return false;
  // Fields are coded instance list first, then static list; the member lays
  // out the static list first.
  // The first n[l] slots of each list serve this class: the lists only
  // grow (to counts checked above), so most classes neither clear nor fill
  // them.
  std::vector<ClassField>* lists = field_lists_;  // [0] static, [1] instance
  for (int l = 0; l < 2; ++l)
    if (lists[l].size() < n[l]) lists[l].resize(n[l]);
  if (C) {
    for (int l = 0; l < 2 && ok_; ++l) {
      uint32_t prev = 0;
      for (uint32_t i = 0; i < n[l] && ok_; ++i) {
        uint32_t diff = rd_uleb(pos);
        lists[l][i].index = prev = (i == 0 ? diff : prev + diff);
        lists[l][i].flags = rd_uleb(pos);
      }
    }
  }
  const unsigned flag_stream[2] = {sStaticFieldFlags, sInstanceFieldFlags};
  for (int l : {1, 0}) {
    for (uint32_t i = 0; i < n[l] && ok_; ++i) {
      ClassField& f = lists[l][i];
      f.index = code32(sClassDataIndex, f.index - run_field_) + run_field_;
      run_field_ = f.index;
      f.flags = code32(flag_stream[l], f.flags);
    }
  }
  if (!C) {
    for (int l = 0; l < 2 && ok_; ++l) {
      uint32_t prev = 0;
      for (uint32_t i = 0; i < n[l] && ok_; ++i) {
        wr_uleb(pos, i == 0 ? lists[l][i].index : lists[l][i].index - prev);
        prev = lists[l][i].index;
        wr_uleb(pos, lists[l][i].flags);
      }
    }
  }
  if (!ok_) return false;
  out->fields.resize(uint64_t(n[0]) + n[1]);
  uint32_t* field = out->fields.data();
  for (int l = 0; l < 2; ++l)
    for (uint32_t i = 0; i < n[l]; ++i) *field++ = lists[l][i].index;

  // Room for every method at once (their count fits the member, checked
  // above), filled in place.
  out->methods.resize(uint64_t(n[2]) + n[3]);
  std::pair<uint32_t, uint32_t>* method = out->methods.data();
  for (int l = 0; l < 2 && ok_; ++l) {
    uint32_t prev = 0;
    for (uint32_t i = 0; i < n[2 + l] && ok_; ++i) {
      uint32_t index = 0, flags = 0, code_off = 0;
      if (C) {
        uint32_t diff = rd_uleb(pos);
        index = i == 0 ? diff : prev + diff;
        flags = rd_uleb(pos);
        code_off = rd_uleb(pos);
      }
      index = code32(sClassDataIndex, index - run_method_) + run_method_;
      run_method_ = index;
      flags = code32(l == 0 ? sDirectFlags : sVirtualFlags, flags);
      const bool has_code = !(flags & 0x500);  // neither native nor abstract
      if (has_code) {
        uint32_t base = align4(end_code_);
        code_off = code32(sCodeOff, code_off - base) + base;
      } else if (C && code_off != 0) {
        return refuse(pos, "method %u is native or abstract (flags 0x%X) but has code at 0x%X",
                      index, flags, code_off),
               false;
      }
      if (!C) {
        wr_uleb(pos, i == 0 ? index : index - prev);
        wr_uleb(pos, flags);
        wr_uleb(pos, code_off);
      }
      prev = index;
      *method++ = {index, code_off};
      if (has_code && code_off != 0 && code_item(code_off)) {
        if (uint32_t dbg = rd32(uint64_t(code_off) + 8)) debug_info(dbg);
      }
    }
  }
  if (!ok_) return false;
  if (pos > UINT32_MAX) return fail(QUILLFOLD_E_OUT_OF_BOUNDS, off, "class data past 4 GiB"), false;
  end_class_ = static_cast<uint32_t>(pos);
  mark(off, pos - off);
  return ok_;
}


// ------------------------------------------------------------ debug info

// The debug program at pos byte by byte, for one that does not lie whole
// where debug_info measures it (near the member's end, across stream
// pages, or cut short). Returns the position after it; the run fails on a
// program that runs out. Apart from debug_info, whose usual path then
// keeps fewer registers.
template <bool C>
uint64_t Walker<C>::debug_program_bytes(uint64_t pos) {
  quillfold_stream* s = st(sDebugBytes);
  static const uint8_t kLebOperands[10] = {0, 1, 1, 3, 4, 1, 1, 0, 0, 1};
  auto byte = [&](uint8_t* b) {
    if (C) {
      *b = rd8(pos);
    } else {
      if (quillfold_stream_consume(s, b, 1) != 0)
        *b = 0, fail(QUILLFOLD_E_PARSE, pos, "debug info bytes run out");
      wr8(pos, *b);
    }
    ++pos;
  };
  for (;;) {
    uint8_t op = 0;
    byte(&op);
    if (!ok_ || op == 0) break;
    for (unsigned k = op < 10 ? kLebOperands[op] : 0; k > 0 && ok_; --k) {
      uint8_t b = 0x80;
      for (unsigned n = 0; n < 5 && (b & 0x80) && ok_; ++n) byte(&b);
    }
  }
  return pos;
}

template <bool C>
bool Walker<C>::debug_info(uint32_t off) {
  if (!enter(off)) return false;
  uint64_t pos = off;
  fuleb(pos, [this](uint32_t v) { return code_change(sLineStart, eLineStart, v); });
  uint32_t params = fuleb(pos, uleb(sParamCount));
  if (!fits(pos, params, 1)) return false;
  for (uint32_t i = 0; i < params && ok_; ++i) {
    // uleb128p1: stored as the value minus one, 64-bit signed.
    uint64_t v = C ? uint64_t(int64_t(rd_uleb(pos)) - 1) : 0;
    v = code_raw<uint64_t>(sParamNames, v);
    if (!C) {
      int64_t name = int64_t(v) + 1;
      if (name < 0 || name > int64_t(UINT32_MAX))
        return fail(QUILLFOLD_E_PARSE, pos, "parameter name %lld", static_cast<long long>(name)),
               false;
      wr_uleb(pos, uint32_t(name));
    }
  }
  // The state machine, verbatim through end_sequence; LEB128 operands are
  // copied byte for byte (at most five bytes each). A program that lies
  // whole in the member (compress) or in the stream's head page
  // (decompress) is measured there and copied at once.
  const uint64_t start = pos;
  quillfold_stream* s = st(sDebugBytes);
  uint64_t whole = 0;
  if (C) {
    whole = debug_program_length(bytes_ + pos, size_ - pos);
  } else if (s->count) {
    whole = debug_program_length(quillfold_stream_head_bytes(s),
                                 std::min<uint64_t>(s->count, QUILLFOLD_PAGE_SIZE - s->read_offset));
  }
  if (whole) {
    if (!C) {
      if (!check(pos, whole)) return false;
      copy_bytes(bytes_ + pos, quillfold_stream_head_bytes(s), whole);
      quillfold_stream_skip(s, static_cast<uint32_t>(whole));
    }
    pos += whole;
  } else {
    pos = debug_program_bytes(pos);
  }
  if (!ok_) return false;
  if (C) put(s, bytes_ + start, pos - start);
  end_debug_ = static_cast<uint32_t>(pos);
  // A program measured whole lies in the member: off < size_ (enter), and
  // its end is within the bytes measured (compress) or was checked for the
  // copy (decompress).
  if (whole)
    mark_in_member(off, pos - off);
  else
    mark(off, pos - off);
  return ok_;
}

// ------------------------------------------------- values and annotations

// Inlined into the element loops of values and annotation, so that a
// scalar value (nearly all of them) costs no call; arrays and annotations
// nest through those two.
template <bool C>
QUILLFOLD_ALWAYS_INLINE void Walker<C>::value(uint64_t& pos, int depth, RefList* refs) {
  if (!ok_) return;
  if (depth > kMaxDepth) return refuse(pos, "values nested more than %d deep", kMaxDepth);
  uint8_t head = C ? rd8(pos) : 0;
  uint32_t type = code32(sValueType, head & 0x1F);
  uint32_t arg = head >> 5;
  if (!C && type > 0x1F) return fail(QUILLFOLD_E_PARSE, pos, "value type %u", type);
  switch (type) {
    case vMethodType: case vMethodHandle:
      // Extension: a proto or method handle index, coded like the other
      // index values.
      if (C && !extensions_enabled())
        return refuse(pos, "a %s value (type 0x%02X), a newer DEX form, with extensions off",
                      type == vMethodType ? "method type" : "method handle", type);
      [[fallthrough]];
    case vByte: case vShort: case vChar: case vInt: case vLong: case vFloat: case vDouble:
    case vString: case vType: case vField: case vMethod: case vEnum: {
      arg = code8(sValueArg, arg);
      if (arg > 7) return fail(QUILLFOLD_E_PARSE, pos, "value argument %u", arg);
      const unsigned n = arg + 1;
      if (!C && QUILLFOLD_LIKELY(inside(pos, n + 1))) {
        // The head byte and the value's n bytes lie in the member (one test
        // for what the byte's write and the check below test).
        bytes_[pos] = uint8_t(arg << 5 | type);
        ++pos;
      } else {
        if (!C) wr8(pos, uint8_t(arg << 5 | type));
        ++pos;
        if (!check(pos, n)) return;
      }
      uint64_t v = 0;
      uint8_t b[8] = {0};
      // n is 1 to 8: the value's own bytes, zero-extended.
      const uint64_t low = ~0ull >> (8 * (8 - n));
      if (C) {
        memcpy(b, bytes_ + pos, n);
        v = qfbytes::load_le64(b);
        const bool sign = type == vByte || type == vShort || type == vInt || type == vLong;
        if (sign && n < 8) {
          uint64_t m = 1ull << (8 * n - 1);
          v = (v ^ m) - m;
        }
        qfbytes::store_le64(b, v);
        put(st(sValueData), b, (arg + 2) & ~1u);
      } else {
        // The value's bytes (an even count of them travel) as one word, and
        // its n bytes into the member (checked above) in two stores that
        // overlap, so that nothing past them is written or read.
        uint64_t got = 0;
        if (quillfold_stream_read_le(st(sValueData), (arg + 2) & ~1u, &got) != 0)
          fail(QUILLFOLD_E_PARSE, where_, "a stream holds fewer than the %u bytes asked for",
               (arg + 2) & ~1u);
        v = got & low;
        uint8_t* at = bytes_ + pos;
        if (n >= 4) {
          qfbytes::store_le32(at, static_cast<uint32_t>(v));
          qfbytes::store_le32(at + n - 4, static_cast<uint32_t>(v >> (8 * (n - 4))));
        } else if (n >= 2) {
          qfbytes::store_le16(at, static_cast<uint16_t>(v));
          qfbytes::store_le16(at + n - 2, static_cast<uint16_t>(v >> (8 * (n - 2))));
        } else {
          at[0] = static_cast<uint8_t>(v);
        }
      }
      pos += n;
      RefKind k = type == vString ? rString : type == vType ? rType
                : type == vMethod ? rMethod : rField;
      if (type >= vString && type <= vEnum) refs->push_back({k, uint32_t(v)});
      return;
    }
    case vArray: case vAnnotation: case vNull:
      if (C && arg != 0)
        return refuse(pos, "value type 0x%02X with argument %u, which the rebuild drops", type, arg);
      if (!C) wr8(pos, uint8_t(type));
      ++pos;
      if (type == vArray) {
        uint32_t n = fuleb(pos, raw32(sArraySize));
        if (!fits(pos, n, 1)) return;
        values(pos, n, depth + 1, refs);
      } else if (type == vAnnotation) {
        annotation(pos, depth + 1, refs);
      }
      return;
    case vBoolean:
      arg = code8(sValueArg, arg);
      if (arg > 7) return fail(QUILLFOLD_E_PARSE, pos, "value argument %u", arg);
      if (!C) wr8(pos, uint8_t(arg << 5 | type));
      ++pos;
      return;
    default:
      return refuse(pos, "undefined value type 0x%02X", type);
  }
}

template <bool C>
void Walker<C>::values(uint64_t& pos, uint32_t n, int depth, RefList* refs) {
  for (uint32_t i = 0; i < n && ok_; ++i) value(pos, depth, refs);
}

template <bool C>
void Walker<C>::annotation(uint64_t& pos, int depth, RefList* refs) {
  if (!ok_) return;
  if (depth > kMaxDepth) return refuse(pos, "annotations nested more than %d deep", kMaxDepth);
  uint32_t type = fuleb(pos, raw32(sAnnType));
  refs->push_back({rType, type});
  uint32_t n = fuleb(pos, uleb(sAnnSize));
  if (!fits(pos, n, 2)) return;
  for (uint32_t i = 0; i < n && ok_; ++i) {
    refs->push_back({rString, fuleb(pos, raw32(sAnnName))});
    value(pos, depth, refs);
  }
}

template <bool C>
bool Walker<C>::encoded_array(uint32_t off, RefList* refs) {
  if (!enter(off)) return false;
  uint64_t pos = off;
  uint32_t n = fuleb(pos, raw32(sArraySize));
  if (!fits(pos, n, 1)) return false;
  values(pos, n, 0, refs);
  mark(off, pos - off);
  return ok_;
}

template <bool C>
bool Walker<C>::annotations_directory(uint32_t off) {
  if (!enter(off)) return false;
  f32(off, raw32(sDirClassAnn));
  uint32_t n[3];
  for (int i = 0; i < 3; ++i) n[i] = f32(off + 4 + 4 * i, raw32(sDirSizes));
  if (!fits(uint64_t(off) + 16, uint64_t(n[0]) + n[1] + uint64_t(n[2]), 8)) return false;
  uint64_t pos = uint64_t(off) + 16;
  const unsigned idx_stream[3] = {sFieldAnnIdx, sMethodAnnIdx, sParamAnnIdx};
  const unsigned off_stream[3] = {sFieldAnnOff, sMethodAnnOff, sParamAnnOff};
  for (int l = 0; l < 3; ++l) {
    for (uint32_t i = 0; i < n[l] && ok_; ++i, pos += 8) {
      if (l == 0)
        f32<true>(pos, delta(sFieldAnnIdx, eFieldAnn));
      else
        f32<true>(pos, raw32(idx_stream[l]));
      f32<true>(pos + 4, raw32(off_stream[l]));
    }
  }
  mark(off, pos - off);
  return ok_;
}

template <bool C>
void Walker<C>::follow_annotation_set(uint32_t off) {
  if (!annotation_set(off)) return;
  // The set lies in the member (annotation_set checked its count).
  const uint8_t* set = bytes_ + off;
  const uint32_t n = qfbytes::load_le32(set);
  for (uint32_t i = 0; i < n && ok_; ++i) {
    RefList& refs = fresh_refs();
    if (annotation_item(qfbytes::load_le32(set + 4 + 4ull * i), &refs)) follow_refs(refs);
  }
}

template <bool C>
QUILLFOLD_ALWAYS_INLINE bool Walker<C>::annotation_set(uint32_t off) {
  if (!enter(off)) return false;
  uint32_t n = f32(off, raw32(sSetSize));
  if (!fits(uint64_t(off) + 4, n, 4)) return false;
  for (uint32_t i = 0; i < n && ok_; ++i)
    f32<true>(uint64_t(off) + 4 + 4ull * i, delta(sSetEntry, eSetEntry));
  mark(off, 4 + 4ull * n);
  return ok_;
}

template <bool C>
bool Walker<C>::annotation_set_ref_list(uint32_t off) {
  if (!enter(off)) return false;
  uint32_t n = f32(off, raw32(sRefList));
  if (!fits(uint64_t(off) + 4, n, 4)) return false;
  if (C)
    put(st(sRefList), bytes_ + off + 4, 4ull * n);
  else
    get(st(sRefList), bytes_ + off + 4, 4ull * n);
  mark(off, 4 + 4ull * n);
  return ok_;
}

// Inlined into its one caller, follow_annotation_set.
template <bool C>
QUILLFOLD_ALWAYS_INLINE bool Walker<C>::annotation_item(uint32_t off, RefList* refs) {
  if (!enter(off)) return false;
  f8(off, raw8(sVisibility));
  uint64_t pos = uint64_t(off) + 1;
  annotation(pos, 0, refs);
  mark(off, pos - off);
  return ok_;
}

// ------------------------------------------------------------------ map

template <bool C>
bool Walker<C>::map_list(uint32_t off) {
  if (!enter(off)) return false;
  uint32_t n = f32(off, raw32(sMapSize));
  if (!fits(uint64_t(off) + 4, n, 12)) return false;
  mark(off, 4);  // the items are visited one by one
  return ok_;
}

template <bool C>
void Walker<C>::map_item(uint64_t off) {
  if (!enter(off)) return;
  f16(off, raw16(sMapType));
  f16(off + 2, raw16(sMapUnused));
  f32(off + 4, uleb(sMapItemSize));
  f32(off + 8, raw32(sMapOffset));
  mark(off, 12);
}

// ------------------------------------------------------------ extension

// Call site ids (with the call site items they point at) and method
// handles, found through the map (rebuilt already when decompressing).
// Coded only with extensions on; a member coded without them carries these
// sections as uncovered bytes, as the base format does. Whether a
// member's sections were coded travels as a byte 1 in the flag stream, which
// archives of the base format never fill: a reader finds it empty and
// leaves the sections to the uncovered bytes.
template <bool C>
void Walker<C>::extension_sections() {
  if (!ok_) return;
  uint64_t handles = 0, handles_off = 0, sites = 0, sites_off = 0;
  bool listed = false;
  const uint32_t n = rd32(map_off_);
  for (uint32_t i = 0; i < n && ok_; ++i) {
    const uint64_t item = uint64_t(map_off_) + 4 + 12ull * i;
    const uint16_t type = rd16(item);
    if (type != kMapCallSiteIds && type != kMapMethodHandles) continue;
    listed = true;
    (type == kMapMethodHandles ? handles : sites) = rd32(item + 4);
    (type == kMapMethodHandles ? handles_off : sites_off) = rd32(item + 8);
  }
  if (!listed || !ok_) return;
  if (C) {
    if (!extensions_enabled()) return;
    code8(sExtCoded, 1);
  } else {
    if (st(sExtCoded)->count == 0) return;
    if (uint32_t flag = code8(sExtCoded, 0); flag != 1)
      return fail(QUILLFOLD_E_PARSE, map_off_, "extension flag %u", flag);
  }
  if (!fits(handles_off, handles, 8) || !fits(sites_off, sites, 4)) return;
  for (uint64_t k = 0; k < handles && ok_; ++k) method_handle(handles_off + 8 * k);
  for (uint64_t k = 0; k < sites && ok_; ++k) call_site_id(sites_off + 4 * k);
}

template <bool C>
void Walker<C>::method_handle(uint64_t off) {
  if (!enter(off)) return;
  f16(off, raw16(sHandleType));
  f16(off + 2, raw16(sHandleUnused));
  f16(off + 4, raw16(sHandleId));
  f16(off + 6, raw16(sHandleUnused));
  mark(off, 8);
}

// A call_site_id and the call site item (an encoded array) it points at.
template <bool C>
void Walker<C>::call_site_id(uint64_t off) {
  if (!enter(off)) return;
  const uint32_t item = f32(off, raw32(sCallSiteOff));
  mark(off, 4);
  RefList& refs = fresh_refs();
  if (ok_ && encoded_array(item, &refs)) follow_refs(refs);
}

// ------------------------------------------------------- uncovered bytes

template <bool C>
void Walker<C>::uncovered() {
  if (!ok_) return;
  quillfold_stream* dist = st(sRunDistance);
  quillfold_stream* len = st(sRunLength);
  if (C) {
    // A run starts at an unvisited non-zero byte and takes every following
    // unvisited byte up to the next visited one; zeros elsewhere are free
    // because the rebuild starts from an all-zero member.
    // Each stretch of unvisited bytes (from the map, a word of it at a
    // time) holds at most one run: from its first non-zero byte (eight
    // bytes at a time) to the stretch's end.
    uint32_t runs = 0;
    uint64_t prev_end = 0, i = 0;
    while (i < size_) {
      // The next unvisited byte (the map's bits past the member are clear).
      for (;;) {
        const uint64_t w = ~visited_[i >> 6] >> (i & 63);
        if (w) {
          i += static_cast<unsigned>(__builtin_ctzll(w));
          break;
        }
        i = (i | 63) + 1;
        if (i >= size_) break;
      }
      if (i >= size_) break;
      // The stretch's end: the next visited byte, or the member's end.
      uint64_t end = i;
      for (;;) {
        const uint64_t w = visited_[end >> 6] >> (end & 63);
        if (w) {
          end += static_cast<unsigned>(__builtin_ctzll(w));
          break;
        }
        end = (end | 63) + 1;
        if (end >= size_) break;
      }
      if (end > size_) end = size_;
      // Its first non-zero byte; zeros cost nothing.
      while (i + 8 <= end) {
        uint64_t b8;
        memcpy(&b8, bytes_ + i, 8);
        if (b8) break;
        i += 8;
      }
      while (i < end && bytes_[i] == 0) ++i;
      if (i == end) continue;
      code32(sRunDistance, uint32_t(i - prev_end));
      code32(sRunLength, uint32_t(end - i));
      put(direct_, bytes_ + i, end - i);
      ++runs;
      prev_end = end;
      i = end;
    }
    code32(sRunCount, runs);
    return;
  }
  uint32_t runs = code32(sRunCount, 0);
  uint64_t prev_end = 0;
  for (uint32_t r = 0; r < runs && ok_; ++r) {
    uint64_t at = prev_end + code_raw<uint32_t>(sRunDistance, 0);
    uint32_t n = code_raw<uint32_t>(sRunLength, 0);
    if (!check(at, n)) return;
    get(direct_, bytes_ + at, n);
    prev_end = at + n;
  }
  (void)dist;
  (void)len;
}

// ------------------------------------------------------------- the walk

template <bool C>
void Walker<C>::run() {
  if (!ok_ || !header()) return;
  // The id tables lie in the member (header() checked each, and the run
  // stops at its first failure): an item at an index below its table's
  // size is read without a bound, as the id walkers write it.
  for (uint32_t i = 0; i < strings_.size && ok_; ++i)
    if (string_id(i)) string_data(qfbytes::load_le32(bytes_ + strings_.off + 4ull * i));
  for (uint32_t i = 0; i < types_.size && ok_; ++i)
    if (type_id(i)) follow_string(qfbytes::load_le32(bytes_ + types_.off + 4ull * i));
  // Most of these items are met here first: their walks are called
  // without the inline test for one met before (the walk's own test).
  for (uint32_t i = 0; i < protos_.size && ok_; ++i) follow_proto_walk(i);
  for (uint32_t i = 0; i < fields_.size && ok_; ++i) follow_field_walk(i);
  for (uint32_t i = 0; i < methods_.size && ok_; ++i) follow_method_walk(i);
  for (uint32_t i = 0; i < classes_.size && ok_; ++i) {
    if (!class_def(i)) continue;
    const uint8_t* def = bytes_ + classes_.off + 32ull * i;
    follow_type(qfbytes::load_le32(def));
    if (uint32_t super = qfbytes::load_le32(def + 8); super != kNoIndex) follow_type(super);
    if (uint32_t itf = qfbytes::load_le32(def + 12)) follow_type_list(itf);
    if (uint32_t src = qfbytes::load_le32(def + 16); src != kNoIndex) follow_string(src);
    if (uint32_t dir = qfbytes::load_le32(def + 20); dir && annotations_directory(dir)) {
      // The directory's sizes and entries lie in the member: its walk
      // checked the sixteen bytes of sizes and the entries' count. The
      // sizes are taken before anything else is walked, so that an item
      // rebuilt over them cannot move the entries past what was checked.
      const uint8_t* d = bytes_ + dir;
      const uint32_t cls = qfbytes::load_le32(d);
      const uint32_t n[3] = {qfbytes::load_le32(d + 4), qfbytes::load_le32(d + 8),
                             qfbytes::load_le32(d + 12)};
      // Sets shared by several entries are passed over here, as enter() would.
      auto follow_set = [this](uint32_t set) {
        if (!visited_item(set)) follow_annotation_set(set);
      };
      if (cls) follow_set(cls);
      const uint8_t* entry = d + 16;
      for (int l = 0; l < 3; ++l) {
        for (uint32_t k = 0; k < n[l] && ok_; ++k, entry += 8) {
          uint32_t target = qfbytes::load_le32(entry + 4);
          if (l == 0) {
            follow_field(qfbytes::load_le32(entry));
            follow_set(target);
          } else {
            follow_method(qfbytes::load_le32(entry));
            if (l == 1) {
              follow_set(target);
            } else if (annotation_set_ref_list(target)) {
              uint32_t m = rd32(target);
              for (uint32_t e = 0; e < m && ok_; ++e)
                if (uint32_t set = rd32(uint64_t(target) + 4 + 4ull * e)) follow_set(set);
            }
          }
        }
      }
    }
    if (uint32_t data = qfbytes::load_le32(def + 24)) {
      ClassData& cd = class_scratch_;  // class data never nests: one serves the run
      cd.fields.clear();
      cd.methods.clear();
      if (class_data(data, &cd)) {
        for (uint32_t f : cd.fields) follow_field(f);
        for (const auto& m : cd.methods) {
          follow_method(m.first);
          if (m.second && !visited_item(m.second) && code_item(m.second))
            if (uint32_t dbg = rd32(uint64_t(m.second) + 8)) debug_info(dbg);
        }
      }
    }
    if (uint32_t sv = qfbytes::load_le32(def + 28)) {
      RefList& refs = fresh_refs();
      if (encoded_array(sv, &refs)) follow_refs(refs);
    }
  }
  if (!ok_) return;
  // Archives of version 2 and older carry the map as uncovered bytes.
  if (C || ctx_->version > 2) {
    if (map_list(map_off_)) {
      uint32_t n = rd32(map_off_);
      for (uint32_t i = 0; i < n && ok_; ++i) map_item(uint64_t(map_off_) + 4 + 12ull * i);
      extension_sections();
    }
  }
  uncovered();
}


template class Walker<true>;
template class Walker<false>;

}  // namespace qfdex
