// The native driver: registration, the image walk and the per-section
// dispatch of both directions.
//
// Layout of one member in the streams. Direct stream: the class (u32, 32 or
// 64); per image the ELF header, the program header table, then per section
// header its kind (u32) and the header itself; then per stored section (size
// not 0, type not SHT_NOBITS) its content kind (u32) followed by the coded
// contents in the streams of that kind. The decoder chooses each section's
// coding from the content kind alone, so kind 0 with the bytes verbatim in
// stream 0 is always a valid way to store a section. After the contents of an
// image, streams 46 and 47 carry the bytes outside every header and section.
#include <stdio.h>

#include <algorithm>

#include "quillfold/native/internal.h"
#include "quillfold/native/native.h"

namespace qfnative {
namespace {

const uint32_t kUnsupported = QUILLFOLD_E_UNSUPPORTED;

// Name of a section from the image's section name table; empty when the
// table is missing or the name does not end inside it.
std::string section_name(const uint8_t* base, const Image& img, const Section& s) {
  const Section& t = img.sections[img.shstrndx];
  if (!t.has_contents() || s.name >= t.size) return std::string();
  const char* p = reinterpret_cast<const char*>(base + t.offset + s.name);
  const void* nul = memchr(p, 0, t.size - s.name);
  if (!nul) return std::string();
  return std::string(p, static_cast<const char*>(nul) - p);
}

int count_kind(const Image& img, uint32_t kind) {
  int c = 0;
  for (const Section& s : img.sections) c += s.kind == kind;
  return c;
}

// Span of an optional partner section: `*ok` false when the kind appears
// more than once (the group is then not coded).
Span partner(uint8_t* base, const Image& img, uint32_t kind, bool* ok) {
  Span s;
  const int n = count_kind(img, kind);
  if (n > 1) *ok = false;
  if (n != 1) return s;
  const Section& sec = img.sections[img.unique(kind)];
  if (sec.has_contents()) {
    s.p = base + sec.offset;
    s.n = sec.size;
  }
  return s;
}

Span span_of(uint8_t* base, const Section& s) {
  Span r;
  r.p = base + s.offset;
  r.n = s.size;
  return r;
}

// Reports a group stored verbatim when group reports are on.
void verbatim(const char* member, const char* group, const char* why) {
  if (!group_reports()) return;
  std::string line = std::string("native_driver: ") + member + ": " + group +
                     " stored verbatim: " + why + "\n";
  report_line(line.c_str());
}

const char* why_not(bool encoded) { return encoded ? "does not rebuild" : "not codable"; }

bool same(const std::vector<uint8_t>& a, const uint8_t* b, uint64_t n) {
  return a.size() == n && (n == 0 || memcmp(a.data(), b, n) == 0);
}

// Group choices of one image at compress time: the coded values of each
// group that decoded back exactly in memory.
struct Groups {
  bool dyn = false, exidx = false, eh = false;
  Sink dyn_values, exidx_values, eh_values;
  // Extension: .symtab (index symtab) with the .strtab its sh_link names.
  bool sym = false;
  int symtab = -1, strtab = -1;
  Sink sym_values;
};

constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtStrtab = 3;

// The only section named `name`; -1 when there is none or more than one.
int unique_name(const std::vector<std::string>& names, const char* name) {
  int at = -1;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != name) continue;
    if (at >= 0) return -1;
    at = static_cast<int>(i);
  }
  return at;
}

// The .dynsym a coded .symtab at `index` may refer to: the only section of
// that kind, stored, of whole entries, and before `index` (so that decoding
// has rebuilt it already). Empty otherwise.
Span dynsym_before(uint8_t* base, const Image& img, uint32_t index) {
  const int ds = img.unique(kDynsym);
  if (ds < 0 || static_cast<uint32_t>(ds) >= index) return Span();
  const Section& s = img.sections[ds];
  if (!s.has_contents() || s.size % (img.is64 ? 24 : 16) != 0) return Span();
  return span_of(base, s);
}

