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
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "quillfold/dex/compat.h"
#include "quillfold/dex/formats.h"
#include "quillfold/dex/quillfold_dex.h"

namespace qfdex {
namespace {

constexpr uint32_t kHeaderSize = 0x70;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr unsigned kDexStreams = 81;
constexpr unsigned kEncoders = 12;
constexpr int kMaxDepth = 64;

// DEX stream numbers (archive slot = first DEX slot + k).
enum S : unsigned {
  sStringDataOff = 0, sTypeDescriptor = 1, sProtoReturn = 2, sProtoParams = 3, sProtoShorty = 4,
  sFieldClass = 5, sFieldType = 6, sFieldName = 7, sMethodClass = 8, sMethodProto = 9,
  sMethodName = 10, sClassIdx = 11, sClassAccess = 12, sClassSuper = 13, sClassInterfaces = 14,
  sClassSource = 15, sClassAnnotations = 16, sClassData = 17, sClassStatic = 18,
  sStringBytes = 19, sTypeListSize = 20, sTypeListEntry = 21, sClassDataIndex = 22,
  sCodeOff = 23, sStaticFieldFlags = 24, sInstanceFieldFlags = 25, sDirectFlags = 26,
  sVirtualFlags = 27, sCodeCounts = 28, sTriesSize = 31, sDebugOff = 32, sTryStart = 33,
  sTryCount = 34, sTryHandler = 35, sHandlerCount = 36, sHandlerSize = 37, sHandlerType = 38,
  sHandlerAddr = 39, sCatchAll = 40, sLineStart = 41, sParamCount = 42, sParamNames = 43,
  sDebugBytes = 44, sDirClassAnn = 45, sDirSizes = 46, sFieldAnnIdx = 47, sFieldAnnOff = 48,
  sMethodAnnIdx = 49, sMethodAnnOff = 50, sParamAnnIdx = 51, sParamAnnOff = 52, sRefList = 53,
  sSetSize = 54, sSetEntry = 55, sVisibility = 56, sAnnType = 57, sAnnSize = 58, sAnnName = 59,
  sValueType = 60, sValueArg = 61, sValueData = 62, sArraySize = 63, sPayloadIdent = 64,
  sPayloadSize = 65, sPackedFirstKey = 66, sSparseKeys = 67, sFillIdent = 68, sFillWidth = 69,
  sFillSize = 70, sFillData = 71, sSwitchTargets = 72, sRunCount = 73, sRunDistance = 74,
  sRunLength = 75, sMapSize = 76, sMapType = 77, sMapUnused = 78, sMapItemSize = 79,
  sMapOffset = 80,
};

// Delta encoders of a run.
enum E : unsigned {
  eTypeDescriptor = 0, eProtoReturn = 1, eProtoParams = 2, eMethodClass = 3, eClassIdx = 4,
  eCatchAll = 5, ePackedTargets = 6, eSparseTargets = 7, eTryStart = 8, eLineStart = 9,
  eFieldAnn = 10, eSetEntry = 11,
};

// Header field offsets.
enum H : uint32_t {
  hEndianTag = 0x28, hHeaderSize = 0x24, hLinkSize = 0x2C, hMapOff = 0x34, hStringIds = 0x38,
  hTypeIds = 0x40, hProtoIds = 0x48, hFieldIds = 0x50, hMethodIds = 0x58, hClassDefs = 0x60,
  hData = 0x68,
};

// Encoded value types.
enum V : uint32_t {
  vByte = 0x00, vShort = 0x02, vChar = 0x03, vInt = 0x04, vLong = 0x06, vFloat = 0x10,
  vDouble = 0x11, vMethodType = 0x15, vMethodHandle = 0x16, vString = 0x17, vType = 0x18,
  vField = 0x19, vMethod = 0x1A, vEnum = 0x1B, vArray = 0x1C, vAnnotation = 0x1D, vNull = 0x1E,
  vBoolean = 0x1F,
};

enum RefKind : uint8_t { rString, rType, rField, rMethod };
struct Ref {
  RefKind kind;
  uint32_t index;
};

inline uint32_t align4(uint32_t v) { return (v + 3u) & ~3u; }

inline unsigned uleb_encode(uint32_t v, uint8_t* out) {
  unsigned n = 0;
  while (v >= 0x80) out[n++] = static_cast<uint8_t>(v | 0x80), v >>= 7;
  out[n++] = static_cast<uint8_t>(v);
  return n;
}
inline unsigned sleb_encode(int32_t v, uint8_t* out) {
  unsigned n = 0;
  for (;;) {
    uint8_t b = v & 0x7F;
    v >>= 7;  // arithmetic
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
      out[n++] = b;
      return n;
    }
    out[n++] = b | 0x80;
  }
}

// One code item's walk, shared by both directions.
struct Switch {
  uint32_t position;  // code units from the method's first unit
  uint32_t target;
};

template <bool C>
class Walker {
 public:
  Walker(quillfold_driver_context* ctx, quillfold_stream* const* streams)
      : ctx_(ctx), bytes_(ctx->file->bytes), size_(ctx->file->size) {
    visited_.assign((uint64_t(size_) + 63) / 64, 0);
    for (unsigned k = 0; k < kDexStreams; ++k) s_[k] = streams[k];
    direct_ = quillfold_context_stream(ctx, QUILLFOLD_DIRECT_STREAM);
    for (unsigned e = 0; e < kEncoders; ++e) create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &enc_[e]);
    if (!direct_) ok_ = false;
  }

  void run();

 private:
  // ------------------------------------------------------------ failures
  void fail(quillfold_result code) {
    if (ok_) quillfold_driver_fail(ctx_, code);
    ok_ = false;
  }
  // A value that would not rebuild identically (compress) or that does not
  // fit the member (decompress).
  void refuse() { fail(C ? QUILLFOLD_E_UNSUPPORTED : QUILLFOLD_E_PARSE); }

