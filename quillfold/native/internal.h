// Private pieces of the native driver shared by its translation units.
//
// Every coding comes in two halves over the same value layout: an encoder
// that appends values to a Sink (per-slot byte vectors, flushed to the
// archive's streams once the whole member is coded) and a decoder that reads
// them from a Source (either the archive's streams or a Sink, for the checks
// at compress time). Decoders never write outside the spans they are given
// and report malformed values through the Source's sticky error.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "quillfold/kernel/bytes.h"
#include "quillfold/kernel/quillfold.h"

namespace qfnative {

// Stream slots used by the driver: section kinds 0..59 (the kind is the
// slot) and the direct stream.
constexpr uint32_t kDirect = QUILLFOLD_DIRECT_STREAM;
constexpr uint32_t kKindCount = 60;
// Slots that no section kind uses; they carry the bytes outside every header
// and section: 46 the run count, distances and lengths, 47 the bytes.
constexpr uint32_t kGapRuns = 46;
constexpr uint32_t kGapBytes = 47;

// Extension: the full symbol table of an unstripped library. Slots 60 to 66
// are operand streams of instruction types, which this driver never
// registers, so no other value of a native member lands there. Content kind
// 60 is a coded .symtab (its fields in 60 to 64 and 66, the linked .strtab in
// 65); content kind 65 marks that .strtab, rebuilt with it. Readers of the
// documented layout refuse both kinds (they lie outside 0..59), so such an
// archive can fail to read but never misread.
constexpr uint32_t kSymtab = 60;       // st_info
constexpr uint32_t kSymtabOther = 61;  // st_other
constexpr uint32_t kSymtabShndx = 62;  // st_shndx, 2 bytes
constexpr uint32_t kSymtabName = 63;   // st_name less the furthest name end so far, SLEB
constexpr uint32_t kSymtabValue = 64;  // low 32 bits of st_value and st_size, ULEB
constexpr uint32_t kStrtab = 65;       // the .strtab bytes
constexpr uint32_t kSymtabCopy = 66;   // 0, or 1 and the .dynsym index as an SLEB delta
// Slots a Sink or Source keeps locally: 0..66, and the direct stream last.
constexpr uint32_t kLocalSlots = 68;
constexpr uint32_t kLocalDirect = kLocalSlots - 1;
inline uint32_t local_index(uint32_t s) { return s == kDirect ? kLocalDirect : s; }
inline uint32_t stream_of_local(uint32_t i) { return i == kLocalDirect ? kDirect : i; }

enum Kind : uint32_t {
  kUnknown = 0,
  kArmExidx = 2,
  kArmExidx2 = 3,
  kArmExidx3 = 4,
  kArmExtab = 5,
  kRel = 10,
  kRel2 = 11,
  kRela = 12,
  kRela2 = 13,
  kRela3 = 14,
  kDynstr = 16,
  kDynsym = 18,
  kDynsym2 = 19,
  kDynsym3 = 20,
  kDynsym4 = 21,
  kDynsym5 = 22,
  kEhFrame = 23,
  kEhFrame2 = 24,
  kEhFrame3 = 25,
  kEhFrame4 = 26,
  kEhFrameHdr = 27,
  kHash = 36,
  kText = 50,
  kExcept = 51,
  kExcept2 = 52,
  kExcept3 = 53,
  kExcept4 = 54,
  kExcept5 = 55,
};

// A decoded kind may index a stream only when it passes this check: below 60
// and not one of the unassigned kinds 46 to 48.
// The extension's content kinds 60 and 65 are valid as content kinds only.
inline bool kind_is_valid(uint32_t kind) { return kind < kKindCount && (kind < 46 || kind > 48); }
inline bool content_kind_is_valid(uint32_t kind) {
  return kind_is_valid(kind) || kind == kSymtab || kind == kStrtab;
}

// Kind of a section name by the fixed table (exact comparison); 0 for names
// not in it. `found` tells whether the name is listed under a real kind.
uint32_t section_kind(const char* name, size_t length, bool* found);

// Names outside the kind table that are still normal and not reported as
// unexpected: the sections GNU toolchains put in glibc-built files (.init,
// .fini, .note.ABI-tag, .gnu.warning.*, .iplt), the ELF thread-local data
// (.tdata, .tbss) and the full symbol table (.symtab, .strtab).
bool section_is_normal(const std::string& name);

// The first name of the kind table with this kind, or NULL.
const char* kind_name(uint32_t kind);
// The driver's stream namer (see quillfold_set_stream_namer).
size_t stream_name(uint32_t slot, char* out, size_t size);

// Diagnostics through the host-settable callback.
void report_line(const char* line);
// When on, every group stored verbatim is reported too ("native_driver:
// NAME: .eh_frame stored verbatim: why"). Off by default; for tests and
// measurements.
void set_group_reports(bool on);
bool group_reports();
// The host's strict setting: write only the documented layout.
bool strict();

// ------------------------------------------------------------ value sinks

struct Sink {
  std::vector<uint8_t> slot[kLocalSlots];  // see local_index()

