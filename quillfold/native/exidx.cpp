// The ARM exception index (.ARM.exidx) and its table (.ARM.extab), class 32.
//
// An index entry is two words: a prel31 offset to the function, then 1
// (cannot unwind), inline unwind data (bit 31 set) or a prel31 offset to a
// table entry. Function offsets are made section-relative (o + word) so that
// consecutive entries differ by small amounts. A table entry whose first word
// is a personality routine offset (bit 31 clear) gets its distance from the
// table start added, for the same reason; decoding undoes it entry by entry
// in reverse order, which the in-memory check at compress time confirms.
#include <vector>

#include "quillfold/native/internal.h"

namespace qfnative {
namespace {

enum EntryKind : uint8_t { kCantUnwind = 0, kInline = 1, kTable = 2 };

inline int64_t prel31(uint32_t w) { return static_cast<int32_t>(w << 1) >> 1; }

// Offset in .ARM.extab of the table entry that the entry at `o` designates,
// or -1 when its personality word would not lie inside .ARM.extab.
int64_t extab_target(uint64_t exidx_off, uint64_t o, uint32_t w1, uint64_t extab_off,
                     uint64_t extab_n) {
  const int64_t t = static_cast<int64_t>(exidx_off + o + 4) + prel31(w1) -
                    static_cast<int64_t>(extab_off);
  if (t < 0 || !in_range(static_cast<uint64_t>(t), 4, extab_n)) return -1;
  return t;
}

}  // namespace

void exidx_encode(const uint8_t* exidx, uint64_t exidx_n, uint64_t exidx_off, const uint8_t* extab,
                  uint64_t extab_n, uint64_t extab_off, Sink& out) {
  std::vector<uint8_t> table(extab, extab + extab_n);
  Delta f, t;
  for (uint64_t o = 0; o + 8 <= exidx_n; o += 8) {
    const uint32_t w0 = load_le32(exidx + o), w1 = load_le32(exidx + o + 4);
    f.put(out, kArmExidx, static_cast<uint32_t>(o + w0));
    if (w1 == 1) {
      out.u8(kArmExidx2, kCantUnwind);
    } else if (w1 & 0x80000000u) {
      out.u8(kArmExidx2, kInline);
      out.u32(kArmExidx3, w1 - 0x80000000u);
    } else {
      out.u8(kArmExidx2, kTable);
      t.put(out, kArmExidx2, w1);
      const int64_t at = extab_target(exidx_off, o, w1, extab_off, extab_n);
      if (at >= 0) {
        uint32_t p = load_le32(table.data() + at);
        if (!(p & 0x80000000u)) store_le32(table.data() + at, p + static_cast<uint32_t>(at));
      }
    }
  }
  out.bytes(kArmExtab, table.data(), table.size());
}

bool exidx_decode(Source& in, Span exidx, uint64_t exidx_off, Span extab, uint64_t extab_off) {
  if (exidx.n % 8) in.fail();
  Delta f, t;
  for (uint64_t o = 0; in.ok() && o + 8 <= exidx.n; o += 8) {
    store_le32(exidx.p + o,
               static_cast<uint32_t>(in.delta(kArmExidx, f)) - static_cast<uint32_t>(o));
    const uint8_t kind = in.u8(kArmExidx2);
    uint32_t w1 = 1;
    if (kind == kInline)
      w1 = in.u32(kArmExidx3) + 0x80000000u;
    else if (kind == kTable)
      w1 = static_cast<uint32_t>(in.delta(kArmExidx2, t));
    else if (kind != kCantUnwind)
      in.fail();
    store_le32(exidx.p + o + 4, w1);
  }
  in.bytes(kArmExtab, extab.p, extab.n);
  if (!in.ok()) return false;
  for (uint64_t k = exidx.n / 8; k-- > 0;) {
    const uint64_t o = k * 8;
    const uint32_t w1 = load_le32(exidx.p + o + 4);
    if (w1 == 1 || (w1 & 0x80000000u)) continue;
    const int64_t at = extab_target(exidx_off, o, w1, extab_off, extab.n);
    if (at < 0) continue;
    const uint32_t p = load_le32(extab.p + at) - static_cast<uint32_t>(at);
    if (!(p & 0x80000000u)) store_le32(extab.p + at, p);
  }
  return true;
}

}  // namespace qfnative