// Chooses the extension's symbol table group: a single SHT_SYMTAB ".symtab"
// of whole entries whose sh_link names a ".strtab" of type SHT_STRTAB, kept
// only when it decodes back to the same bytes. Never under the strict
// setting (the documented layout stores both verbatim).
void choose_symtab(const char* member, const uint8_t* cbase, const Image& img,
                   const std::vector<std::string>& names, Groups* g) {
  if (strict()) return;
  const int st = unique_name(names, ".symtab");
  if (st < 0) return;
  const Section& ss = img.sections[st];
  const uint32_t entry = img.is64 ? 24 : 16;
  const uint32_t link = ss.link;
  if (!ss.has_contents() || ss.type != kShtSymtab || ss.size % entry != 0 ||
      link >= img.shnum || link == static_cast<uint32_t>(st) || names[link] != ".strtab" ||
      img.sections[link].type != kShtStrtab || !img.sections[link].has_contents()) {
    verbatim(member, ".symtab", "not a table of whole entries linked to its .strtab");
    return;
  }
  uint8_t* base = const_cast<uint8_t*>(cbase);  // spans are only read here
  const Span sym = span_of(base, ss), str = span_of(base, img.sections[link]);
  const Span dyn = dynsym_before(base, img, static_cast<uint32_t>(st));
  Span dynstr;
  const int dt = img.unique(kDynstr);
  if (dyn.p && dt >= 0 && img.sections[dt].has_contents()) dynstr = span_of(base, img.sections[dt]);
  symtab_encode(sym.p, sym.n, str.p, str.n, dynstr.p ? dyn.p : nullptr, dyn.n, dynstr.p, dynstr.n,
                img.is64, g->sym_values);
  std::vector<uint8_t> s2(sym.n), t2(str.n);
  Source in(&g->sym_values);
  g->sym = symtab_decode(in, Span{s2.data(), sym.n}, Span{t2.data(), str.n}, dyn.p, dyn.n,
                         img.is64) &&
           in.drained() && same(s2, sym.p, sym.n) && same(t2, str.p, str.n);
  if (g->sym) {
    g->symtab = st;
    g->strtab = static_cast<int>(link);
  } else {
    g->sym_values = Sink();
    verbatim(member, ".symtab", "does not rebuild");
  }
}

// Structured groups of one image, each kept only when it decodes back to the
// same bytes from its own values.
void choose_groups(const char* member, const uint8_t* cbase, const Image& img, Groups* g) {
  uint8_t* base = const_cast<uint8_t*>(cbase);  // spans are only read here
  const bool is64 = img.is64;
  const int ds = img.unique(kDynsym), dt = img.unique(kDynstr);
  if (ds >= 0 && dt >= 0 && img.sections[ds].has_contents() && img.sections[dt].has_contents() &&
      img.sections[ds].size % (is64 ? 24 : 16) == 0) {
    bool ok = true;
    Span hash = partner(base, img, kHash, &ok);
    Span sym = span_of(base, img.sections[ds]), str = span_of(base, img.sections[dt]);
    if (ok) {
      dynsym_encode(sym.p, sym.n, str.p, str.n, hash.p, hash.n, is64, g->dyn_values);
      std::vector<uint8_t> s2(sym.n), t2(str.n), h2(hash.n);
      Source in(&g->dyn_values);
      g->dyn = dynsym_decode(in, Span{s2.data(), sym.n}, Span{t2.data(), str.n},
                             Span{h2.data(), hash.n}, is64) &&
               in.drained() && same(s2, sym.p, sym.n) && same(t2, str.p, str.n) &&
               same(h2, hash.p, hash.n);
    }
    if (!g->dyn) verbatim(member, ".dynsym", why_not(ok));
  } else if (ds >= 0) {
    verbatim(member, ".dynsym", "no single .dynstr, or sizes that do not fit");
  }
  if (!is64) {
    const int xi = img.unique(kArmExidx);
    if (xi >= 0 && img.sections[xi].has_contents() && img.sections[xi].size % 8 == 0) {
      bool ok = true;
      Span tab = partner(base, img, kArmExtab, &ok);
      const int xt = img.unique(kArmExtab);
      const uint64_t tab_off = xt >= 0 ? img.sections[xt].offset : 0;
      Span idx = span_of(base, img.sections[xi]);
      if (ok) {
        exidx_encode(idx.p, idx.n, img.sections[xi].offset, tab.p, tab.n, tab_off,
                     g->exidx_values);
        std::vector<uint8_t> i2(idx.n), t2(tab.n);
        Source in(&g->exidx_values);
        g->exidx = exidx_decode(in, Span{i2.data(), idx.n}, img.sections[xi].offset,
                                Span{t2.data(), tab.n}, tab_off) &&
                   in.drained() && same(i2, idx.p, idx.n) && same(t2, tab.p, tab.n);
      }
      if (!g->exidx) verbatim(member, ".ARM.exidx", why_not(ok));
    } else if (xi >= 0) {
      verbatim(member, ".ARM.exidx", "not a single table of 8-byte entries");
    }
  } else {
    const int ef = img.unique(kEhFrame), eh = img.unique(kEhFrameHdr);
    if (ef >= 0 && eh >= 0 && img.sections[ef].has_contents() && img.sections[eh].has_contents()) {
      const Section &fs = img.sections[ef], &hs = img.sections[eh];
      Span f = span_of(base, fs), h = span_of(base, hs);
      const bool encoded = ehframe_encode(f.p, f.n, fs.addr, h.p, h.n, hs.addr, g->eh_values);
      if (encoded) {
        std::vector<uint8_t> f2(f.n), h2(h.n);
        Source in(&g->eh_values);
        g->eh = ehframe_decode(in, Span{f2.data(), f.n}, fs.addr, Span{h2.data(), h.n}, hs.addr) &&
                in.drained() && same(f2, f.p, f.n) && same(h2, h.p, h.n);
      }
      if (!g->eh) verbatim(member, ".eh_frame", why_not(encoded));
    } else if (ef >= 0 && img.sections[ef].has_contents()) {
      verbatim(member, ".eh_frame", "no single .eh_frame_hdr");
    }
  }
}

