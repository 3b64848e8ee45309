// Unwind codings on hand-built sections: .eh_frame with its header table,
// exception tables with a padded type table offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillfold/native/internal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace qfnative;

void put32(Bytes* b, uint32_t v) {
  b->resize(b->size() + 4);
  store_le32(b->data() + b->size() - 4, v);
}

constexpr uint64_t kEhAddr = 0x1000, kHdrAddr = 0xF00;

struct EhFrame {
  Bytes eh, hdr;
};

// One CIE "zR" with pc-relative sdata4 FDE pointers, then one 20-byte FDE
// per raw location, then the zero terminator when asked. The header table
// is built here independently: datarel sdata4 pairs sorted by location, the
// later of two FDEs with the same location left out.
EhFrame build(const std::vector<int32_t>& raw, bool terminator) {
  EhFrame f;
  const uint8_t cie[] = {16, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x78, 30, 1, 0x1B,
                         0x0C, 0x1F, 0x00};
  f.eh.assign(cie, cie + sizeof cie);
  std::vector<std::pair<int32_t, int32_t>> table;
  std::vector<int64_t> seen;
  for (size_t i = 0; i < raw.size(); ++i) {
    const uint32_t off = static_cast<uint32_t>(f.eh.size());
    put32(&f.eh, 16);
    put32(&f.eh, off + 4);  // back to the CIE at 0
    put32(&f.eh, static_cast<uint32_t>(raw[i]));
    put32(&f.eh, 0x40);  // address range
    const uint8_t tail[] = {0, 0, 0, 0};  // augmentation length 0, nops
    f.eh.insert(f.eh.end(), tail, tail + 4);
    const int64_t loc = static_cast<int64_t>(kEhAddr) + off + 8 + raw[i];
    if (std::find(seen.begin(), seen.end(), loc) != seen.end()) continue;
    seen.push_back(loc);
    table.emplace_back(static_cast<int32_t>(loc - kHdrAddr),
                       static_cast<int32_t>(kEhAddr + off - kHdrAddr));
  }
  if (terminator) put32(&f.eh, 0);
  std::sort(table.begin(), table.end());
  f.hdr = {1, 0x1B, 0x03, 0x3B};
  put32(&f.hdr, static_cast<uint32_t>(kEhAddr - (kHdrAddr + 4)));
  put32(&f.hdr, static_cast<uint32_t>(table.size()));
  for (const auto& t : table) {
    put32(&f.hdr, static_cast<uint32_t>(t.first));
    put32(&f.hdr, static_cast<uint32_t>(t.second));
  }
  return f;
}

struct EhRow {
  const char* name;
  std::vector<int32_t> raw;
  bool terminator;
  uint32_t trailer;
  std::vector<uint32_t> duplicates;
};

const EhRow kEhRows[] = {
    {"terminated", {0x100, 0x200, -0x80}, true, 4, {}},
    {"no terminator", {0x100, 0x200}, false, 0, {}},
    // FDE 1 lies 20 bytes after FDE 0: a raw value 20 lower is the same
    // location, so FDE 1 is the duplicate and has no table entry.
    {"duplicate location", {0x100, 0x100 - 20, 0x300}, true, 4, {1}},
};

TEST(EhFrame, RebuildsSectionAndHeaderTableFromTheFields) {
  for (const EhRow& r : kEhRows) {
    EhFrame f = build(r.raw, r.terminator);
    Sink out;
    ASSERT_TRUE(ehframe_encode(f.eh.data(), f.eh.size(), kEhAddr, f.hdr.data(), f.hdr.size(),
                               kHdrAddr, out))
        << r.name;
    // Direct stream: header head, the two pointers as 8 bytes each, the
    // trailer length, the duplicate list ended by -1, the trailer bytes.
    const Bytes& d = out.at(kDirect);
    ASSERT_EQ(d.size(), 4 + 16 + 4 + 4 * (r.duplicates.size() + 1)) << r.name;
    EXPECT_EQ(load_le32(d.data() + 20), r.trailer) << r.name;
    for (size_t i = 0; i < r.duplicates.size(); ++i)
      EXPECT_EQ(load_le32(d.data() + 24 + 4 * i), r.duplicates[i]) << r.name;
    EXPECT_EQ(load_le32(d.data() + 24 + 4 * r.duplicates.size()), 0xFFFFFFFFu) << r.name;
    Bytes eh(f.eh.size()), hdr(f.hdr.size());
    Source in(&out);
    ASSERT_TRUE(ehframe_decode(in, Span{eh.data(), eh.size()}, kEhAddr,
                               Span{hdr.data(), hdr.size()}, kHdrAddr))
        << r.name;
    EXPECT_TRUE(in.drained()) << r.name;
    EXPECT_TRUE(eh == f.eh) << r.name;
    EXPECT_TRUE(hdr == f.hdr) << r.name;
  }
}