  // --------------------------------------------------------- member side
  bool inside(uint64_t off, uint64_t len) const { return off <= size_ && len <= size_ - off; }
  bool check(uint64_t off, uint64_t len) {
    if (inside(off, len)) return true;
    fail(QUILLFOLD_E_OUT_OF_BOUNDS);
    return false;
  }
  uint8_t rd8(uint64_t off) { return check(off, 1) ? bytes_[off] : 0; }
  uint16_t rd16(uint64_t off) {
    if (!check(off, 2)) return 0;
    return static_cast<uint16_t>(bytes_[off] | bytes_[off + 1] << 8);
  }
  uint32_t rd32(uint64_t off) {
    if (!check(off, 4)) return 0;
    const uint8_t* p = bytes_ + off;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  }
  void wr(uint64_t off, const void* data, uint64_t len) {
    if (len && check(off, len)) memcpy(bytes_ + off, data, len);
  }
  void wr8(uint64_t off, uint8_t v) { wr(off, &v, 1); }
  void wr16(uint64_t off, uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    wr(off, b, 2);
  }
  void wr32(uint64_t off, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    wr(off, b, 4);
  }
  // Compress: the LEB128 at pos, which must be in its shortest form (the
  // rebuild writes the shortest form). pos moves past it.
  uint32_t rd_uleb(uint64_t& pos) {
    uint32_t v = 0;
    unsigned n = 0;
    uint8_t b = 0;
    for (;;) {
      if (!check(pos + n, 1)) return 0;
      b = bytes_[pos + n];
      v |= uint32_t(b & 0x7F) << (7 * n);
      ++n;
      if (!(b & 0x80) || n == 5) break;
    }
    // Shortest form: no zero final byte after the first, and a fifth byte
    // that ends the value within 32 bits.
    if ((n > 1 && b == 0) || (n == 5 && b > 0x0F)) refuse();
    pos += n;
    return v;
  }
  int32_t rd_sleb(uint64_t& pos) {
    uint32_t v = 0;
    unsigned n = 0, shift = 0;
    uint8_t b = 0;
    do {
      if (!check(pos + n, 1)) return 0;
      b = bytes_[pos + n++];
      if (shift < 32) v |= uint32_t(b & 0x7F) << shift;
      shift += 7;
    } while ((b & 0x80) && n < 5);
    if (shift < 32 && (b & 0x40)) v |= ~0u << shift;
    int32_t s = static_cast<int32_t>(v);
    uint8_t again[5];
    if (sleb_encode(s, again) != n || memcmp(again, bytes_ + pos, n) != 0) refuse();
    pos += n;
    return s;
  }
  void wr_uleb(uint64_t& pos, uint32_t v) {
    uint8_t b[5];
    unsigned n = uleb_encode(v, b);
    wr(pos, b, n);
    pos += n;
  }
  void wr_sleb(uint64_t& pos, int32_t v) {
    uint8_t b[5];
    unsigned n = sleb_encode(v, b);
    wr(pos, b, n);
    pos += n;
  }