// Codes one relocation section or .gcc_except_table into `out`, checked by
// decoding; false when it must go verbatim.
bool code_single(uint32_t kind, const uint8_t* p, const Section& s, bool is64, Sink* out) {
  if (kind == kExcept) {
    if (!lsda_encode(p, s.size, *out)) return false;
  } else {
    const uint64_t step = is64 ? 24 : 8;
    if (s.type != (is64 ? kShtRela : kShtRel) || s.entsize != step || s.size % step) return false;
    rel_encode(p, s.size, is64, *out);
  }
  std::vector<uint8_t> back(s.size);
  Source in(out);
  const bool ok = kind == kExcept ? lsda_decode(in, Span{back.data(), s.size})
                                  : rel_decode(in, Span{back.data(), s.size}, is64);
  return ok && in.drained() && same(back, p, s.size);
}

// Bytes of the image that no header and no section covers, as runs that
// start and end with a non-zero byte (the rebuilt file is zero elsewhere).
void encode_gaps(const uint8_t* base, const Image& img, Sink& out) {
  std::vector<std::pair<uint64_t, uint64_t>> cover;
  cover.emplace_back(0, img.ehsize);
  cover.emplace_back(img.phoff, img.phoff + img.phsize);
  cover.emplace_back(img.shoff, img.shoff + static_cast<uint64_t>(img.shnum) * img.shentsize);
  for (const Section& s : img.sections)
    if (s.has_contents()) cover.emplace_back(s.offset, s.offset + s.size);
  std::sort(cover.begin(), cover.end());
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  uint64_t at = 0;
  auto gap = [&](uint64_t a, uint64_t b) {
    while (a < b && base[a] == 0) ++a;
    while (b > a && base[b - 1] == 0) --b;
    if (a < b) runs.emplace_back(a, b);
  };
  for (const auto& c : cover) {
    if (c.first > at) gap(at, c.first);
    at = std::max(at, c.second);
  }
  if (img.length > at) gap(at, img.length);
  out.uleb(kGapRuns, static_cast<uint32_t>(runs.size()));
  uint64_t previous = 0;
  for (const auto& r : runs) {
    out.uleb(kGapRuns, static_cast<uint32_t>(r.first - previous));
    out.uleb(kGapRuns, static_cast<uint32_t>(r.second - r.first));
    out.bytes(kGapBytes, base + r.first, r.second - r.first);
    previous = r.second;
  }
}