TEST(EhFrame, PointerValuesAreTheRawFieldsNotTheAddressesTheyDesignate) {
  EhFrame f = build({0x100, -0x80}, true);
  Sink out;
  ASSERT_TRUE(ehframe_encode(f.eh.data(), f.eh.size(), kEhAddr, f.hdr.data(), f.hdr.size(),
                             kHdrAddr, out));
  Source in(&out);
  Delta locations;
  EXPECT_EQ(in.delta(kEhFrame2, locations), 0x100u);
  // The eh_frame_ptr of the header: the pc-relative field as it lies.
  EXPECT_EQ(load_le64(out.at(kDirect).data() + 4), kEhAddr - (kHdrAddr + 4));
}

struct BadRow {
  const char* name;
  void (*mutate)(EhFrame* f);
};

const BadRow kBadRows[] = {
    {"CIE pointer to an FDE", [](EhFrame* f) { store_le32(f->eh.data() + 44, 44 - 20); }},
    {"CIE pointer past the start", [](EhFrame* f) { store_le32(f->eh.data() + 24, 0x1000); }},
    {"unknown augmentation letter", [](EhFrame* f) { f->eh[10] = 'S'; }},
    {"entry longer than the section", [](EhFrame* f) { store_le32(f->eh.data() + 20, 0x10000); }},
    {"64-bit length", [](EhFrame* f) { store_le32(f->eh.data() + 20, 0xFFFFFFFFu); }},
    {"table encoding udata4", [](EhFrame* f) { f->hdr[3] = 0x03; }},
    {"header table one entry short", [](EhFrame* f) { f->hdr.resize(f->hdr.size() - 8); }},
    {"header table out of order",
     [](EhFrame* f) { std::swap_ranges(f->hdr.begin() + 12, f->hdr.begin() + 20, f->hdr.begin() + 20); }},
};

TEST(EhFrame, SectionsTheWalkDoesNotUnderstandAreRefused) {
  for (const BadRow& r : kBadRows) {
    EhFrame f = build({0x100, 0x200}, true);
    r.mutate(&f);
    Sink out;
    EXPECT_FALSE(ehframe_encode(f.eh.data(), f.eh.size(), kEhAddr, f.hdr.data(), f.hdr.size(),
                                kHdrAddr, out))
        << r.name;
  }
}

// One LSDA: no LPStart, type table in indirect pc-relative sdata4 whose
// offset (12) is written in two bytes, one ULEB128 call site with action 1,
// one action record, one type entry.
const uint8_t kLsda[] = {0xFF, 0x9B, 0x8C, 0x00, 0x01, 0x04, 0x00, 0x08,
                         0x10, 0x01, 0x01, 0x00, 0x44, 0x33, 0x22, 0x11};

TEST(ExceptTable, PaddedTypeTableOffsetTurnsThePadSettingOnByItself) {
  ASSERT_EQ(FLAGS_gcc_except_table_pad_LEB, 0u);
  Sink out;
  ASSERT_TRUE(lsda_encode(kLsda, sizeof kLsda, out));
  const Bytes& s = out.at(kExcept5);
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[0], 0);  // not omitted
  EXPECT_EQ(s[1], 1);  // padding on
  EXPECT_EQ(s[2], 1);  // one byte more than the shortest form
  uint8_t back[sizeof kLsda];
  Source in(&out);
  ASSERT_TRUE(lsda_decode(in, Span{back, sizeof back}));
  EXPECT_TRUE(in.drained());
  EXPECT_EQ(memcmp(back, kLsda, sizeof kLsda), 0);
}