  // --------------------------------------------------------- stream side
  quillfold_stream* st(unsigned k) { return s_[k]; }
  void put(quillfold_stream* s, const void* p, uint64_t n) {
    if (quillfold_stream_add(s, p, static_cast<int64_t>(n)) != 0) fail(QUILLFOLD_E_OVERFLOW);
  }
  void get(quillfold_stream* s, void* p, uint64_t n) {
    if (n == 0) return;
    if (n > UINT32_MAX || quillfold_stream_consume(s, p, static_cast<uint32_t>(n)) != 0) {
      memset(p, 0, n);
      fail(QUILLFOLD_E_PARSE);
    }
  }
  template <class T>
  T code_raw(unsigned k, T v) {
    uint8_t b[sizeof(T)];
    if (C) {
      for (unsigned i = 0; i < sizeof(T); ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
      put(st(k), b, sizeof(T));
      return v;
    }
    get(st(k), b, sizeof(T));
    uint64_t r = 0;
    for (unsigned i = sizeof(T); i-- > 0;) r = r << 8 | b[i];
    return static_cast<T>(r);
  }
  uint32_t code8(unsigned k, uint32_t v) { return code_raw<uint8_t>(k, uint8_t(v)); }
  uint32_t code16(unsigned k, uint32_t v) { return code_raw<uint16_t>(k, uint16_t(v)); }
  uint32_t code32(unsigned k, uint32_t v) { return code_raw<uint32_t>(k, v); }
  uint32_t code_uleb(unsigned k, uint32_t v) {
    if (C) {
      stream_add_uleb128(st(k), v);
      return v;
    }
    return stream_consume_uleb128(st(k));
  }
  uint32_t code_delta(unsigned k, unsigned e, uint32_t v) {
    if (C) {
      uint8_t out[8];
      delta_encode(out, &enc_[e], v);
      uint64_t word = 0;
      for (int i = 7; i >= 0; --i) word = word << 8 | out[i];
      put(st(k), out, get_delta_byte_size(&enc_[e], word));
      return v;
    }
    return static_cast<uint32_t>(quillfold_stream_delta_decode(st(k), &enc_[e]));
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
    int64_t code = stream_consume_sleb128(st(k));
    if (code == 0) return 0;
    if (code == 2147483647) code = static_cast<int64_t>(code_raw<uint64_t>(k, 0));
    int64_t d = code > 0 ? code - 1 : code;
    prev = prev + uint64_t(d);
    return static_cast<uint32_t>(prev);
  }

  // ---------------------------------------------------- fields (both ways)
  template <class F>
  uint32_t f8(uint64_t off, F code) {
    uint32_t v = code(C ? rd8(off) : 0u);
    if (!C) wr8(off, uint8_t(v));
    return v & 0xFF;
  }
  template <class F>
  uint32_t f16(uint64_t off, F code) {
    uint32_t v = code(C ? rd16(off) : 0u);
    if (!C) wr16(off, uint16_t(v));
    return v & 0xFFFF;
  }
  template <class F>
  uint32_t f32(uint64_t off, F code) {
    uint32_t v = code(C ? rd32(off) : 0u);
    if (!C) wr32(off, v);
    return v;
  }
  template <class F>
  uint32_t fuleb(uint64_t& pos, F code) {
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
    fail(QUILLFOLD_E_OUT_OF_BOUNDS);
    return false;
  }

  // ---------------------------------------------------------- visited map
  bool seen(uint64_t off) const {
    return off >= size_ || (visited_[off >> 6] >> (off & 63) & 1);
  }
  void mark(uint64_t off, uint64_t len) {
    if (!inside(off, len) || len == 0) return;
    uint64_t end = off + len;
    while (off < end) {
      uint64_t w = off >> 6, bit = off & 63;
      uint64_t n = end - off < 64 - bit ? end - off : 64 - bit;
      uint64_t m = n == 64 ? ~0ull : ((1ull << n) - 1) << bit;
      visited_[w] |= m;
      off += n;
    }
  }
  // The visited test at an item's first byte; an offset outside the member
  // fails the run.
  bool enter(uint64_t off) {
    if (!ok_) return false;
    if (off >= size_) {
      fail(QUILLFOLD_E_OUT_OF_BOUNDS);
      return false;
    }
    return !seen(off);
  }

  // --------------------------------------------------------------- items
  bool header();
  void follow_string(uint32_t idx);
  void follow_type(uint32_t idx);
  void follow_proto(uint32_t idx);
  void follow_field(uint32_t idx);
  void follow_method(uint32_t idx);
  void follow_refs(const std::vector<Ref>& refs);
  bool string_id(uint32_t idx);
  void string_data(uint32_t off);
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
  bool code_item(uint32_t off);
  bool debug_info(uint32_t off);
  bool encoded_array(uint32_t off, std::vector<Ref>* refs);
  void value(uint64_t& pos, int depth, std::vector<Ref>* refs);
  void annotation(uint64_t& pos, int depth, std::vector<Ref>* refs);
  bool annotations_directory(uint32_t off);
  void follow_annotation_set(uint32_t off);
  bool annotation_set(uint32_t off);
  bool annotation_set_ref_list(uint32_t off);
  bool annotation_item(uint32_t off, std::vector<Ref>* refs);
  bool map_list(uint32_t off);
  void map_item(uint64_t off);
  void uncovered();
  void instructions(uint64_t code, uint64_t& largest, uint32_t& units, uint32_t& bound);

  quillfold_driver_context* ctx_;
  uint8_t* bytes_;
  uint32_t size_;
  std::vector<uint64_t> visited_;
  quillfold_stream* s_[kDexStreams];
  quillfold_stream* direct_;
  quillfold_delta_encoder enc_[kEncoders];
  bool ok_ = true;

  // Item ends: offsets just past the last item of each kind coded so far.
  uint32_t end_string_ = 0, end_class_ = 0, end_code_ = 0, end_debug_ = 0;
  // Running count of bytecode bytes handed to the instruction coding; the
  // kernel passes it through and never reads it.
  uint64_t position_ = 0;
  uint32_t run_method_ = 0, run_field_ = 0;

  struct Table {
    uint32_t size, off;
  };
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
  std::vector<uint8_t> scratch_;
};

// --------------------------------------------------------------- header

template <bool C>
bool Walker<C>::header() {
  if (size_ < kHeaderSize) {
    fail(QUILLFOLD_E_PARSE);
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
    fail(QUILLFOLD_E_PARSE);
    return false;
  }
  if (rd32(hEndianTag) != 0x12345678u || rd32(hHeaderSize) != kHeaderSize) {
    fail(QUILLFOLD_E_PARSE);
    return false;
  }
  map_off_ = rd32(hMapOff);
  if (map_off_ == 0) {
    fail(QUILLFOLD_E_DEX_NO_MAP);
    return false;
  }
  auto table = [&](uint32_t at, uint64_t width, Table* t) {
    t->size = rd32(at);
    t->off = rd32(at + 4);
    if (t->off > size_ || uint64_t(t->size) * width > size_ - t->off) fail(QUILLFOLD_E_OUT_OF_BOUNDS);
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
    fail(QUILLFOLD_E_OUT_OF_BOUNDS);
    return false;
  }
  // Type and proto indexes travel in 16 bits.
  if (types_.size > 65536 || protos_.size > 65536) {
    fail(QUILLFOLD_E_DEX_SYMBOLS);
    return false;
  }
  return true;
}

// --------------------------------------------------------------- id items

template <bool C>
void Walker<C>::follow_string(uint32_t idx) {
  if (!ok_) return;
  if (idx >= strings_.size) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
  if (string_id(idx)) string_data(rd32(strings_.off + 4ull * idx));
}

template <bool C>
bool Walker<C>::string_id(uint32_t idx) {
  uint64_t off = strings_.off + 4ull * idx;
  if (!enter(off)) return false;
  // ULEB of the offset past the end of the last string data (wrapping).
  if (C) {
    code_uleb(sStringDataOff, rd32(off) - end_string_);
  } else {
    wr32(off, code_uleb(sStringDataOff, 0) + end_string_);
  }
  mark(off, 4);
  return ok_;
}

// MUTF-8 units of the text at p: a byte below 0x80 stands alone, 110xxxxx
// takes one more byte, 1110xxxx two more, anything else stands alone; each
// sequence is one unit. The first zero byte ends the text whatever the
// sequence state, so a zero is never swallowed as a continuation byte.
// Returns the units; *length receives the bytes before the zero, or the
// scan stops at `limit` without a zero (*length = limit, *terminated = 0).
uint32_t mutf8_units(const uint8_t* p, uint64_t limit, uint64_t* length, bool* terminated) {
  uint32_t units = 0;
  unsigned more = 0;
  uint64_t i = 0;
  for (; i < limit; ++i) {
    uint8_t b = p[i];
    if (b == 0) break;
    if (more) {
      --more;
      continue;
    }
    ++units;
    if ((b & 0xE0) == 0xC0)
      more = 1;
    else if ((b & 0xF0) == 0xE0)
      more = 2;
  }
  *length = i;
  *terminated = i < limit;
  return units;
}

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
    if (!terminated) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
    if (units != stored) return refuse();
    put(st(sStringBytes), bytes_ + pos, length + 1);
  } else {
    // The text and its zero, read into scratch; its unit count is the
    // utf16_size written in front of it.
    scratch_.clear();
    quillfold_stream* s = st(sStringBytes);
    for (;;) {
      // Up to the zero within the head page at once, then page by page.
      if (s->count == 0) return fail(QUILLFOLD_E_PARSE);
      const uint8_t* p = s->head->data + s->read_offset;
      uint32_t avail = std::min<uint32_t>(s->count, QUILLFOLD_PAGE_SIZE - s->read_offset);
      const uint8_t* z = static_cast<const uint8_t*>(memchr(p, 0, avail));
      uint32_t take = z ? uint32_t(z - p) + 1 : avail;
      scratch_.insert(scratch_.end(), p, p + take);
      quillfold_stream_skip(s, take);
      if (z) break;
      if (scratch_.size() > size_) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
    }
    uint32_t units = mutf8_units(scratch_.data(), scratch_.size(), &length, &terminated);
    wr_uleb(pos, units);
    wr(pos, scratch_.data(), scratch_.size());
  }
  pos += length + 1;
  mark(off, pos - off);
  end_string_ = static_cast<uint32_t>(pos);
}