// Codes every image. `plain` stores every structured section verbatim (the
// retry when the structured form does not rebuild the whole member).
// Names not in the kind table that are not normal either are added to
// `unexpected` (when given), each once.
void encode_member(const char* name, const uint8_t* member, const std::vector<Image>& images,
                   bool plain, std::vector<std::string>* unexpected, Sink& out) {
  out.u32(kDirect, images[0].is64 ? 64 : 32);
  for (Image img : images) {
    const uint8_t* base = member + img.start;
    const bool is64 = img.is64;
    std::vector<std::string> names(img.shnum);
    for (uint32_t i = 0; i < img.shnum; ++i) {
      names[i] = section_name(base, img, img.sections[i]);
      bool found;
      img.sections[i].kind = section_kind(names[i].data(), names[i].size(), &found);
    }
    out.bytes(kDirect, base, img.ehsize);
    out.bytes(kDirect, base + img.phoff, img.phsize);
    for (uint32_t i = 0; i < img.shnum; ++i) {
      out.u32(kDirect, img.sections[i].kind);
      out.bytes(kDirect, base + img.shoff + static_cast<uint64_t>(i) * img.shentsize,
                img.shentsize);
    }
    Groups g;
    if (!plain) {
      choose_groups(name, base, img, &g);
      choose_symtab(name, base, img, names, &g);
    }
    for (uint32_t i = 0; i < img.shnum; ++i) {
      const Section& s = img.sections[i];
      if (!s.has_contents()) continue;
      const uint8_t* p = base + s.offset;
      bool found;
      uint32_t kind = section_kind(names[i].data(), names[i].size(), &found);
      if (!found && unexpected && !section_is_normal(names[i]) &&
          std::find(unexpected->begin(), unexpected->end(), names[i]) == unexpected->end())
        unexpected->push_back(names[i]);
      Sink single;
      bool coded = false;  // the kind's streams hold structured values
      if (g.sym && (i == static_cast<uint32_t>(g.symtab) || i == static_cast<uint32_t>(g.strtab))) {
        out.u32(kDirect, i == static_cast<uint32_t>(g.symtab) ? kSymtab : kStrtab);
        if (i == static_cast<uint32_t>(g.symtab)) out.append(g.sym_values);
        continue;
      }
      switch (kind) {
        case kText:
          coded = !plain;
          if (!coded) kind = kUnknown;
          break;
        case kRel:
        case kRela:
          if (kind != (is64 ? kRela : kRel)) break;  // the other class: verbatim in its stream
          coded = !plain && code_single(kind, p, s, is64, &single);
          if (!coded) {
            if (!plain) verbatim(name, names[i].c_str(), "not a table of plain entries");
            kind = kUnknown;
          }
          break;
        case kExcept:
          if (!is64) break;
          coded = true;
          if (plain || !code_single(kind, p, s, is64, &single)) {
            // The format's own verbatim form: the omit byte set, then the
            // section whole.
            if (!plain) verbatim(name, names[i].c_str(), "not codable");
            single = Sink();
            single.u8(kExcept5, 1);
            single.bytes(kExcept5, p, s.size);
          }
          break;
        case kDynsym:
        case kDynstr:
        case kHash:
          coded = g.dyn;
          if (!coded) kind = kUnknown;
          break;
        case kArmExidx:
        case kArmExtab:
          if (is64) break;
          coded = g.exidx;
          if (!coded) kind = kUnknown;
          break;
        case kEhFrame:
        case kEhFrameHdr:
          if (!is64) break;
          coded = g.eh;
          if (!coded) kind = kUnknown;
          break;
        default:
          break;
      }
      out.u32(kDirect, kind);
      if (!coded) {
        out.bytes(kind, p, s.size);
      } else if (kind == kText) {
        std::vector<uint8_t> t(p, p + s.size);
        text_encode(t.data(), t.size(), is64);
        out.bytes(kText, t.data(), t.size());
      } else if (kind == kDynsym) {
        out.append(g.dyn_values);
      } else if (kind == kArmExidx) {
        out.append(g.exidx_values);
      } else if (kind == kEhFrame) {
        out.append(g.eh_values);
      } else {
        out.append(single);  // relocations, exception tables; nothing for partners
      }
    }
    encode_gaps(base, img, out);
  }
}