  std::vector<uint8_t>& at(uint32_t s) { return slot[local_index(s)]; }
  void bytes(uint32_t s, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    at(s).insert(at(s).end(), b, b + n);
  }
  void u8(uint32_t s, uint8_t v) { at(s).push_back(v); }
  void u16(uint32_t s, uint16_t v) { le(s, v, 2); }
  void u32(uint32_t s, uint32_t v) { le(s, v, 4); }
  void u64(uint32_t s, uint64_t v) { le(s, v, 8); }
  void le(uint32_t s, uint64_t v, int n) {
    uint8_t b[8];
    qfbytes::store_le64(b, v);
    bytes(s, b, static_cast<size_t>(n));
  }
  void uleb(uint32_t s, uint32_t v) {
    uint8_t b[qfbytes::kLeb32Max];
    bytes(s, b, qfbytes::uleb_encode(v, b));
  }
  void sleb(uint32_t s, int32_t v) {
    uint8_t b[qfbytes::kLeb32Max];
    bytes(s, b, qfbytes::sleb_encode(v, b));
  }
  // Appends everything of `other`, slot by slot, after what this sink holds.
  void append(const Sink& other);
};

// Kind-4 delta coding: the signed LEB128 of the 32-bit difference from the
// previous value; decoding adds it, sign-extended, to the 64-bit previous.
struct Delta {
  quillfold_delta_encoder e;
  Delta() { create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &e); }
  void put(Sink& sink, uint32_t s, uint64_t value) {
    sink.sleb(s, static_cast<int32_t>(static_cast<uint32_t>(value) -
                                      static_cast<uint32_t>(e.previous)));
    e.previous = value;
  }
};

// ---------------------------------------------------------- value sources

// Reads values either from the running archive's streams or from a Sink.
// Every failed read sets the sticky error and yields zeros.
class Source {
 public:
  explicit Source(quillfold_driver_context* context);
  explicit Source(const Sink* sink);

  bool ok() const { return !bad_; }
  void fail() { bad_ = true; }
  bool empty(uint32_t s);
  bool bytes(uint32_t s, void* out, uint64_t n);
  uint8_t u8(uint32_t s) {
    uint8_t v = 0;
    bytes(s, &v, 1);
    return v;
  }
  uint16_t u16(uint32_t s) { return static_cast<uint16_t>(le(s, 2)); }
  uint32_t u32(uint32_t s) { return static_cast<uint32_t>(le(s, 4)); }
  uint64_t u64(uint32_t s) { return le(s, 8); }
  uint64_t le(uint32_t s, int n) {
    uint8_t b[8] = {0};
    bytes(s, b, static_cast<uint64_t>(n));
    return qfbytes::load_le64(b);
  }
  uint32_t uleb(uint32_t s);
  int32_t sleb(uint32_t s);
  uint64_t delta(uint32_t s, Delta& d);
  // Everything was read: no unread byte left in a Sink source.
  bool drained() const;

 private:
  quillfold_stream* stream(uint32_t s);
  bool mem_take(uint32_t s, const uint8_t** p, uint64_t n);
  int64_t mem_leb(uint32_t s, bool is_signed);

  quillfold_driver_context* ctx_ = nullptr;
  const Sink* sink_ = nullptr;
  quillfold_stream* cache_[kLocalSlots] = {};
  uint64_t pos_[kLocalSlots] = {};
  bool bad_ = false;
};

// ------------------------------------------------------------------ ELF

// Little-endian fields and the range check: the kernel's byte helpers.
using qfbytes::in_range;
using qfbytes::load_le16;
using qfbytes::load_le32;
using qfbytes::load_le64;
using qfbytes::store_le16;
using qfbytes::store_le32;
using qfbytes::store_le64;

constexpr uint32_t kShtRel = 9;
constexpr uint32_t kShtRela = 4;
constexpr uint32_t kShtNobits = 8;

struct Section {
  uint32_t name = 0, type = 0;
  uint64_t flags = 0, addr = 0, offset = 0, size = 0;
  uint32_t link = 0, info = 0;
  uint64_t addralign = 0, entsize = 0;
  uint32_t kind = 0;  // header-phase kind
  // Contents are stored: size not 0 and type not SHT_NOBITS.
  bool has_contents() const { return size != 0 && type != kShtNobits; }
};

