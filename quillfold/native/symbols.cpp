// Branch absolutization in .text, relocation tables, the dynamic symbol
// table with its string table and the System V hash rule.
#include <algorithm>
#include <string>
#include <unordered_map>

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
    uint16_t h1 = load_le16(p + at), h2 = load_le16(p + at + 2);
    if (!thumb_branch(h1, h2)) {
      at += 2;
      continue;
    }
    uint32_t v = (static_cast<uint32_t>(h1 & 0x7FF) << 11) | (h2 & 0x7FF);
    // ((position + 4) + 2v) / 2 = position / 2 + 2 + v: positions are even.
    uint32_t term = static_cast<uint32_t>(at / 2 + 2);
    v = (forward ? v + term : v - term) & 0x3FFFFF;
    store_le16(p + at, static_cast<uint16_t>((h1 & 0xF800) | (v >> 11)));
    store_le16(p + at + 2, static_cast<uint16_t>((h2 & 0xF800) | (v & 0x7FF)));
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
  store_le32(out, nbucket);
  store_le32(out + 4, static_cast<uint32_t>(nchain));
  uint8_t* buckets = out + 8;
  uint8_t* chains = buckets + 4ull * nbucket;
  // Last member of each bucket's chain, so appending is O(1).
  std::vector<uint32_t> tail(nbucket, UINT32_MAX);
  for (uint64_t k = 0; k < nchain; ++k) {
    const uint64_t i = rule == 1 ? nchain - 1 - k : k;
    const uint32_t name = load_le32(sym + i * L.size + L.name);
    if (name == 0) continue;
    if (name >= str_n) return false;
    const uint32_t b = sysv_hash(str + name, str_n - name) % nbucket;
    if (tail[b] == UINT32_MAX)
      store_le32(buckets + 4ull * b, static_cast<uint32_t>(i));
    else
      store_le32(chains + 4ull * tail[b], static_cast<uint32_t>(i));
    tail[b] = static_cast<uint32_t>(i);
  }
  return true;
}

}  // namespace

void text_encode(uint8_t* p, uint64_t n, bool is64) {
  if (!is64) return thumb_adjust(p, n, true);
  for (uint64_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w = load_le32(p + i);
    if (a64_bl(w)) w = (w & 0xFC000000u) | ((static_cast<uint32_t>(i / 4) + w + 2) & 0x3FFFFFFu);
    store_le32(p + i, bswap32(w));
  }
}

void text_decode(uint8_t* p, uint64_t n, bool is64) {
  if (!is64) return thumb_adjust(p, n, false);
  for (uint64_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w = bswap32(load_le32(p + i));
    if (a64_bl(w)) w = (w & 0xFC000000u) | ((w - static_cast<uint32_t>(i / 4) - 2) & 0x3FFFFFFu);
    store_le32(p + i, w);
  }
}

void rel_encode(const uint8_t* p, uint64_t n, bool is64, Sink& out) {
  Delta offsets;
  if (is64) {
    for (uint64_t i = 0; i + 24 <= n; i += 24) {
      offsets.put(out, kRela3, load_le64(p + i));
      out.bytes(kRela2, p + i + 8, 8);
      out.bytes(kRela, p + i + 16, 8);
    }
  } else {
    for (uint64_t i = 0; i + 8 <= n; i += 8) {
      offsets.put(out, kRel2, load_le32(p + i));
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
      store_le64(out.p + i, in.delta(kRela3, offsets));
      in.bytes(kRela2, out.p + i + 8, 8);
      in.bytes(kRela, out.p + i + 16, 8);
    } else {
      store_le32(out.p + i, static_cast<uint32_t>(in.delta(kRel2, offsets)));
      in.bytes(kRel, out.p + i + 4, 4);
    }
  }
  return in.ok();
}