template <bool C>
void Walker<C>::follow_type(uint32_t idx) {
  if (!ok_) return;
  if (idx >= types_.size) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
  if (type_id(idx)) follow_string(rd32(types_.off + 4ull * idx));
}

template <bool C>
bool Walker<C>::type_id(uint32_t idx) {
  uint64_t off = types_.off + 4ull * idx;
  if (!enter(off)) return false;
  f32(off, delta(sTypeDescriptor, eTypeDescriptor));
  mark(off, 4);
  return ok_;
}

template <bool C>
void Walker<C>::follow_proto(uint32_t idx) {
  if (!ok_) return;
  if (idx >= protos_.size) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
  if (!proto_id(idx)) return;
  uint64_t off = protos_.off + 12ull * idx;
  follow_string(rd32(off));
  follow_type(rd32(off + 4));
  if (uint32_t params = rd32(off + 8)) follow_type_list(params);
}

template <bool C>
bool Walker<C>::proto_id(uint32_t idx) {
  uint64_t off = protos_.off + 12ull * idx;
  if (!enter(off)) return false;
  // Return type, then parameters, then shorty.
  f32(off + 4, delta(sProtoReturn, eProtoReturn));
  f32(off + 8, [this](uint32_t v) { return code_change(sProtoParams, eProtoParams, v); });
  f32(off, raw32(sProtoShorty));
  mark(off, 12);
  return ok_;
}

template <bool C>
void Walker<C>::follow_field(uint32_t idx) {
  if (!ok_) return;
  if (idx >= fields_.size) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
  if (!field_id(idx)) return;
  uint64_t off = fields_.off + 8ull * idx;
  follow_type(rd16(off));
  follow_type(rd16(off + 2));
  follow_string(rd32(off + 4));
}

template <bool C>
bool Walker<C>::field_id(uint32_t idx) {
  uint64_t off = fields_.off + 8ull * idx;
  if (!enter(off)) return false;
  f16(off, raw16(sFieldClass));
  f16(off + 2, raw16(sFieldType));
  f32(off + 4, raw32(sFieldName));
  mark(off, 8);
  return ok_;
}

template <bool C>
void Walker<C>::follow_method(uint32_t idx) {
  if (!ok_) return;
  if (idx >= methods_.size) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
  if (!method_id(idx)) return;
  uint64_t off = methods_.off + 8ull * idx;
  follow_type(rd16(off));
  follow_proto(rd16(off + 2));
  follow_string(rd32(off + 4));
}

template <bool C>
bool Walker<C>::method_id(uint32_t idx) {
  uint64_t off = methods_.off + 8ull * idx;
  if (!enter(off)) return false;
  f16(off, delta(sMethodClass, eMethodClass));
  f16(off + 2, raw16(sMethodProto));
  f32(off + 4, raw32(sMethodName));
  mark(off, 8);
  return ok_;
}

template <bool C>
void Walker<C>::follow_refs(const std::vector<Ref>& refs) {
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

template <bool C>
bool Walker<C>::class_def(uint32_t idx) {
  uint64_t off = classes_.off + 32ull * idx;
  if (!enter(off)) return false;
  f32(off, delta(sClassIdx, eClassIdx));
  f32(off + 4, raw32(sClassAccess));
  f32(off + 8, raw32(sClassSuper));
  f32(off + 12, raw32(sClassInterfaces));
  f32(off + 16, raw32(sClassSource));
  f32(off + 20, raw32(sClassAnnotations));
  // class_data_off relative to the end of the last class data, also when 0.
  f32(off + 24, [this](uint32_t v) { return code32(sClassData, v - end_class_) + end_class_; });
  f32(off + 28, raw32(sClassStatic));
  mark(off, 32);
  return ok_;
}

template <bool C>
bool Walker<C>::type_list(uint32_t off) {
  if (!enter(off)) return false;
  uint32_t n = f32(off, raw32(sTypeListSize));
  if (!fits(uint64_t(off) + 4, n, 2)) return false;
  for (uint32_t i = 0; i < n && ok_; ++i) f16(off + 4 + 2ull * i, raw16(sTypeListEntry));
  // The two alignment bytes of an odd-sized list are not part of it.
  mark(off, 4 + 2ull * n);
  return ok_;
}

template <bool C>
void Walker<C>::follow_type_list(uint32_t off) {
  if (!type_list(off)) return;
  uint32_t n = rd32(off);
  for (uint32_t i = 0; i < n && ok_; ++i) follow_type(rd16(off + 4 + 2ull * i));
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
  struct Field {
    uint32_t index, flags;
  };
  std::vector<Field> lists[2];  // [0] static, [1] instance
  if (C) {
    for (int l = 0; l < 2 && ok_; ++l) {
      uint32_t prev = 0;
      lists[l].resize(n[l]);
      for (uint32_t i = 0; i < n[l] && ok_; ++i) {
        uint32_t diff = rd_uleb(pos);
        lists[l][i].index = prev = (i == 0 ? diff : prev + diff);
        lists[l][i].flags = rd_uleb(pos);
      }
    }
  }
  const unsigned flag_stream[2] = {sStaticFieldFlags, sInstanceFieldFlags};
  for (int l : {1, 0}) {
    if (!C) lists[l].resize(n[l]);
    for (uint32_t i = 0; i < n[l] && ok_; ++i) {
      Field& f = lists[l][i];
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
  out->fields.reserve(uint64_t(n[0]) + n[1]);
  for (int l = 0; l < 2; ++l)
    for (const Field& f : lists[l]) out->fields.push_back(f.index);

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
        return refuse(), false;  // native or abstract with code
      }
      if (!C) {
        wr_uleb(pos, i == 0 ? index : index - prev);
        wr_uleb(pos, flags);
        wr_uleb(pos, code_off);
      }
      prev = index;
      out->methods.emplace_back(index, code_off);
      if (has_code && code_off != 0 && code_item(code_off)) {
        if (uint32_t dbg = rd32(uint64_t(code_off) + 8)) debug_info(dbg);
      }
    }
  }
  if (!ok_) return false;
  if (pos > UINT32_MAX) return fail(QUILLFOLD_E_OUT_OF_BOUNDS), false;
  end_class_ = static_cast<uint32_t>(pos);
  mark(off, pos - off);
  return ok_;
}

// ------------------------------------------------------------ code items