TEST(ExceptTable, FormsThatDoNotRebuildAreNotCoded) {
  struct Row {
    const char* name;
    size_t at;
    uint8_t value;
  } rows[] = {{"LPStart present", 0, 0x00},
              {"call-site length not a multiple of 4", 7, 0x07},
              {"action record past the section", 9, 0x7F},
              {"call-site encoding sdata4", 4, 0x0B}};
  for (const Row& r : rows) {
    Bytes l(kLsda, kLsda + sizeof kLsda);
    l[r.at] = r.value;
    Sink out;
    EXPECT_FALSE(lsda_encode(l.data(), l.size(), out)) << r.name;
  }
}

}  // namespace

namespace {

// Decoding hostile values: each row breaks one value of a good encoding; the
// decoder must refuse it without writing outside the sections.
struct HostileEhRow {
  const char* name;
  void (*mutate)(Sink* s);
};

const HostileEhRow kHostileEh[] = {
    {"trailer past the end", [](Sink* s) { store_le32(s->at(kDirect).data() + 20, 0x10000); }},
    {"trailer of 2 bytes", [](Sink* s) { store_le32(s->at(kDirect).data() + 20, 2); }},
    {"duplicate index past the FDEs", [](Sink* s) { store_le32(s->at(kDirect).data() + 24, 7); }},
    {"table encoding changed", [](Sink* s) { s->at(kDirect)[3] = 0x1B; }},
    {"FDE refers to no CIE", [](Sink* s) {
       // Stream 23: CIE id, length, then 16 more CIE bytes; the FDE's
       // reference follows.
       Bytes& c = s->at(kEhFrame);
       store_le32(c.data() + c.size() - 8, 99);
     }},
    {"FDE pointer encoding udata8", [](Sink* s) { s->at(kEhFrame3)[1] = 0x04; }},
    {"FDE values cut short", [](Sink* s) { s->at(kEhFrame2).resize(2); }},
};

TEST(EhFrame, HostileValuesFailTheDecode) {
  for (const HostileEhRow& r : kHostileEh) {
    EhFrame f = build({0x100, 0x200}, true);
    Sink out;
    ASSERT_TRUE(ehframe_encode(f.eh.data(), f.eh.size(), kEhAddr, f.hdr.data(), f.hdr.size(),
                               kHdrAddr, out));
    r.mutate(&out);
    Bytes eh(f.eh.size()), hdr(f.hdr.size());
    Source in(&out);
    EXPECT_FALSE(ehframe_decode(in, Span{eh.data(), eh.size()}, kEhAddr,
                                Span{hdr.data(), hdr.size()}, kHdrAddr))
        << r.name;
  }
}

TEST(ExceptTable, HostileValuesFailTheDecode) {
  struct Row {
    const char* name;
    size_t at;  // byte of stream 55
    uint8_t value;
  } rows[] = {
      {"LPStart encoding 0", SIZE_MAX, 0},
      {"call-site table longer than the section", 5, 0x7F},
      {"type table offset past the section", 4, 0x7F},
      {"type table encoding uleb128", 3, 0x01},
  };
  for (const Row& r : rows) {
    Sink out;
    ASSERT_TRUE(lsda_encode(kLsda, sizeof kLsda, out));
    if (r.at == SIZE_MAX)
      out.at(kExcept4)[0] = r.value;
    else
      out.at(kExcept5).at(r.at) = r.value;
    uint8_t back[sizeof kLsda];
    Source in(&out);
    EXPECT_FALSE(lsda_decode(in, Span{back, sizeof back}) && in.drained()) << r.name;
  }
}

TEST(ArmExidx, UnknownEntryKindFailsTheDecode) {
  uint8_t idx[8];
  store_le32(idx, 0x10);
  store_le32(idx + 4, 1);
  Sink out;
  exidx_encode(idx, 8, 0, nullptr, 0, 0, out);
  out.at(kArmExidx2)[0] = 7;
  uint8_t back[8];
  Source in(&out);
  EXPECT_FALSE(exidx_decode(in, Span{back, 8}, 0, Span{}, 0));
}

}  // namespace