uint8_t hash_rule(const uint8_t* sym, uint64_t sym_n, const uint8_t* str, uint64_t str_n,
                  const uint8_t* hash, uint64_t hash_n, bool is64) {
  if (hash_n < 8) return 0;
  const uint32_t nbucket = load_le32(hash), nchain = load_le32(hash + 4);
  if ((2 + static_cast<uint64_t>(nbucket) + nchain) * 4 != hash_n) return 0;
  const uint8_t* buckets = hash + 8;
  const uint8_t* chains = buckets + 4ull * nbucket;
  bool down = true, up = true, any = false;
  // Each symbol is visited at most once, so a cycle cannot loop forever.
  std::vector<uint8_t> seen(nchain, 0);
  for (uint32_t b = 0; b < nbucket && (down || up); ++b) {
    uint32_t i = load_le32(buckets + 4ull * b);
    while (i != 0 && i < nchain && !seen[i]) {
      seen[i] = 1;
      uint32_t next = load_le32(chains + 4ull * i);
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

void dynsym_encode(const uint8_t* sym, uint64_t sym_n, const uint8_t* str, uint64_t str_n,
                   const uint8_t* hash, uint64_t hash_n, bool is64, Sink& out) {
  const SymLayout& L = is64 ? kSym64 : kSym32;
  Delta names;
  for (uint64_t i = 0; i + L.size <= sym_n; i += L.size) {
    const uint8_t* s = sym + i;
    names.put(out, kDynsym4, load_le32(s + L.name));
    out.u8(kDynsym, s[L.info]);
    out.u8(kDynsym2, s[L.other]);
    out.bytes(kDynsym3, s + L.shndx, 2);
    // Only the low 32 bits are kept; the in-memory check refuses the
    // group when a value or size is wider.
    out.uleb(kDynsym5, load_le32(s + L.value));
    out.uleb(kDynsym5, load_le32(s + L.vsize));
  }
  out.bytes(kDynstr, str, str_n);
  const uint8_t rule = hash_rule(sym, sym_n, str, str_n, hash, hash_n, is64);
  out.u8(kHash, rule);
  if (rule)
    out.u32(kHash, load_le32(hash));
  else
    out.bytes(kHash, hash, hash_n);
}

bool dynsym_decode(Source& in, Span sym, Span str, Span hash, bool is64) {
  const SymLayout& L = is64 ? kSym64 : kSym32;
  if (sym.n % L.size) in.fail();
  Delta names;
  for (uint64_t i = 0; in.ok() && i + L.size <= sym.n; i += L.size) {
    uint8_t* s = sym.p + i;
    memset(s, 0, L.size);
    store_le32(s + L.name, static_cast<uint32_t>(in.delta(kDynsym4, names)));
    s[L.info] = in.u8(kDynsym);
    s[L.other] = in.u8(kDynsym2);
    in.bytes(kDynsym3, s + L.shndx, 2);
    store_le32(s + L.value, in.uleb(kDynsym5));
    store_le32(s + L.vsize, in.uleb(kDynsym5));
  }
  in.bytes(kDynstr, str.p, str.n);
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

// The full symbol table differs from the dynamic one in what is worth
// coding: new names are laid out in the string table in symbol order (so
// st_name is coded against the furthest name end so far; a name used again
// lies before it), and every exported symbol is
// also in .dynsym (so such a symbol is coded as a reference to that entry).
namespace {

// End of the name at `name` plus one: where the next name is expected.
uint32_t next_name(const uint8_t* str, uint64_t str_n, uint32_t name) {
  if (name >= str_n) return name;
  const void* nul = memchr(str + name, 0, str_n - name);
  return nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - str + 1) : name;
}

// Every field of a symbol but st_name, as one key.
std::string fields(const uint8_t* s, const SymLayout& L) {
  std::string k(reinterpret_cast<const char*>(s), L.size);
  memset(&k[L.name], 0, 4);
  return k;
}

}  // namespace

void symtab_encode(const uint8_t* sym, uint64_t sym_n, const uint8_t* str, uint64_t str_n,
                   const uint8_t* dyn, uint64_t dyn_n, const uint8_t* dynstr, uint64_t dynstr_n,
                   bool is64, Sink& out) {
  const SymLayout& L = is64 ? kSym64 : kSym32;
  // .dynsym entries by name; the first of equal names wins.
  std::unordered_map<std::string, uint32_t> by_name;
  for (uint64_t j = 0; dyn && (j + 1) * L.size <= dyn_n; ++j) {
    const uint32_t name = load_le32(dyn + j * L.size + L.name);
    if (name == 0 || name >= dynstr_n) continue;
    const char* p = reinterpret_cast<const char*>(dynstr + name);
    by_name.emplace(std::string(p, strnlen(p, dynstr_n - name)), static_cast<uint32_t>(j));
  }
  out.bytes(kStrtab, str, str_n);
  uint32_t expect = 0, previous = 0;
  for (uint64_t i = 0; i + L.size <= sym_n; i += L.size) {
    const uint8_t* s = sym + i;
    const uint32_t name = load_le32(s + L.name);
    out.sleb(kSymtabName, static_cast<int32_t>(name - expect));
    expect = std::max(expect, next_name(str, str_n, name));
    auto it = by_name.end();
    if (name != 0 && name < str_n) {
      const char* p = reinterpret_cast<const char*>(str + name);
      it = by_name.find(std::string(p, strnlen(p, str_n - name)));
    }
    if (it != by_name.end() && fields(dyn + uint64_t(it->second) * L.size, L) == fields(s, L)) {
      out.u8(kSymtabCopy, 1);
      out.sleb(kSymtabCopy, static_cast<int32_t>(it->second - previous));
      previous = it->second;
      continue;
    }
    out.u8(kSymtabCopy, 0);
    out.u8(kSymtab, s[L.info]);
    out.u8(kSymtabOther, s[L.other]);
    out.bytes(kSymtabShndx, s + L.shndx, 2);
    // Only the low 32 bits are kept; the in-memory check refuses the
    // group when a value or size is wider.
    out.uleb(kSymtabValue, load_le32(s + L.value));
    out.uleb(kSymtabValue, load_le32(s + L.vsize));
  }
}

bool symtab_decode(Source& in, Span sym, Span str, const uint8_t* dyn, uint64_t dyn_n,
                   bool is64) {
  const SymLayout& L = is64 ? kSym64 : kSym32;
  if (sym.n % L.size) in.fail();
  in.bytes(kStrtab, str.p, str.n);
  uint32_t expect = 0, previous = 0;
  for (uint64_t i = 0; in.ok() && i + L.size <= sym.n; i += L.size) {
    uint8_t* s = sym.p + i;
    const uint32_t name = expect + static_cast<uint32_t>(in.sleb(kSymtabName));
    expect = std::max(expect, next_name(str.p, str.n, name));
    const uint8_t copy = in.u8(kSymtabCopy);
    if (copy == 1) {
      const uint32_t j = previous + static_cast<uint32_t>(in.sleb(kSymtabCopy));
      if (!dyn || !in.ok() || j >= dyn_n / L.size) {
        in.fail();
        return false;
      }
      memcpy(s, dyn + uint64_t(j) * L.size, L.size);
      previous = j;
    } else if (copy == 0) {
      memset(s, 0, L.size);
      s[L.info] = in.u8(kSymtab);
      s[L.other] = in.u8(kSymtabOther);
      in.bytes(kSymtabShndx, s + L.shndx, 2);
      store_le32(s + L.value, in.uleb(kSymtabValue));
      store_le32(s + L.vsize, in.uleb(kSymtabValue));
    } else {
      in.fail();
    }
    store_le32(s + L.name, name);
  }
  return in.ok();
}

}  // namespace qfnative