template <bool C>
bool Walker<C>::code_item(uint32_t off) {
  if (!enter(off)) return false;
  uint16_t regs = 0, ins = 0, outs = 0, tries = 0;
  uint32_t dbg = 0, insns = 0;
  if (C) {
    if (!check(off, 16)) return false;
    regs = rd16(off);
    ins = rd16(off + 2);
    outs = rd16(off + 4);
    tries = rd16(off + 6);
    dbg = rd32(off + 8);
    insns = rd32(off + 12);
    if (!fits(uint64_t(off) + 16, insns, 2)) return false;
  }
  tries = uint16_t(code_uleb(sTriesSize, tries));
  dbg = end_debug_ - code32(sDebugOff, end_debug_ - dbg);

  // Reused between code items: one allocation per run, not per method.
  std::vector<Try>& try_items = tries_;
  std::vector<Handler>& handlers = handlers_;
  std::vector<std::pair<uint32_t, uint32_t>>& pairs = pairs_;
  try_items.assign(tries, Try{});
  handlers.clear();
  pairs.clear();
  uint64_t largest = 0;  // code units
  uint64_t t0 = 0, pos = 0;
  if (C) {
    t0 = uint64_t(off) + 16 + 2ull * insns;
    if (tries && (insns & 1)) {
      if (rd16(t0) != 0) return refuse(), false;  // padding is not stored
      t0 += 2;
    }
    if (tries && !fits(t0, tries, 8)) return false;
  } else if (!fits(uint64_t(off) + 16, tries, 8)) {
    return false;
  }
  for (uint32_t i = 0; i < tries && ok_; ++i) {
    Try& t = try_items[i];
    if (C) {
      t.start = rd32(t0 + 8ull * i);
      t.count = rd16(t0 + 8ull * i + 4);
      t.handler = rd16(t0 + 8ull * i + 6);
    }
    t.start = code_delta(sTryStart, eTryStart, t.start);
    t.count = uint16_t(code_uleb(sTryCount, t.count));
    t.handler = uint16_t(code16(sTryHandler, t.handler));
  }
  if (tries) {
    pos = t0 + 8ull * tries;
    uint32_t count = code32(sHandlerCount, C ? rd_uleb(pos) : 0);
    if (!fits(C ? pos : uint64_t(off) + 16, count, 1)) return false;
    handlers.resize(count);
    for (uint32_t h = 0; h < count && ok_; ++h) {
      Handler& hd = handlers[h];
      hd.size = int32_t(code32(sHandlerSize, uint32_t(C ? rd_sleb(pos) : 0)));
      uint64_t n = hd.size < 0 ? uint64_t(-int64_t(hd.size)) : uint64_t(hd.size);
      if (!fits(C ? pos : uint64_t(off) + 16, pairs.size() + n, 2)) return false;
      hd.first = static_cast<uint32_t>(pairs.size());
      hd.pairs = static_cast<uint32_t>(n);
      for (uint64_t k = 0; k < n && ok_; ++k) {
        uint32_t type = code32(sHandlerType, C ? rd_uleb(pos) : 0);
        uint32_t addr = code32(sHandlerAddr, C ? rd_uleb(pos) : 0);
        pairs.emplace_back(type, addr);
        if (addr > largest) largest = addr;
      }
      if (hd.size <= 0) {
        hd.catch_all = code_delta(sCatchAll, eCatchAll, C ? rd_uleb(pos) : 0);
        if (hd.catch_all > largest) largest = hd.catch_all;
      }
    }
  }
  if (!ok_) return false;

  uint32_t units = insns, bound = 0;
  instructions(uint64_t(off) + 16, largest, units, bound);
  if (!ok_) return false;
  position_ += 2ull * units;
  ins = uint16_t(code_uleb(sCodeCounts, ins));
  outs = uint16_t(code_uleb(sCodeCounts, outs));
  regs = uint16_t(code_uleb(sCodeCounts, uint16_t(regs - bound)) + bound);

  if (!C) {
    insns = units;
    wr16(off, regs);
    wr16(off + 2, ins);
    wr16(off + 4, outs);
    wr16(off + 6, tries);
    wr32(off + 8, dbg);
    wr32(off + 12, insns);
    t0 = uint64_t(off) + 16 + 2ull * insns;
    if (tries && (insns & 1)) wr16(t0, 0), t0 += 2;
    for (uint32_t i = 0; i < tries && ok_; ++i) {
      wr32(t0 + 8ull * i, try_items[i].start);
      wr16(t0 + 8ull * i + 4, try_items[i].count);
      wr16(t0 + 8ull * i + 6, try_items[i].handler);
    }
    pos = t0 + 8ull * tries;
    if (tries) {
      wr_uleb(pos, static_cast<uint32_t>(handlers.size()));
      for (const Handler& hd : handlers) {
        if (!ok_) break;
        wr_sleb(pos, hd.size);
        for (uint32_t k = 0; k < hd.pairs; ++k)
          wr_uleb(pos, pairs[hd.first + k].first), wr_uleb(pos, pairs[hd.first + k].second);
        if (hd.size <= 0) wr_uleb(pos, hd.catch_all);
      }
    }
  } else if (!tries) {
    pos = uint64_t(off) + 16 + 2ull * insns;
  }
  if (!ok_) return false;
  if (pos > size_) return fail(QUILLFOLD_E_OUT_OF_BOUNDS), false;
  end_code_ = static_cast<uint32_t>(pos);
  mark(off, pos - off);
  return ok_;
}