// One ELF image of a member, its offsets relative to `start`.
struct Image {
  bool is64 = false;
  uint64_t start = 0;   // in the member
  uint64_t length = 0;  // up to the next image (or the member's end)
  uint32_t ehsize = 0;  // 52 or 64
  uint64_t phoff = 0, phsize = 0;
  uint64_t shoff = 0;
  uint32_t shnum = 0, shentsize = 0, shstrndx = 0;
  std::vector<Section> sections;

  // Index of the only section with this header-phase kind; -1 when there is
  // none or more than one.
  int unique(uint32_t kind) const;
};

// Checks the ELF header of an image at `start` of a `size`-byte member: magic,
// class (must equal `is64`), little-endian, header and entry sizes,
// e_shnum > 0, e_shstrndx below e_shnum, and that the header tables fit the
// member. Fills the header fields of `img`. false with a reason.
bool parse_header(const uint8_t* member, uint64_t size, uint64_t start, bool is64, Image* img,
                  std::string* why);
// Reads the section headers (which must already lie in the member), computes
// the image's end by the chain rule and checks that it advances, stays in the
// member, and that every header table and every stored section lies inside
// the image. false with a reason.
bool parse_sections(const uint8_t* member, uint64_t size, Image* img, std::string* why);
// Byte size of one section header.
inline uint32_t shdr_size(bool is64) { return is64 ? 64 : 40; }

// ------------------------------------------------------------- codings

// A writable span of the member being rebuilt (or of a scratch copy).
struct Span {
  uint8_t* p = nullptr;
  uint64_t n = 0;
};

// .text branch rewriting, in place; exact inverses of each other.
void text_encode(uint8_t* p, uint64_t n, bool is64);
void text_decode(uint8_t* p, uint64_t n, bool is64);

// Relocation tables: class 32 REL (8-byte entries), class 64 RELA (24).
void rel_encode(const uint8_t* p, uint64_t n, bool is64, Sink& out);
bool rel_decode(Source& in, Span out, bool is64);

// {.dynsym, .dynstr, .hash}: symbols split in fields, the string table, the
// hash rule. `hash` may be empty (no .hash).
void dynsym_encode(const uint8_t* sym, uint64_t sym_n, const uint8_t* str, uint64_t str_n,
                   const uint8_t* hash, uint64_t hash_n, bool is64, Sink& out);
bool dynsym_decode(Source& in, Span sym, Span str, Span hash, bool is64);
// .symtab with its .strtab (extension): the field split of .dynsym, names
// against the end of the previous one, and a symbol whose fields other than
// st_name equal those of the .dynsym entry of the same name as a reference
// to it. `dyn` (.dynsym, with `dynstr`) may be NULL; when decoding it must
// already be rebuilt.
void symtab_encode(const uint8_t* sym, uint64_t sym_n, const uint8_t* str, uint64_t str_n,
                   const uint8_t* dyn, uint64_t dyn_n, const uint8_t* dynstr, uint64_t dynstr_n,
                   bool is64, Sink& out);
bool symtab_decode(Source& in, Span sym, Span str, const uint8_t* dyn, uint64_t dyn_n,
                   bool is64);
// The hash rule alone (exposed for tests): 1, 255 or 0.
uint8_t hash_rule(const uint8_t* sym, uint64_t sym_n, const uint8_t* str, uint64_t str_n,
                  const uint8_t* hash, uint64_t hash_n, bool is64);

// {.ARM.exidx, .ARM.extab}, class 32. Offsets are the sections' offsets in
// the image; `extab` may be empty.
void exidx_encode(const uint8_t* exidx, uint64_t exidx_n, uint64_t exidx_off, const uint8_t* extab,
                  uint64_t extab_n, uint64_t extab_off, Sink& out);
bool exidx_decode(Source& in, Span exidx, uint64_t exidx_off, Span extab, uint64_t extab_off);

// {.eh_frame, .eh_frame_hdr}, class 64. false when the section cannot be
// coded (the group then goes verbatim).
bool ehframe_encode(const uint8_t* eh, uint64_t eh_n, uint64_t eh_addr, const uint8_t* hdr,
                    uint64_t hdr_n, uint64_t hdr_addr, Sink& out);
bool ehframe_decode(Source& in, Span eh, uint64_t eh_addr, Span hdr, uint64_t hdr_addr);

// .gcc_except_table, class 64. false when it cannot be coded.
bool lsda_encode(const uint8_t* p, uint64_t n, Sink& out);
bool lsda_decode(Source& in, Span out);

}  // namespace qfnative