// Rebuilds one image's section contents from their content kinds.
bool decode_contents(Source& in, uint8_t* base, const Image& img) {
  const bool is64 = img.is64;
  // Per section: 1 named by a coded .symtab's sh_link, 2 stored as such a
  // string table. Both or neither, or the values are not this driver's.
  std::vector<uint8_t> strtab_marks(img.shnum, 0);
  for (uint32_t index = 0; index < img.shnum; ++index) {
    const Section& s = img.sections[index];
    if (!in.ok()) return false;
    if (!s.has_contents()) continue;
    const uint32_t kind = in.u32(kDirect);
    if (!in.ok() || !content_kind_is_valid(kind)) return false;
    Span out = span_of(base, s);
    bool ok = true;
    switch (kind) {
      case kSymtab: {
        const uint32_t link = s.link;
        if (link >= img.shnum || link == index || !img.sections[link].has_contents() ||
            (strtab_marks[link] & 1))
          return false;
        strtab_marks[link] |= 1;
        const Span dyn = dynsym_before(base, img, index);
        if (!symtab_decode(in, out, span_of(base, img.sections[link]), dyn.p, dyn.n, is64))
          return false;
        continue;
      }
      case kStrtab:
        strtab_marks[index] |= 2;
        continue;  // rebuilt with .symtab
      case kText:
        in.bytes(kText, out.p, out.n);
        text_decode(out.p, out.n, is64);
        continue;
      case kRel:
      case kRela:
        if (kind != (is64 ? kRela : kRel)) break;
        if (!rel_decode(in, out, is64)) return false;
        continue;
      case kDynsym: {
        const int dt = img.unique(kDynstr);
        Span hash = partner(base, img, kHash, &ok);
        if (dt < 0 || !ok || !img.sections[dt].has_contents()) return false;
        if (!dynsym_decode(in, out, span_of(base, img.sections[dt]), hash, is64)) return false;
        continue;
      }
      case kDynstr:
      case kHash:
        continue;  // rebuilt with .dynsym
      case kArmExidx: {
        if (is64) break;
        Span tab = partner(base, img, kArmExtab, &ok);
        const int xt = img.unique(kArmExtab);
        if (!ok || !exidx_decode(in, out, s.offset, tab, xt >= 0 ? img.sections[xt].offset : 0))
          return false;
        continue;
      }
      case kArmExtab:
        if (is64) break;
        continue;  // rebuilt with .ARM.exidx
      case kEhFrame: {
        if (!is64) break;
        const int eh = img.unique(kEhFrameHdr);
        if (eh < 0 || !img.sections[eh].has_contents()) return false;
        if (!ehframe_decode(in, out, s.addr, span_of(base, img.sections[eh]),
                            img.sections[eh].addr))
          return false;
        continue;
      }
      case kEhFrameHdr:
        if (!is64) break;
        continue;  // rebuilt with .eh_frame
      case kExcept:
        if (!is64) break;
        if (!lsda_decode(in, out)) return false;
        continue;
      default:
        break;
    }
    in.bytes(kind, out.p, out.n);
  }
  if (!in.ok()) return false;
  for (uint8_t m : strtab_marks)
    if (m == 1 || m == 2) return false;
  // Bytes outside headers and sections. An archive whose writer did not
  // carry them has nothing in stream 46: no runs.
  if (in.empty(kGapRuns)) return true;
  const uint32_t runs = in.uleb(kGapRuns);
  uint64_t at = 0;
  for (uint32_t r = 0; r < runs && in.ok(); ++r) {
    const uint64_t distance = in.uleb(kGapRuns), length = in.uleb(kGapRuns);
    if (!in.ok() || !in_range(at, distance, img.length) ||
        !in_range(at + distance, length, img.length))
      return false;
    at += distance;
    in.bytes(kGapBytes, base + at, length);
    at += length;
  }
  return in.ok();
}

bool decode_member(Source& in, uint8_t* member, uint64_t size) {
  const uint32_t cls = in.u32(kDirect);
  if (!in.ok() || (cls != 32 && cls != 64)) return false;
  const bool is64 = cls == 64;
  uint64_t pos = 0;
  while (pos < size) {
    Image img;
    std::string why;
    const uint32_t ehsize = is64 ? 64 : 52;
    if (!in_range(pos, ehsize, size)) return false;
    in.bytes(kDirect, member + pos, ehsize);
    if (!in.ok() || !parse_header(member, size, pos, is64, &img, &why)) return false;
    uint8_t* base = member + pos;
    in.bytes(kDirect, base + img.phoff, img.phsize);
    std::vector<uint32_t> kinds(img.shnum);
    for (uint32_t i = 0; i < img.shnum && in.ok(); ++i) {
      kinds[i] = in.u32(kDirect);
      if (!kind_is_valid(kinds[i])) return false;
      in.bytes(kDirect, base + img.shoff + static_cast<uint64_t>(i) * img.shentsize,
               img.shentsize);
    }
    if (!in.ok() || !parse_sections(member, size, &img, &why)) return false;
    for (uint32_t i = 0; i < img.shnum; ++i) img.sections[i].kind = kinds[i];
    if (!decode_contents(in, base, img)) return false;
    pos += img.length;
  }
  return in.ok();
}

void fail_member(quillfold_driver_context* ctx, const std::string& why) {
  std::string line = "native_driver: ";
  line += ctx->file->name ? ctx->file->name : "?";
  line += ": not stored: " + why + "\n";
  report_line(line.c_str());
  quillfold_driver_fail(ctx, kUnsupported);
}

