// The native driver through the kernel: round trips of built fixtures, the
// golden values of the codings, hostile members and archives.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "quillfold/native/internal.h"
#include "quillfold/native/native.h"
#include "tests/quillfold_native/fixtures.h"

namespace {

using qfn_test::Bytes;
using namespace qfnative;

// Declares `bytes` outside the do block so that it stays visible to the test. GTEST_SKIP returns
// from the enclosing function, so this belongs directly in a test body, and inside a loop it ends
// the whole test, not one turn. The name must exist in kVariants because the lookup is
// dereferenced.
#define FIXTURE_OR_SKIP(name, bytes)                                       \
  Bytes bytes;                                                             \
  do {                                                                     \
    std::string why_;                                                      \
    if (!qfn_test::fixture(*qfn_test::find_variant(name), &bytes, &why_)) { \
      GTEST_SKIP() << why_;                                                \
    }                                                                      \
  } while (0)

// Looks into the live archive, so it has to be called before the archive is destroyed.
uint32_t stream_count(quillfold_archive* a, uint32_t slot) { return a->streams->slots[slot]->count; }

// ------------------------------------------------------------ round trips

struct RoundTripRow {
  const char* variant;
  std::vector<uint32_t> filled;  // streams that must hold values
  std::vector<uint32_t> empty;   // streams that must stay empty
  // A System V table that follows a known order takes 5 bytes: the rule and a 4-byte nbucket. The
  // gnu variants have no such table and store the rule byte alone.
  int hash_bytes;                // bytes of stream 36, or -1: not checked
};

// Structured groups show up as values in their field streams: 3 exidx kinds,
// 11 / 14 relocation offsets, 21 symbol names, 24 FDEs, 53 action records;
// 46 and 47 carry the trap fill between separate code segments.
const RoundTripRow kRoundTrips[] = {
    {"arm32-sysv", {kArmExidx2, kArmExtab, kRel2, kDynsym4, kText}, {kGapBytes}, 5},
    {"arm32-both", {kArmExidx2, kRel2, kDynsym4, kText}, {}, 5},
    {"arm32-gnu", {kArmExidx2, kRel2, kDynsym4}, {}, 1},
    {"arm32-separate-code", {kArmExidx2, kRel2, kDynsym4, kGapRuns, kGapBytes}, {}, -1},
    {"arm32-packed-relocs", {kArmExidx2, kDynsym4, kUnknown}, {}, -1},
    {"arm32-stripped", {kArmExidx2, kRel2, kDynsym4}, {}, -1},
    {"arm64-sysv", {kRela3, kDynsym4, kText, kEhFrame2, kExcept3}, {kRel2, kArmExidx2}, 5},
    {"arm64-both", {kRela3, kDynsym4, kEhFrame2, kExcept3}, {}, 5},
    {"arm64-gnu", {kRela3, kDynsym4, kEhFrame2}, {}, 1},
    {"arm64-separate-code", {kRela3, kDynsym4, kEhFrame2}, {}, -1},
    {"arm64-packed-relocs", {kDynsym4, kEhFrame2, kUnknown}, {}, -1},
    {"arm64-stripped", {kRela3, kDynsym4, kEhFrame2}, {}, -1},
};

class RoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

TEST_P(RoundTrip, RebuildsByteForByteWithItsGroupsCoded) {
  const RoundTripRow& row = GetParam();
  FIXTURE_OR_SKIP(row.variant, member);
  quillfold_archive* a = nullptr;
  ASSERT_EQ(qfn_test::pack(member, &a), 0u);
  // Byte equality would also hold if a group had been stored verbatim; the stream counts show that
  // it was really coded.
  for (uint32_t s : row.filled) EXPECT_GT(stream_count(a, s), 0u) << "stream " << s;
  for (uint32_t s : row.empty) EXPECT_EQ(stream_count(a, s), 0u) << "stream " << s;
  if (row.hash_bytes >= 0) {
    EXPECT_EQ(stream_count(a, kHash), uint32_t(row.hash_bytes));
  }
  Bytes archive = qfn_test::write_plain(a);
  quillfold_archive_destroy(a);
  Bytes back;
  ASSERT_EQ(qfn_test::unpack_first(archive, &back), 0u);
  EXPECT_TRUE(back == member);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripRow>& i) {
                           std::string n = i.param.variant;
                           // Googletest allows only letters, digits and underscores here, so
                           // arm32-sysv becomes arm32_sysv.
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

TEST(NativeImages, TwoImagesInOneMemberAreBothCoded) {
  for (const char* v : {"arm32-sysv", "arm64-sysv"}) {
    FIXTURE_OR_SKIP(v, one);
    ASSERT_EQ(one.size() % 8, 0u) << v;  // the chain rule lands exactly here
    Bytes two = one;
    // The vector is joined from `one`, not from itself, because inserting a vector's own range
    // into it is not allowed.
    two.insert(two.end(), one.begin(), one.end());
    quillfold_archive* a = nullptr;
    ASSERT_EQ(qfn_test::pack(two, &a), 0u) << v;
    Bytes archive = qfn_test::write_plain(a);
    quillfold_archive_destroy(a);
    qfn_test::Parsed p = qfn_test::parse_plain(archive);
    const Bytes* direct = p.slot(kDirect);
    ASSERT_NE(direct, nullptr);
    // A coded image leaves its ELF header in the direct stream, so two magics show that the second
    // image was parsed as well.
    int headers = 0;
    // The literal below is split in two because E is a hex digit and would otherwise be taken into
    // the \x7f escape.
    for (size_t i = 0; i + 4 <= direct->size(); ++i)
      headers += memcmp(direct->data() + i, "\x7f" "ELF", 4) == 0;
    EXPECT_EQ(headers, 2) << v;
    Bytes back;
    ASSERT_EQ(qfn_test::unpack_first(archive, &back), 0u) << v;
    EXPECT_TRUE(back == two) << v;
  }
}

TEST(NativeImages, EmptyMemberRoundTrips) {
  quillfold_archive* a = nullptr;
  ASSERT_EQ(qfn_test::pack(Bytes(), &a), 0u);
  Bytes archive = qfn_test::write_plain(a);
  quillfold_archive_destroy(a);
  // Starts with one byte, so that an empty result proves the call replaced the contents.
  Bytes back{1};
  ASSERT_EQ(qfn_test::unpack_first(archive, &back), 0u);
  EXPECT_TRUE(back.empty());
}

std::vector<std::string> g_lines;
void collect(const char* line, void*) { g_lines.push_back(line); }

TEST(NativeImages, UnknownSectionNamesGoThroughTheMessageCallback) {
  FIXTURE_OR_SKIP("arm32-sysv", member);
  g_lines.clear();
  quillfold_native_set_message_callback(collect, nullptr);
  quillfold_archive* a = nullptr;
  ASSERT_EQ(qfn_test::pack(member, &a), 0u);
  // Removed before the checks, so that a failing one cannot leave the callback installed for later
  // tests.
  quillfold_native_set_message_callback(nullptr, nullptr);
  EXPECT_GT(stream_count(a, kUnknown), 0u);
  quillfold_archive_destroy(a);
  ASSERT_FALSE(g_lines.empty());
  bool seen = false;
  // The section comes from the fixture source, and the whole line is compared, including its
  // newline.
  for (const std::string& l : g_lines) seen |= l == "Found unexpected elf section: qf_extra.\n";
  EXPECT_TRUE(seen);
}

// ---------------------------------------------------------- golden values

TEST(NativeGolden, Arm64BranchWithLinkIsAbsolutizedAndWordsAreByteReversed) {
  // Five words, so that the branches sit at word positions other than zero. A position counted in
  // bytes instead of words would then give a different target.
  uint8_t text[20] = {0};
  store_le32(text + 12, 0x94000005u);  // word 3: BL with offset 5
  store_le32(text + 16, 0x14000005u);  // word 4: B, left alone
  text_encode(text, sizeof text, true);
  // Encoding leaves each word with its most significant byte first, so a little-endian load must
  // be swapped before the comparison.
  EXPECT_EQ(__builtin_bswap32(load_le32(text + 12)), 0x9400000Au);  // 3 + 5 + 2
  EXPECT_EQ(__builtin_bswap32(load_le32(text + 16)), 0x14000005u);
  text_decode(text, sizeof text, true);
  EXPECT_EQ(load_le32(text + 12), 0x94000005u);
  EXPECT_EQ(load_le32(text + 16), 0x14000005u);
}

TEST(NativeGolden, ThumbBranchPairsBecomeAbsoluteInHalfwords) {
  struct Row {
    uint16_t h1, h2;
    uint32_t expect;  // the 22 bits stored for a pair at position 8
  } rows[] = {
      {0xF000, 0xF900, 0x106},   // BL, v = 0x100: 8 / 2 + 2 + v
      {0xF000, 0xE900, 0x106},   // BLX
      {0xF000, 0xB900, 0x106},   // B.W
      {0xF7FF, 0xFFFF, 0x5},     // v = 2^22 - 1 wraps
  };
  for (const Row& r : rows) {
    uint8_t t[12] = {0};
    store_le16(t + 8, r.h1);
    store_le16(t + 10, r.h2);
    text_encode(t, sizeof t, false);
    // The offset is split over the pair, 11 bits in each halfword with the upper half first. In
    // the last row 0x3FFFFF + 4 + 2 is 0x400005, of which the low 22 bits are 5.
    const uint32_t v = (uint32_t(load_le16(t + 8) & 0x7FF) << 11) | (load_le16(t + 10) & 0x7FF);
    EXPECT_EQ(v, r.expect);
    // The upper five bits mark the halfword as the start of a pair. Decoding needs them to find
    // the same pairs again, so they must survive.
    EXPECT_EQ(load_le16(t + 8) & 0xF800, r.h1 & 0xF800);
    text_decode(t, sizeof t, false);
    EXPECT_EQ(load_le16(t + 8), r.h1);
    EXPECT_EQ(load_le16(t + 10), r.h2);
  }
  // A second halfword with bits 15, 14, 12 = 1, 0, 0 is no branch.
  uint8_t t[4];
  // Encoding must leave this pair untouched, although its first halfword looks like that of a
  // branch.
  store_le16(t, 0xF000);
  store_le16(t + 2, 0x8900);
  text_encode(t, sizeof t, false);
  EXPECT_EQ(load_le16(t + 2), 0x8900);
}

TEST(NativeGolden, CantUnwindEntryStoresOnlyItsKind) {
  uint8_t idx[8];
  // As a 31-bit self-relative offset this is -0x100, so an entry at 0x100 refers to address 0. The
  // second word, 1, is the EHABI mark for a function that cannot be unwound.
  store_le32(idx, 0x7FFFFF00u);
  store_le32(idx + 4, 1);
  Sink out;
  exidx_encode(idx, 8, 0x100, nullptr, 0, 0, out);
  // One byte of kind 0 is enough, as the second word is fixed for this kind; the inline data
  // stream stays empty.
  EXPECT_EQ(out.at(kArmExidx2), Bytes{0});
  EXPECT_TRUE(out.at(kArmExidx3).empty());
  uint8_t back[8];
  Source in(&out);
  ASSERT_TRUE(exidx_decode(in, Span{back, 8}, 0x100, Span{}, 0));
  EXPECT_EQ(memcmp(back, idx, 8), 0);
}

TEST(NativeGolden, PersonalityWordGetsItsTableDistanceAndComesBack) {
  // exidx at 0x100: entry 0 points to extab + 8 (0x208), the word there is
  // a personality offset; entry 1 is inline.
  uint8_t idx[16], tab[16] = {0};
  store_le32(idx, 0x10);
  // The offset is relative to the word that holds it, at 0x104, so 0x104 is stored to reach 0x208.
  store_le32(idx + 4, 0x208 - (0x100 + 4));
  store_le32(idx + 8, 0x20);
  store_le32(idx + 12, 0x80B0B0B0u);
  store_le32(tab + 8, 0x7FFFF000u);
  Sink out;
  exidx_encode(idx, 16, 0x100, tab, 16, 0x200, out);
  // The word lies 8 bytes into the table and is stored with 8 added. That makes it relative to the
  // table's start, so references to one routine from different places become equal values.
  EXPECT_EQ(load_le32(out.at(kArmExtab).data() + 8), 0x7FFFF008u);
  // The inline word 0x80B0B0B0 is stored little-endian without its top bit, which the entry's kind
  // already implies.
  EXPECT_EQ(out.at(kArmExidx3), (Bytes{0xB0, 0xB0, 0xB0, 0x00}));
  uint8_t i2[16], t2[16];
  Source in(&out);
  ASSERT_TRUE(exidx_decode(in, Span{i2, 16}, 0x100, Span{t2, 16}, 0x200));
  EXPECT_EQ(memcmp(i2, idx, 16), 0);
  EXPECT_EQ(memcmp(t2, tab, 16), 0);
}

// Four named symbols "a".."d" (System V hashes 0x61..0x64) in two buckets.
struct HashRow {
  const char* name;
  // The hashes are 0x61 to 0x64, so with two buckets the even ones, symbols 2 and 4, share bucket
  // 0, and symbols 1 and 3 share bucket 1.
  uint32_t buckets[2];
  uint32_t chains[5];
  uint8_t rule;
};
// Rule 1 has the highest index first: bucket 0 starts at 4, chain[4] is 2 and chain[2] ends it.
// Rule 255 runs upwards, 2 then 4. In "mixed" the two buckets disagree, and in "cycle" chain[4]
// points to itself, so no rule rebuilds them and 0 is expected.
const HashRow kHashRows[] = {
    {"descending", {4, 3}, {0, 0, 0, 1, 2}, 1},
    {"ascending", {2, 1}, {0, 3, 4, 0, 0}, 255},
    {"mixed", {4, 1}, {0, 3, 0, 0, 2}, 0},
    {"cycle", {4, 3}, {0, 0, 0, 3, 4}, 0},
};

TEST(NativeGolden, HashTablesRebuildFromTheirRule) {
  const uint8_t str[] = "\0a\0b\0c\0d";
  uint8_t sym[5 * 16] = {0};
  // Names start at offsets 1, 3, 5 and 7 of the string table. Entry 0 stays zero, as the null
  // symbol.
  for (int i = 1; i <= 4; ++i) store_le32(sym + 16 * i, 2 * i - 1);
  for (const HashRow& r : kHashRows) {
    // Nine words: nbucket, nchain, two buckets and five chains, since the null symbol has a chain
    // entry too.
    uint8_t hash[(2 + 2 + 5) * 4];
    store_le32(hash, 2);
    store_le32(hash + 4, 5);
    for (int i = 0; i < 2; ++i) store_le32(hash + 8 + 4 * i, r.buckets[i]);
    for (int i = 0; i < 5; ++i) store_le32(hash + 16 + 4 * i, r.chains[i]);
    EXPECT_EQ(hash_rule(sym, sizeof sym, str, sizeof str, hash, sizeof hash, false), r.rule)
        << r.name;
    Sink out;
    dynsym_encode(sym, sizeof sym, str, sizeof str, hash, sizeof hash, false, out);
    // With a rule the stream holds the rule byte and nbucket. With rule 0 the 36 bytes of the
    // table follow the rule byte, 37 in all.
    EXPECT_EQ(out.at(kHash).size(), r.rule ? 5u : 1u + sizeof hash) << r.name;
    uint8_t s2[sizeof sym], t2[sizeof str], h2[sizeof hash];
    Source in(&out);
    ASSERT_TRUE(dynsym_decode(in, Span{s2, sizeof sym}, Span{t2, sizeof str},
                              Span{h2, sizeof hash}, false))
        << r.name;
    EXPECT_EQ(memcmp(h2, hash, sizeof hash), 0) << r.name;
    EXPECT_EQ(memcmp(s2, sym, sizeof sym), 0) << r.name;
  }
}

TEST(NativeGolden, OmitFlagStoresTheExceptionTableWholeWhateverTheLaterSettings) {
  FIXTURE_OR_SKIP("arm64-sysv", member);
  FLAGS_omit_gcc_except_table = 1;
  quillfold_archive* a = nullptr;
  quillfold_result rc = qfn_test::pack(member, &a);
  // Reset before the assertion, which would return from the test and leave the flag set for the
  // others.
  FLAGS_omit_gcc_except_table = 0;
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(stream_count(a, kExcept3), 0u);  // no action records coded
  Bytes archive = qfn_test::write_plain(a);
  quillfold_archive_destroy(a);
  qfn_test::Parsed p = qfn_test::parse_plain(archive);
  ASSERT_NE(p.slot(kExcept5), nullptr);
  // The stream begins with a mark for the omitted coding, so the reader learns it from the archive
  // and not from its own flags.
  EXPECT_EQ(p.slot(kExcept5)->at(0), 1);
  // A setting that differs from the one used for packing; unpacking must not depend on it.
  FLAGS_gcc_except_table_pad_LEB = 1;
  Bytes back;
  // EXPECT and not ASSERT, so that the reset on the next line is reached in either case.
  EXPECT_EQ(qfn_test::unpack_first(archive, &back), 0u);
  FLAGS_gcc_except_table_pad_LEB = 0;
  EXPECT_TRUE(back == member);
}

// ---------------------------------------------------- hostile members

struct MemberRow {
  const char* name;
  // Works on a fresh copy of the good member, so the rows do not affect one another.
  void (*mutate)(Bytes* m);
  // The whole message line after "native_driver: m.so: not stored: ". Taken
  // from the good fixture: {n} its e_shnum, {n-1} the last section's index,
  // {t} the bytes of its section header table, {s} its size, {l} the last
  // section's sh_size in hex, {e} its size in hex.
  const char* reason;
};

void shnum_field(Bytes* m, uint16_t v) { store_le16(m->data() + 48, v); }
// File offset of the last section header in a 32-bit image: e_shoff at 32 plus 40 bytes for each
// header before it. With e_shoff 4096 and 25 sections that is 4096 + 24 * 40 = 5056. Needs e_shnum
// of at least 1; the ull keeps the sum in 64 bits.
uint64_t last_section_header(const Bytes& m) {
  return load_le32(m.data() + 32) + (load_le16(m.data() + 48) - 1) * 40ull;
}
// Offsets are those of the 32-bit ELF header, and the messages give the same ones in hex:
// e_phentsize is written at 42 and reported at 0x2a. In a section header, sh_offset is at 16 and
// sh_size at 20.
const MemberRow kHostileMembers[] = {
    {"not ELF", [](Bytes* m) { *m = Bytes{'h', 'e', 'l', 'l', 'o', '!'}; },
     "not an ELF file: no ELF magic at 0x0: found 68 65 6C 6C"},
    {"four bytes of magic", [](Bytes* m) { m->resize(4); },
     "not an ELF file: 4 bytes, fewer than the 5 of an ELF identification"},
    {"header cut short", [](Bytes* m) { m->resize(30); },
     "ELF header cut short at 0x0: 30 bytes left of the 52 it takes"},
    {"big-endian", [](Bytes* m) { (*m)[5] = 2; },
     "ELF data encoding 2 at 0x5, not 1 (little-endian)"},
    {"class 3", [](Bytes* m) { (*m)[4] = 3; },
     "ELF class 3 at 0x4, neither 1 (32-bit) nor 2 (64-bit)"},
    {"e_ehsize 60", [](Bytes* m) { store_le16(m->data() + 40, 60); },
     "e_ehsize 60 at 0x28, not 52"},
    {"e_phentsize 33", [](Bytes* m) { store_le16(m->data() + 42, 33); },
     "e_phentsize 33 at 0x2a, not 32"},
    {"e_shnum 0", [](Bytes* m) { shnum_field(m, 0); },
     "e_shnum 0 at 0x30: no section header tells where the image ends"},
    {"e_shstrndx past e_shnum",
     [](Bytes* m) { store_le16(m->data() + 50, load_le16(m->data() + 48)); },
     "e_shstrndx {n} at 0x32, not below e_shnum {n}"},
    {"e_shentsize 20", [](Bytes* m) { store_le16(m->data() + 46, 20); },
     "e_shentsize 20 at 0x2e, not 40"},
    {"program headers past the end", [](Bytes* m) { store_le32(m->data() + 28, 0xFFFFFF00u); },
     "program headers at e_phoff 0xffffff00 ({p} bytes) of the image at 0x0 go past the end of "
     "the member ({s} bytes)"},
    {"section headers past the end", [](Bytes* m) { store_le32(m->data() + 32, 0xFFFFFF00u); },
     "section headers at e_shoff 0xffffff00 ({t} bytes) of the image at 0x0 go past the end of "
     "the member ({s} bytes)"},
    {"last section past the end",
     [](Bytes* m) { store_le32(m->data() + last_section_header(*m) + 16, 0xFFFFFFF0u); },
     "the last section ({n-1}: sh_offset 0xfffffff0, sh_size 0x{l}) of the image at 0x0 goes "
     "past the end of the member ({s} bytes)"},
    {"trailing bytes after the last image", [](Bytes* m) { m->insert(m->end(), 8, 0x55); },
     "ELF header cut short at 0x{e}: 8 bytes left of the 52 it takes"},
};

// `pattern` with the good fixture's values in place of its {...} marks.
std::string expected_reason(const char* pattern, const Bytes& good) {
  const uint32_t shnum = load_le16(good.data() + 48);
  char hex_size[24], hex_last[24];
  snprintf(hex_size, sizeof hex_size, "%zx", good.size());
  snprintf(hex_last, sizeof hex_last, "%x",
           load_le32(good.data() + last_section_header(good) + 20));
  // With 25 sections, {n} becomes 25, {n-1} 24 and {t} 1000. The braces are part of a mark, so {n}
  // does not match inside {n-1} and the order of the rows is free.
  const std::pair<const char*, std::string> marks[] = {
      {"{n-1}", std::to_string(shnum - 1)},
      {"{n}", std::to_string(shnum)},
      {"{t}", std::to_string(shnum * 40)},
      {"{p}", std::to_string(uint32_t(load_le16(good.data() + 44)) * 32)},
      {"{s}", std::to_string(good.size())},
      {"{l}", hex_last},
      {"{e}", hex_size},
  };
  std::string out = pattern;
  // A mark may occur more than once in a pattern, so it is searched for until none is left. This
  // ends because no value contains a mark.
  for (const auto& [mark, value] : marks)
    for (size_t at; (at = out.find(mark)) != std::string::npos;)
      out.replace(at, strlen(mark), value);
  return "native_driver: m.so: not stored: " + out + "\n";
}

TEST(NativeHostile, MembersThatAreNotCodableAreRefusedWith7AndSayWhy) {
  FIXTURE_OR_SKIP("arm32-sysv", good);
  ASSERT_GT(load_le16(good.data() + 44), 0u) << "the rows need program headers";
  std::vector<std::string> lines;
  // The lambda has to convert to a plain function pointer and cannot capture, so the vector
  // travels through the user argument.
  quillfold_native_set_message_callback(
      [](const char* l, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(l); },
      &lines);
  for (const MemberRow& r : kHostileMembers) {
    Bytes m = good;
    r.mutate(&m);
    lines.clear();
    quillfold_archive* a = nullptr;
    EXPECT_EQ(qfn_test::pack(m, &a), quillfold_result(QUILLFOLD_E_UNSUPPORTED)) << r.name;
    // Comparing whole vectors also demands that a refusal gives exactly one line.
    EXPECT_EQ(lines, std::vector<std::string>{expected_reason(r.reason, good)}) << r.name;
  }
  // `lines` is local, so the callback must be gone before the test returns.
  quillfold_native_set_message_callback(nullptr, nullptr);
}

// ---------------------------------------------------- hostile archives

struct ArchiveRow {
  const char* name;
  // Breaks one value of a good one-member archive; false when the fixture
  // lacks what the row needs.
  bool (*mutate)(qfn_test::Parsed* p);
};

// Position of the first content kind in the direct stream of a class-32
// image: class, ELF header, program headers, then kind + header per section.
size_t first_content_kind(const Bytes& d) {
  // The direct stream starts with a 4-byte class, which puts the ELF header at 4. With 8 program
  // headers of 32 bytes and 25 sections, the content kinds begin at 4 + 52 + 256 + 25 * 44 = 1412.
  const uint8_t* e = d.data() + 4;
  return 4 + 52 + size_t(load_le16(e + 44)) * load_le16(e + 42) +
         size_t(load_le16(e + 48)) * (4 + 40);
}

const ArchiveRow kHostileArchives[] = {
    {"class 7",
     [](qfn_test::Parsed* p) {
       store_le32(p->slot(kDirect)->data(), 7);
       return true;
     }},
    {"content kind 99",
     [](qfn_test::Parsed* p) {
       store_le32(p->slot(kDirect)->data() + first_content_kind(*p->slot(kDirect)), 99);
       return true;
     }},
    {"content kind 47",
     [](qfn_test::Parsed* p) {
       // 47 is a stream the driver does use, for gap bytes, but it is not a valid kind of section
       // content.
       store_le32(p->slot(kDirect)->data() + first_content_kind(*p->slot(kDirect)), 47);
       return true;
     }},
    {"header kind 60",
     [](qfn_test::Parsed* p) {
       const Bytes& d = *p->slot(kDirect);
       const uint8_t* e = d.data() + 4;
       // The first section's header record, right behind the program headers; its first four bytes
       // are the kind.
       const size_t at = 4 + 52 + size_t(load_le16(e + 44)) * load_le16(e + 42);
       store_le32(p->slot(kDirect)->data() + at, 60);
       return true;
     }},
    {"nbucket 0",
     [](qfn_test::Parsed* p) {
       Bytes* h = p->slot(kHash);
       // Any other size means that the table was not coded by a rule, and then byte 1 is not the
       // start of nbucket.
       if (!h || h->size() != 5) return false;
       store_le32(h->data() + 1, 0);
       return true;
     }},
    {"nbucket disagrees with the section",
     [](qfn_test::Parsed* p) {
       Bytes* h = p->slot(kHash);
       if (!h || h->size() != 5) return false;
       // One bucket more makes the table 4 bytes longer than the section header says.
       store_le32(h->data() + 1, load_le32(h->data() + 1) + 1);
       return true;
     }},
    {"gap run past the end",
     [](qfn_test::Parsed* p) {
       // In the run written below, FF FF 03 is a LEB128 number: 127 + (127 << 7) + (3 << 14) =
       // 65535.
       Bytes* g = p->slot(kGapRuns);
       if (!g) return false;
       *g = Bytes{1, 0xFF, 0xFF, 0x03, 4};  // one run at distance 65535, 4 bytes
       // Supplies the four bytes the run asks for, so that its position is what fails. Adding a
       // record may move the others, so `g` must not be used after this.
       p->records.push_back({kGapBytes, Bytes{1, 2, 3, 4}});
       return true;
     }},
    {"section header past the member",
     [](qfn_test::Parsed* p) {
       Bytes* d = p->slot(kDirect);
       // The 4 skips the class, and 32 is the place of e_shoff in the header.
       store_le32(d->data() + 4 + 32, 0xFFFFF000u);  // e_shoff
       return true;
     }},
    {"direct stream cut short",
     [](qfn_test::Parsed* p) {
       // Class and ELF header take 56 bytes, so the stream ends 44 bytes into what follows them.
       p->slot(kDirect)->resize(100);
       return true;
     }},
    {"symbol names cut short",
     [](qfn_test::Parsed* p) {
       Bytes* s = p->slot(kDynsym4);
       if (!s) return false;
       s->resize(1);
       return true;
     }},
};

TEST(NativeHostile, MalformedArchivesFailThePopWith3) {
  FIXTURE_OR_SKIP("arm32-sysv", good);
  quillfold_archive* a = nullptr;
  ASSERT_EQ(qfn_test::pack(good, &a), 0u);
  const Bytes archive = qfn_test::write_plain(a);
  quillfold_archive_destroy(a);
  for (const ArchiveRow& r : kHostileArchives) {
    // Parsed anew for each row, since the mutations change the records in place.
    qfn_test::Parsed p = qfn_test::parse_plain(archive);
    // A row that finds nothing to break fails the test instead of passing unnoticed.
    ASSERT_TRUE(r.mutate(&p)) << r.name;
    Bytes back;
    EXPECT_EQ(qfn_test::unpack_first(p.join(), &back), quillfold_result(QUILLFOLD_E_PARSE))
        << r.name;
  }
}

TEST(NativeHostile, GapRunsAreOptionalForOtherWriters) {
  FIXTURE_OR_SKIP("arm32-sysv", good);
  quillfold_archive* a = nullptr;
  ASSERT_EQ(qfn_test::pack(good, &a), 0u);
  qfn_test::Parsed p = qfn_test::parse_plain(qfn_test::write_plain(a));
  quillfold_archive_destroy(a);
  // A writer that does not carry gap bytes leaves stream 46 empty.
  ASSERT_NE(p.slot(kGapRuns), nullptr);
  // The stream starts with the number of runs, so a lone 0 means none. Dropping the record must
  // therefore read back as the same thing.
  ASSERT_EQ(*p.slot(kGapRuns), Bytes{0});
  p.records.erase(std::remove_if(p.records.begin(), p.records.end(),
                                 [](const qfn_test::Record& r) { return r.index == kGapRuns; }),
                  p.records.end());
  Bytes back;
  ASSERT_EQ(qfn_test::unpack_first(p.join(), &back), 0u);
  EXPECT_TRUE(back == good);
}

}  // namespace

namespace {

TEST(NativeImages, PackedRelocationsAreStoredVerbatimAndReported) {
  FIXTURE_OR_SKIP("arm64-packed-relocs", member);
  std::vector<std::string> lines;
  quillfold_native_set_message_callback(
      [](const char* l, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(l); },
      &lines);
  // Reports are switched on for this one call and off again before the assertions, so that other
  // tests see the usual messages.
  set_group_reports(true);
  quillfold_archive* a = nullptr;
  quillfold_result rc = qfn_test::pack(member, &a);
  set_group_reports(false);
  quillfold_native_set_message_callback(nullptr, nullptr);
  ASSERT_EQ(rc, 0u);
  quillfold_archive_destroy(a);
  bool seen = false;
  for (const std::string& l : lines)
    seen |= l == "native_driver: m.so: .rela.dyn stored verbatim: not a table of plain entries\n";
  EXPECT_TRUE(seen);
}

}  // namespace

namespace {

// A fixture with one field broken so that its group cannot be coded: the
// member still round-trips, with that group verbatim (its field stream
// empty) and the other groups coded.
struct FallbackRow {
  const char* name;
  const char* variant;
  uint32_t kind;     // section whose contents are changed
  // For the first row this is 24 for the null symbol, 8 for st_value and 7 for its top byte, 39 in
  // all.
  uint64_t at;       // byte offset inside it
  uint8_t value;
  uint32_t emptied;  // field stream that stays empty
  uint32_t kept;     // field stream of another group that still fills
};

const FallbackRow kFallbacks[] = {
    // High byte of symbol 1's st_value: 64-bit values above 2^32 are not coded.
    {"symbol value above 2^32", "arm64-sysv", kDynsym, 24 + 8 + 7, 0x01, kDynsym4, kRela3},
    // Augmentation letter 'R' of the first CIE becomes 'S'.
    {"unknown CIE augmentation", "arm64-sysv", kEhFrame, 10, 'S', kEhFrame2, kDynsym4},
    // LPStart encoding of the first LSDA: an LPStart is not coded.
    {"LSDA with LPStart", "arm64-sysv", kExcept, 0, 0x00, kExcept3, kEhFrame2},
};

TEST(NativeFallback, GroupsThatCannotBeCodedGoVerbatimAndNothingIsLost) {
  for (const FallbackRow& r : kFallbacks) {
    // Fetches a new copy for each row, so an earlier row's changed byte does not carry over.
    FIXTURE_OR_SKIP(r.variant, member);
    Image img;
    std::string why;
    const bool is64 = member[4] == 2;
    // The driver's own parser locates the section, which keeps the rows independent of the file
    // offsets the linker chose.
    ASSERT_TRUE(parse_header(member.data(), member.size(), 0, is64, &img, &why)) << why;
    ASSERT_TRUE(parse_sections(member.data(), member.size(), &img, &why)) << why;
    const Section& names = img.sections[img.shstrndx];
    bool changed = false;
    for (const Section& s : img.sections) {
      // A section's name is an offset into the section name table, which is itself one of the
      // image's sections.
      const char* n = reinterpret_cast<const char*>(member.data() + names.offset + s.name);
      bool found;
      if (section_kind(n, strlen(n), &found) != r.kind) continue;
      ASSERT_LT(r.at, s.size) << r.name;
      member[s.offset + r.at] = r.value;
      changed = true;
    }
    // Without this a fixture lacking the section would pass through unchanged and test nothing.
    ASSERT_TRUE(changed) << r.name;
    quillfold_archive* a = nullptr;
    ASSERT_EQ(qfn_test::pack(member, &a), 0u) << r.name;
    EXPECT_EQ(stream_count(a, r.emptied), 0u) << r.name;
    // Shows that the failure stays within its own group and does not turn the whole image
    // verbatim.
    EXPECT_GT(stream_count(a, r.kept), 0u) << r.name;
    Bytes archive = qfn_test::write_plain(a);
    quillfold_archive_destroy(a);
    Bytes back;
    ASSERT_EQ(qfn_test::unpack_first(archive, &back), 0u) << r.name;
    EXPECT_TRUE(back == member) << r.name;
  }
}

}  // namespace