// The bytecode from `code` (the first code unit). Compress: `units` is
// insns_size on entry; the walk must end exactly there. Decompress: `units`
// receives the number of code units rebuilt. `bound` receives the register
// bound of the coded instructions.
template <bool C>
void Walker<C>::instructions(uint64_t code, uint64_t& largest, uint32_t& units, uint32_t& bound) {
  if (code > size_) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
  const uint64_t limit = C ? units : (size_ - code) / 2;  // code units available
  switches_.clear();
  uint64_t at = 0;  // position in code units
  bound = 0;
  for (;;) {
    if (!ok_) return;
    if (at >= limit) {
      // Compress: the end rule did not stop before insns_size, so the
      // rebuild would read on into the next method's values.
      return C ? refuse() : fail(QUILLFOLD_E_OUT_OF_BOUNDS);
    }
    const uint64_t here = code + 2 * at;
    const uint64_t left = (limit - at) * 2;  // bytes left for this instruction
    uint64_t ops[8] = {0};
    uint8_t type = 0;
    uint16_t unit = C ? rd16(here) : 0;
    uint64_t size_units = 0;
    if (C) {
      type = unit == 0x0100 ? kPackedSwitchPayload
             : unit == 0x0200 ? kSparseSwitchPayload
             : unit == 0x0300 ? kFillArrayPayload
                              : uint8_t(unit & 0xFF);
      // Opcodes without a type (invoke-polymorphic, invoke-custom, ...).
      const bool payload = unit == 0x0100 || unit == 0x0200 || unit == 0x0300;
      if (!payload && opcode_format(type) == kNone) return refuse();
    } else {
      if (consume_instruction(ctx_, &type, 2 * at, position_, ops) != 0)
        return fail(QUILLFOLD_E_PARSE);
    }
    if (type >= kPackedSwitchPayload && type <= kFillArrayPayload) {
      // Payloads: their fields go to streams of their own; no operands.
      if (C && emit_instruction(ctx_, type, 2 * at, position_, ops) != 0)
        return fail(QUILLFOLD_E_PARSE);
      if (left < 8) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
      if (type == kFillArrayPayload) {
        uint32_t ident = code16(sFillIdent, 0x0300);
        uint32_t width = code16(sFillWidth, C ? rd16(here + 2) : 0);
        uint32_t count = code32(sFillSize, C ? rd32(here + 4) : 0);
        uint64_t data = uint64_t(width) * count;
        data += data & 1;
        if (data > left - 8) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
        if (C) {
          put(st(sFillData), bytes_ + here + 8, data);
        } else {
          wr16(here, uint16_t(ident));
          wr16(here + 2, uint16_t(width));
          wr32(here + 4, count);
          get(st(sFillData), bytes_ + here + 8, data);
        }
        size_units = 4 + data / 2;
      } else {
        const bool packed = type == kPackedSwitchPayload;
        uint8_t ident[2] = {0x80, 0x02};  // ULEB 256
        if (!packed) ident[0] = 0x00;     // the code unit 0x0200 as it lies
        if (C)
          put(st(sPayloadIdent), ident, 2);
        else
          get(st(sPayloadIdent), ident, 2);
        uint32_t count = code16(sPayloadSize, C ? rd16(here + 2) : 0);
        const uint64_t head = packed ? 8 : 4;
        const uint64_t bytes = head + (packed ? 4ull : 8ull) * count;
        if (bytes > left) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
        if (!C) wr16(here, packed ? 0x0100 : 0x0200), wr16(here + 2, uint16_t(count));
        if (packed) {
          f32(here + 4, raw32(sPackedFirstKey));
        } else if (C) {
          put(st(sSparseKeys), bytes_ + here + 4, 4ull * count);
        } else {
          get(st(sSparseKeys), bytes_ + here + 4, 4ull * count);
        }
        // Targets relative to the first switch instruction that branches
        // to this payload (0 when none did so far).
        uint32_t s = 0;
        for (const Switch& sw : switches_)
          if (sw.target == at) {
            s = sw.position;
            break;
          }
        const uint64_t targets = here + (packed ? 8 : 4 + 4ull * count);
        const unsigned e = packed ? ePackedTargets : eSparseTargets;
        for (uint32_t i = 0; i < count && ok_; ++i) {
          uint32_t t = code_delta(sSwitchTargets, e, C ? s + rd32(targets + 4ull * i) : 0);
          if (!C) wr32(targets + 4ull * i, t - s);
          if (t > largest) largest = t;
        }
        size_units = bytes / 2;
      }
    } else {
      const Format f = opcode_format(type);
      if (f == kNone) return fail(QUILLFOLD_E_PARSE);
      const FormatInfo& fi = format_info(f);
      if (fi.units > limit - at) return fail(QUILLFOLD_E_OUT_OF_BOUNDS);
      uint16_t in[5] = {0};
      int branch = -1;
      for (unsigned j = 0; j < fi.operand_count; ++j)
        if (fi.kinds[j] == kBranch) branch = static_cast<int>(j);
      if (C) {
        for (unsigned i = 0; i < fi.units; ++i) in[i] = rd16(here + 2 * i);
        decode_operands(f, in, ops);
        // Branch offsets travel as absolute targets.
        if (branch >= 0) ops[branch] = uint32_t(at + ops[branch]);
        if (emit_instruction(ctx_, type, 2 * at, position_, ops) != 0)
          return fail(QUILLFOLD_E_PARSE);
      }
      uint32_t target = branch >= 0 ? uint32_t(ops[branch]) : 0;
      if (branch >= 0) {
        if (target > largest) largest = target;
        ops[branch] = uint32_t(target - at);
      }
      // What the rebuild writes; compressing, it must be what is there
      // (unused bits zero, absent call registers zero).
      uint16_t out[5] = {0};
      out[0] = type;
      encode_operands(f, ops, out);
      if (C) {
        for (unsigned i = 0; i < fi.units; ++i)
          if (in[i] != out[i]) return refuse();
      } else {
        for (unsigned i = 0; i < fi.units; ++i) wr16(here + 2 * i, out[i]);
      }
      if (type == 0x2B || type == 0x2C) switches_.push_back({uint32_t(at), target});
      // Register bound, from the operands as coded (absent call registers
      // already zeroed by the call transform).
      uint64_t b = 0;
      if (f == k3rc) {
        b = ops[2] + ops[0];
      } else if (f == k35c) {
        if (ops[0] != 0)
          for (unsigned j = 2; j < 7; ++j) b = ops[j] + 1 > b ? ops[j] + 1 : b;
      } else {
        for (unsigned j = 0; j < fi.operand_count; ++j)
          if (fi.kinds[j] == kRegister && ops[j] + 1 > b) b = ops[j] + 1;
      }
      if (b > bound) bound = static_cast<uint32_t>(b);
      size_units = fi.units;
    }
    const uint64_t next = at + size_units;
    if (is_terminal(type) && largest < next) {
      if (C && next != units) return refuse();  // unreachable trailing code
      units = static_cast<uint32_t>(next);
      return;
    }
    at = next;
  }
}