// Whether `values` decode back to the member; when not, *why (if given)
// says how: the values do not decode, are left over, or the first byte that
// differs.
bool rebuilds(const Sink& values, const uint8_t* member, uint64_t size,
              std::string* why = nullptr) {
  std::vector<uint8_t> back(size);
  Source in(&values);
  const bool decoded = decode_member(in, back.data(), size);
  if (decoded && in.drained() && same(back, member, size)) return true;
  if (!why) return false;
  if (!decoded) {
    *why = "its values do not decode";
  } else if (!in.drained()) {
    *why = "values are left over after the member";
  } else {
    const uint64_t at = static_cast<uint64_t>(
        std::mismatch(back.begin(), back.end(), member).first - back.begin());
    char b[128];
    snprintf(b, sizeof b, "the rebuilt byte at 0x%llx is %02X where the member has %02X",
             static_cast<unsigned long long>(at), back[at], member[at]);
    *why = b;
  }
  return false;
}

void flush(quillfold_driver_context* ctx, const Sink& values) {
  for (uint32_t i = 0; i < kLocalSlots; ++i) {
    const std::vector<uint8_t>& v = values.slot[i];
    if (v.empty()) continue;
    quillfold_stream* s = quillfold_context_stream(ctx, stream_of_local(i));
    if (!s) return;
    if (quillfold_stream_add(s, v.data(), static_cast<int64_t>(v.size())) != 0) {
      quillfold_driver_fail(ctx, QUILLFOLD_E_OVERFLOW);
      return;
    }
  }
}

void compress(quillfold_driver_context* ctx) {
  const uint8_t* member = ctx->file->bytes;
  const uint64_t size = ctx->file->size;
  Sink values;
  if (size == 0) {
    values.u32(kDirect, 32);
    flush(ctx, values);
    return;
  }
  // Byte 4 (the class) is looked at only when the member is long enough.
  if (size < 5) {
    char why[96];
    snprintf(why, sizeof why,
             "not an ELF file: %llu bytes, fewer than the 5 of an ELF identification",
             static_cast<unsigned long long>(size));
    return fail_member(ctx, why);
  }
  if (memcmp(member, "\x7f" "ELF", 4) != 0) {
    char why[96];
    snprintf(why, sizeof why, "not an ELF file: no ELF magic at 0x0: found %02X %02X %02X %02X",
             member[0], member[1], member[2], member[3]);
    return fail_member(ctx, why);
  }
  const bool is64 = member[4] == 2;
  std::vector<Image> images;
  for (uint64_t pos = 0; pos < size;) {
    Image img;
    std::string why;
    if (!parse_header(member, size, pos, is64, &img, &why) ||
        !parse_sections(member, size, &img, &why))
      return fail_member(ctx, why);
    pos += img.length;  // parse_sections: 0 < length <= size - pos
    images.push_back(std::move(img));
  }
  const char* name = ctx->file->name ? ctx->file->name : "?";
  std::vector<std::string> unexpected;
  encode_member(name, member, images, false, &unexpected, values);
  if (!unexpected.empty()) {
    // One whole line per member, every such name once.
    std::string line = "Found unexpected elf section: ";
    for (size_t i = 0; i < unexpected.size(); ++i) line += (i ? ", " : "") + unexpected[i];
    line += ".\n";
    report_line(line.c_str());
  }
  if (!rebuilds(values, member, size)) {
    verbatim(name, "every structured section", "the member does not rebuild");
    values = Sink();
    encode_member(name, member, images, true, nullptr, values);
    std::string why;
    if (!rebuilds(values, member, size, &why))
      return fail_member(ctx, "its sections do not rebuild the file: " + why);
  }
  flush(ctx, values);
}

void decompress(quillfold_driver_context* ctx) {
  Source in(ctx);
  if (!decode_member(in, ctx->file->bytes, ctx->file->size))
    quillfold_driver_fail(ctx, QUILLFOLD_E_PARSE);
}

quillfold_transform* create_transforms(quillfold_driver_context*) {
  return create_split_transform();
}

const quillfold_driver_handlers kHandlers = {compress, decompress, create_transforms};

}  // namespace
}  // namespace qfnative

extern "C" quillfold_driver* register_quillfold_native_driver(void) {
  auto* driver = static_cast<quillfold_driver*>(quillfold_malloc(sizeof(quillfold_driver)));
  initialize_driver(driver, "native_driver", "so", 0, 4, &qfnative::kHandlers);
  quillfold_set_stream_namer(driver, qfnative::stream_name);
  register_driver(driver);
  return driver;
}
