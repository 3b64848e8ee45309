// Branch absolutization in .text, relocation tables, the dynamic symbol
// table with its string table and the System V hash rule.
#include <algorithm>

#include "quillfold/native/internal.h"

namespace qfnative {
namespace {

// Thumb-2 32-bit branch pair: first halfword 11110xxxxxxxxxxx, second with
// bits 15, 14, 12 = 1,0,1 (B.W), 1,1,1 (BL) or 1,1,0 (BLX).
inline bool thumb_branch(uint16_t h1, uint16_t h2) {
  if ((h1 & 0xF800) != 0xF000) return false;
  uint16_t b = h2 & 0xD000;
  return b == 0x9000 || b == 0xD000 || b == 0xC000;
}

// AArch64 BL: top six bits 100101.
inline bool a64_bl(uint32_t w) { return (w >> 26) == 0x25; }

// The 22 bits of a pair: high 11 from the first halfword, low 11 from the
// second. Compressing adds the pair's position term modulo 2^22, which
// makes calls to one target equal; the identifying bits stay as they are,
// so decoding finds exactly the same pairs.
void thumb_adjust(uint8_t* p, uint64_t n, bool forward) {
  uint64_t at = 0;
  while (at + 4 <= n) {
    uint16_t h1 = rd16(p + at), h2 = rd16(p + at + 2);
    if (!thumb_branch(h1, h2)) {
      at += 2;
      continue;
    }
    uint32_t v = (static_cast<uint32_t>(h1 & 0x7FF) << 11) | (h2 & 0x7FF);
    // ((position + 4) + 2v) / 2 = position / 2 + 2 + v: positions are even.
    uint32_t term = static_cast<uint32_t>(at / 2 + 2);
    v = (forward ? v + term : v - term) & 0x3FFFFF;
    wr16(p + at, static_cast<uint16_t>((h1 & 0xF800) | (v >> 11)));
    wr16(p + at + 2, static_cast<uint16_t>((h2 & 0xF800) | (v & 0x7FF)));
    at += 4;
  }
}

inline uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }

uint32_t sysv_hash(const uint8_t* name, uint64_t max) {
  uint32_t h = 0;
  for (uint64_t i = 0; i < max && name[i]; ++i) {
    h = (h << 4) + name[i];
    uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

struct SymLayout {
  uint32_t size;  // bytes per symbol
  uint32_t name, info, other, shndx, value, vsize, vwidth;
};
const SymLayout kSym32 = {16, 0, 12, 13, 14, 4, 8, 4};
const SymLayout kSym64 = {24, 0, 4, 5, 6, 8, 16, 8};

// Rebuilds a .hash table of `nbucket` buckets from the symbols in the order
// of the rule into `out` (cleared first). false when the table cannot hold
// it: a size that disagrees with nbucket and the symbol count, nbucket 0, or
// a name outside the string table.
bool hash_rebuild(uint8_t rule, uint32_t nbucket, const uint8_t* sym, uint64_t sym_n,
                  const uint8_t* str, uint64_t str_n, bool is64, uint8_t* out, uint64_t out_n) {
  const SymLayout& L = is64 ? kSym64 : kSym32;
  const uint64_t nchain = sym_n / L.size;
  if (nbucket == 0 || (rule != 1 && rule != 255)) return false;
  if (out_n != (2 + static_cast<uint64_t>(nbucket) + nchain) * 4) return false;
  memset(out, 0, out_n);
  wr32(out, nbucket);
  wr32(out + 4, static_cast<uint32_t>(nchain));
  uint8_t* buckets = out + 8;
  uint8_t* chains = buckets + 4ull * nbucket;
  // Last member of each bucket's chain, so appending is O(1).
  std::vector<uint32_t> tail(nbucket, UINT32_MAX);
  for (uint64_t k = 0; k < nchain; ++k) {
    const uint64_t i = rule == 1 ? nchain - 1 - k : k;
    const uint32_t name = rd32(sym + i * L.size + L.name);
    if (name == 0) continue;
    if (name >= str_n) return false;
    const uint32_t b = sysv_hash(str + name, str_n - name) % nbucket;
    if (tail[b] == UINT32_MAX)
      wr32(buckets + 4ull * b, static_cast<uint32_t>(i));
    else
      wr32(chains + 4ull * tail[b], static_cast<uint32_t>(i));
    tail[b] = static_cast<uint32_t>(i);
  }
  return true;
}

}  // namespace

void text_encode(uint8_t* p, uint64_t n, bool is64) {
  if (!is64) return thumb_adjust(p, n, true);
  for (uint64_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w = rd32(p + i);
    if (a64_bl(w)) w = (w & 0xFC000000u) | ((static_cast<uint32_t>(i / 4) + w + 2) & 0x3FFFFFFu);
    wr32(p + i, bswap32(w));
  }
}

void text_decode(uint8_t* p, uint64_t n, bool is64) {
  if (!is64) return thumb_adjust(p, n, false);
  for (uint64_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w = bswap32(rd32(p + i));
    if (a64_bl(w)) w = (w & 0xFC000000u) | ((w - static_cast<uint32_t>(i / 4) - 2) & 0x3FFFFFFu);
    wr32(p + i, w);
  }
}

void rel_encode(const uint8_t* p, uint64_t n, bool is64, Sink& out) {
  Delta offsets;
  if (is64) {
    for (uint64_t i = 0; i + 24 <= n; i += 24) {
      offsets.put(out, kRela3, rd64(p + i));
      out.bytes(kRela2, p + i + 8, 8);
      out.bytes(kRela, p + i + 16, 8);
    }
  } else {
    for (uint64_t i = 0; i + 8 <= n; i += 8) {
      offsets.put(out, kRel2, rd32(p + i));
      out.bytes(kRel, p + i + 4, 4);
    }
  }
}

bool rel_decode(Source& in, Span out, bool is64) {
  Delta offsets;
  const uint64_t step = is64 ? 24 : 8;
  if (out.n % step) in.fail();
  for (uint64_t i = 0; in.ok() && i + step <= out.n; i += step) {
    if (is64) {
      wr64(out.p + i, in.delta(kRela3, offsets));
      in.bytes(kRela2, out.p + i + 8, 8);
      in.bytes(kRela, out.p + i + 16, 8);
    } else {
      wr32(out.p + i, static_cast<uint32_t>(in.delta(kRel2, offsets)));
      in.bytes(kRel, out.p + i + 4, 4);
    }
  }
  return in.ok();
}

uint8_t hash_rule(const uint8_t* sym, uint64_t sym_n, const uint8_t* str, uint64_t str_n,
                  const uint8_t* hash, uint64_t hash_n, bool is64) {
  if (hash_n < 8) return 0;
  const uint32_t nbucket = rd32(hash), nchain = rd32(hash + 4);
  if ((2 + static_cast<uint64_t>(nbucket) + nchain) * 4 != hash_n) return 0;
  const uint8_t* buckets = hash + 8;
  const uint8_t* chains = buckets + 4ull * nbucket;
  bool down = true, up = true, any = false;
  // Each symbol is visited at most once, so a cycle cannot loop forever.
  std::vector<uint8_t> seen(nchain, 0);
  for (uint32_t b = 0; b < nbucket && (down || up); ++b) {
    uint32_t i = rd32(buckets + 4ull * b);
    while (i != 0 && i < nchain && !seen[i]) {
      seen[i] = 1;
      uint32_t next = rd32(chains + 4ull * i);
      if (next == 0) break;
      any = true;
      if (next >= i) down = false;
      if (next <= i) up = false;
      i = next;
    }
  }
  uint8_t rule = !any ? 0 : down ? 1 : up ? 255 : 0;
  if (rule == 0) return 0;
  // The rule stands only when the table it rebuilds is this one.
  std::vector<uint8_t> rebuilt(hash_n);
  if (!hash_rebuild(rule, nbucket, sym, sym_n, str, str_n, is64, rebuilt.data(), hash_n) ||
      memcmp(rebuilt.data(), hash, hash_n) != 0)
    return 0;
  return rule;
}

namespace {

// Streams of one symbol table's fields and of its string table.
struct SymStreams {
  uint32_t name, info, other, shndx, value, str;
};
const SymStreams kDynStreams = {kDynsym4, kDynsym, kDynsym2, kDynsym3, kDynsym5, kDynstr};
const SymStreams kSymtabStreams = {kSymtabName, kSymtab, kSymtabOther, kSymtabShndx, kSymtabValue,
                                   kStrtab};

void symbols_encode(const uint8_t* sym, uint64_t sym_n, const uint8_t* str, uint64_t str_n,
                    bool is64, const SymStreams& S, Sink& out) {
  const SymLayout& L = is64 ? kSym64 : kSym32;
  Delta names;
  for (uint64_t i = 0; i + L.size <= sym_n; i += L.size) {
    const uint8_t* s = sym + i;
    names.put(out, S.name, rd32(s + L.name));
    out.u8(S.info, s[L.info]);
    out.u8(S.other, s[L.other]);
    out.bytes(S.shndx, s + L.shndx, 2);
    // Only the low 32 bits are kept; the in-memory check refuses the
    // group when a value or size is wider.
    out.uleb(S.value, rd32(s + L.value));
    out.uleb(S.value, rd32(s + L.vsize));
  }
  out.bytes(S.str, str, str_n);
}

bool symbols_decode(Source& in, Span sym, Span str, bool is64, const SymStreams& S) {
  const SymLayout& L = is64 ? kSym64 : kSym32;
  if (sym.n % L.size) in.fail();
  Delta names;
  for (uint64_t i = 0; in.ok() && i + L.size <= sym.n; i += L.size) {
    uint8_t* s = sym.p + i;
    memset(s, 0, L.size);
    wr32(s + L.name, static_cast<uint32_t>(in.delta(S.name, names)));
    s[L.info] = in.u8(S.info);
    s[L.other] = in.u8(S.other);
    in.bytes(S.shndx, s + L.shndx, 2);
    wr32(s + L.value, in.uleb(S.value));
    wr32(s + L.vsize, in.uleb(S.value));
  }
  in.bytes(S.str, str.p, str.n);
  return in.ok();
}

}  // namespace

void dynsym_encode(const uint8_t* sym, uint64_t sym_n, const uint8_t* str, uint64_t str_n,
                   const uint8_t* hash, uint64_t hash_n, bool is64, Sink& out) {
  symbols_encode(sym, sym_n, str, str_n, is64, kDynStreams, out);
  const uint8_t rule = hash_rule(sym, sym_n, str, str_n, hash, hash_n, is64);
  out.u8(kHash, rule);
  if (rule)
    out.u32(kHash, rd32(hash));
  else
    out.bytes(kHash, hash, hash_n);
}

bool dynsym_decode(Source& in, Span sym, Span str, Span hash, bool is64) {
  symbols_decode(in, sym, str, is64, kDynStreams);
  const uint8_t rule = in.u8(kHash);
  if (!in.ok()) return false;
  if (rule == 0) return in.bytes(kHash, hash.p, hash.n);
  const uint32_t nbucket = in.u32(kHash);
  if (!in.ok() ||
      !hash_rebuild(rule, nbucket, sym.p, sym.n, str.p, str.n, is64, hash.p, hash.n)) {
    in.fail();
    return false;
  }
  return true;
}

void symtab_encode(const uint8_t* sym, uint64_t sym_n, const uint8_t* str, uint64_t str_n,
                   bool is64, Sink& out) {
  symbols_encode(sym, sym_n, str, str_n, is64, kSymtabStreams, out);
}

bool symtab_decode(Source& in, Span sym, Span str, bool is64) {
  return symbols_decode(in, sym, str, is64, kSymtabStreams);
}

}  // namespace qfnative