// ------------------------------------------------------------ debug info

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
      if (name < 0 || name > int64_t(UINT32_MAX)) return fail(QUILLFOLD_E_PARSE), false;
      wr_uleb(pos, uint32_t(name));
    }
  }
  // The state machine, verbatim through end_sequence; LEB128 operands are
  // copied byte for byte (at most five bytes each).
  static const uint8_t kLebOperands[10] = {0, 1, 1, 3, 4, 1, 1, 0, 0, 1};
  const uint64_t start = pos;
  quillfold_stream* s = st(sDebugBytes);
  auto byte = [&](uint8_t* b) {
    if (C) {
      *b = rd8(pos);
    } else {
      if (quillfold_stream_consume(s, b, 1) != 0) *b = 0, fail(QUILLFOLD_E_PARSE);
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
  if (!ok_) return false;
  if (C) put(s, bytes_ + start, pos - start);
  end_debug_ = static_cast<uint32_t>(pos);
  mark(off, pos - off);
  return ok_;
}

// ------------------------------------------------- values and annotations

template <bool C>
void Walker<C>::value(uint64_t& pos, int depth, std::vector<Ref>* refs) {
  if (!ok_) return;
  if (depth > kMaxDepth) return refuse();
  uint8_t head = C ? rd8(pos) : 0;
  uint32_t type = code32(sValueType, head & 0x1F);
  uint32_t arg = head >> 5;
  if (!C && type > 0x1F) return fail(QUILLFOLD_E_PARSE);
  switch (type) {
    case vByte: case vShort: case vChar: case vInt: case vLong: case vFloat: case vDouble:
    case vString: case vType: case vField: case vMethod: case vEnum: {
      arg = code8(sValueArg, arg);
      if (arg > 7) return fail(QUILLFOLD_E_PARSE);
      if (!C) wr8(pos, uint8_t(arg << 5 | type));
      ++pos;
      const unsigned n = arg + 1;
      if (!check(pos, n)) return;
      uint64_t v = 0;
      uint8_t b[8] = {0};
      if (C) {
        for (unsigned i = n; i-- > 0;) v = v << 8 | bytes_[pos + i];
        const bool sign = type == vByte || type == vShort || type == vInt || type == vLong;
        if (sign && n < 8) {
          uint64_t m = 1ull << (8 * n - 1);
          v = (v ^ m) - m;
        }
        for (unsigned i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
        put(st(sValueData), b, (arg + 2) & ~1u);
      } else {
        get(st(sValueData), b, (arg + 2) & ~1u);
        wr(pos, b, n);
        for (unsigned i = n; i-- > 0;) v = v << 8 | b[i];
      }
      pos += n;
      RefKind k = type == vString ? rString : type == vType ? rType
                : type == vMethod ? rMethod : rField;
      if (type >= vString && type <= vEnum) refs->push_back({k, uint32_t(v)});
      return;
    }
    case vArray: case vAnnotation: case vNull:
      if (C && arg != 0) return refuse();
      if (!C) wr8(pos, uint8_t(type));
      ++pos;
      if (type == vArray) {
        uint32_t n = fuleb(pos, raw32(sArraySize));
        if (!fits(pos, n, 1)) return;
        for (uint32_t i = 0; i < n && ok_; ++i) value(pos, depth + 1, refs);
      } else if (type == vAnnotation) {
        annotation(pos, depth + 1, refs);
      }
      return;
    case vBoolean:
      arg = code8(sValueArg, arg);
      if (arg > 7) return fail(QUILLFOLD_E_PARSE);
      if (!C) wr8(pos, uint8_t(arg << 5 | type));
      ++pos;
      return;
    default:
      // Method types and handles, and undefined types.
      return C ? refuse() : fail(QUILLFOLD_E_PARSE);
  }
}

template <bool C>
void Walker<C>::annotation(uint64_t& pos, int depth, std::vector<Ref>* refs) {
  if (!ok_) return;
  if (depth > kMaxDepth) return refuse();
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
bool Walker<C>::encoded_array(uint32_t off, std::vector<Ref>* refs) {
  if (!enter(off)) return false;
  uint64_t pos = off;
  uint32_t n = fuleb(pos, raw32(sArraySize));
  if (!fits(pos, n, 1)) return false;
  for (uint32_t i = 0; i < n && ok_; ++i) value(pos, 0, refs);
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
        f32(pos, delta(sFieldAnnIdx, eFieldAnn));
      else
        f32(pos, raw32(idx_stream[l]));
      f32(pos + 4, raw32(off_stream[l]));
    }
  }
  mark(off, pos - off);
  return ok_;
}

template <bool C>
void Walker<C>::follow_annotation_set(uint32_t off) {
  if (!annotation_set(off)) return;
  uint32_t n = rd32(off);
  for (uint32_t i = 0; i < n && ok_; ++i) {
    std::vector<Ref> refs;
    if (annotation_item(rd32(uint64_t(off) + 4 + 4ull * i), &refs)) follow_refs(refs);
  }
}

template <bool C>
bool Walker<C>::annotation_set(uint32_t off) {
  if (!enter(off)) return false;
  uint32_t n = f32(off, raw32(sSetSize));
  if (!fits(uint64_t(off) + 4, n, 4)) return false;
  for (uint32_t i = 0; i < n && ok_; ++i) f32(uint64_t(off) + 4 + 4ull * i, delta(sSetEntry, eSetEntry));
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

template <bool C>
bool Walker<C>::annotation_item(uint32_t off, std::vector<Ref>* refs) {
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
    uint32_t runs = 0;
    uint64_t prev_end = 0, i = 0;
    const uint64_t words = visited_.size();
    while (i < size_) {
      uint64_t w = visited_[i >> 6] >> (i & 63);
      if (w & 1) {
        // Skip visited bytes a word at a time.
        if ((i & 63) == 0 && visited_[i >> 6] == ~0ull) {
          i += 64;
          continue;
        }
        ++i;
        continue;
      }
      if (bytes_[i] == 0) {
        ++i;
        continue;
      }
      uint64_t end = i + 1;
      while (end < size_ && !seen(end)) {
        if ((end & 63) == 0 && (end >> 6) < words && visited_[end >> 6] == 0 && end + 64 <= size_) {
          end += 64;
          continue;
        }
        ++end;
      }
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
  for (uint32_t i = 0; i < strings_.size && ok_; ++i)
    if (string_id(i)) string_data(rd32(strings_.off + 4ull * i));
  for (uint32_t i = 0; i < types_.size && ok_; ++i)
    if (type_id(i)) follow_string(rd32(types_.off + 4ull * i));
  for (uint32_t i = 0; i < protos_.size && ok_; ++i) follow_proto(i);
  for (uint32_t i = 0; i < fields_.size && ok_; ++i) follow_field(i);
  for (uint32_t i = 0; i < methods_.size && ok_; ++i) follow_method(i);
  for (uint32_t i = 0; i < classes_.size && ok_; ++i) {
    if (!class_def(i)) continue;
    const uint64_t off = classes_.off + 32ull * i;
    follow_type(rd32(off));
    if (uint32_t super = rd32(off + 8); super != kNoIndex) follow_type(super);
    if (uint32_t itf = rd32(off + 12)) follow_type_list(itf);
    if (uint32_t src = rd32(off + 16); src != kNoIndex) follow_string(src);
    if (uint32_t dir = rd32(off + 20); dir && annotations_directory(dir)) {
      if (uint32_t cls = rd32(dir)) follow_annotation_set(cls);
      uint32_t n[3] = {rd32(uint64_t(dir) + 4), rd32(uint64_t(dir) + 8), rd32(uint64_t(dir) + 12)};
      uint64_t pos = uint64_t(dir) + 16;
      for (int l = 0; l < 3; ++l) {
        for (uint32_t k = 0; k < n[l] && ok_; ++k, pos += 8) {
          uint32_t target = rd32(pos + 4);
          if (l == 0) {
            follow_field(rd32(pos));
            follow_annotation_set(target);
          } else {
            follow_method(rd32(pos));
            if (l == 1) {
              follow_annotation_set(target);
            } else if (annotation_set_ref_list(target)) {
              uint32_t m = rd32(target);
              for (uint32_t e = 0; e < m && ok_; ++e)
                if (uint32_t set = rd32(uint64_t(target) + 4 + 4ull * e)) follow_annotation_set(set);
            }
          }
        }
      }
    }
    if (uint32_t data = rd32(off + 24)) {
      ClassData cd;
      if (class_data(data, &cd)) {
        for (uint32_t f : cd.fields) follow_field(f);
        for (const auto& m : cd.methods) {
          follow_method(m.first);
          if (m.second && code_item(m.second))
            if (uint32_t dbg = rd32(uint64_t(m.second) + 8)) debug_info(dbg);
        }
      }
    }
    if (uint32_t sv = rd32(off + 28)) {
      std::vector<Ref> refs;
      if (encoded_array(sv, &refs)) follow_refs(refs);
    }
  }
  if (!ok_) return;
  // Archives of version 2 and older carry the map as uncovered bytes.
  if (C || ctx_->version > 2) {
    if (map_list(map_off_)) {
      uint32_t n = rd32(map_off_);
      for (uint32_t i = 0; i < n && ok_; ++i) map_item(uint64_t(map_off_) + 4 + 12ull * i);
    }
  }
  uncovered();
}

// --------------------------------------------------------- the handlers

// Takes the run's 81 DEX streams from the pool (after the transforms').
bool take_streams(quillfold_driver_context* ctx, quillfold_stream** out) {
  for (unsigned k = 0; k < kDexStreams; ++k) {
    out[k] = take_pool_stream(ctx);
    if (!out[k]) return false;
  }
  return true;
}

void compress(quillfold_driver_context* ctx) {
  quillfold_stream* streams[kDexStreams];
  if (!take_streams(ctx, streams)) return;
  Walker<true> w(ctx, streams);
  w.run();
}

void decompress(quillfold_driver_context* ctx);

quillfold_transform* create_transforms(quillfold_driver_context* ctx) {
  quillfold_transform* split = create_split_transform();
  quillfold_transform* call = create_call_transform();
  quillfold_transform* ref = create_bytecode_ref_transform(ctx);
  split->next = call;
  call->next = ref;
  return split;
}

const quillfold_driver_handlers kHandlers = {compress, decompress, create_transforms};

void decompress(quillfold_driver_context* ctx) {
  quillfold_stream_table* table = ctx->streams;
  quillfold_stream_table* view = nullptr;
  if (ctx->version == 0 && version0_view_needed(ctx)) {
    quillfold_result r = quillfold_compat_stream_table_wrap(table, table->slot_count, 0);
    if (quillfold_is_error(r)) abort();
    view = reinterpret_cast<quillfold_stream_table*>(r);
    std::swap(view->slots[289], view->slots[290]);
    for (unsigned k = 0; k < 5; ++k) std::swap(view->slots[881 + 8 * k], view->slots[882 + 8 * k]);
    ctx->streams = view;
  }
  quillfold_stream* streams[kDexStreams];
  if (take_streams(ctx, streams)) {
    Walker<false> w(ctx, streams);
    w.run();
  }
  if (view) {
    ctx->streams = table;
    quillfold_stream_table_release(view);
    if (!quillfold_driver_failure(ctx)) version0_repair(ctx->file);
  }
}

}  // namespace
}  // namespace qfdex

extern "C" quillfold_driver* register_quillfold_dex_driver(void) {
  static quillfold_driver* driver = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    driver = static_cast<quillfold_driver*>(quillfold_malloc(sizeof(quillfold_driver)));
    initialize_driver(driver, "dex_driver", "dex", 0, 2, &qfdex::kHandlers);
    for (unsigned op = 0; op < 0xE3; ++op) {
      const qfdex::Format f = qfdex::opcode_format(static_cast<uint8_t>(op));
      if (f == qfdex::kNone) continue;
      const qfdex::FormatInfo& fi = qfdex::format_info(f);
      uint8_t sizes[8] = {0};
      quillfold_operand_descriptor desc[8] = {0};
      for (unsigned j = 0; j < fi.operand_count; ++j) {
        // 4-bit fields travel as bytes; branch targets as 32-bit words.
        sizes[j] = fi.kinds[j] == qfdex::kBranch ? 32 : fi.bits[j] < 8 ? 8 : fi.bits[j];
        desc[j] = qfdex::operand_descriptor(static_cast<uint8_t>(op), j);
      }
      const uint32_t flags = op >= 0x6E && op <= 0x72 ? QUILLFOLD_TYPE_CALL : 0;
      register_instruction_type(driver, static_cast<uint8_t>(op), fi.operand_count, sizes, flags,
                                0, desc);
    }
    for (uint8_t t : {qfdex::kPackedSwitchPayload, qfdex::kSparseSwitchPayload,
                      qfdex::kFillArrayPayload})
      register_instruction_type(driver, t, 0, nullptr, 0, 0, nullptr);
    register_driver(driver);
  });
  return driver;
}
