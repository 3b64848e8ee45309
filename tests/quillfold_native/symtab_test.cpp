// The coded symbol tables (.symtab / .strtab) of unstripped libraries: the
// byte-identity of archives that do not use them, the strict setting that
// keeps the documented layout, round trips, fallbacks and hostile values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillfold/native/internal.h"
#include "quillfold/native/native.h"
#include "tests/quillfold_native/fixtures.h"

namespace {

using qfn_test::Bytes;
using namespace qfnative;

uint64_t fnv1a(const Bytes& b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Plain archive bytes of `member` with the strict setting as given.
Bytes archive_of(const Bytes& member, bool strict) {
  quillfold_native_set_strict(strict);
  quillfold_archive* a = nullptr;
  const quillfold_result rc = qfn_test::pack(member, &a);
  quillfold_native_set_strict(0);
  if (rc) return Bytes();
  Bytes out = qfn_test::write_plain(a);
  quillfold_archive_destroy(a);
  return out;
}

// Digests of the archives that the driver wrote before symbol tables were
// coded, for fixtures whose own digest is the one given (the fixtures come
// from the host's clang; another compiler gives other bytes and the row is
// skipped).
struct IdentityRow {
  const char* variant;
  uint64_t fixture;
  uint64_t archive;
};
const IdentityRow kIdentity[] = {
    {"arm32-sysv", 0xf79725146472bcc1ull, 0xc3cb0ad5710cf95cull},
    {"arm32-gnu", 0x1ddaf527aee4469cull, 0xc424f38195e9508bull},
    {"arm32-packed-relocs", 0x576a5795174e9ea7ull, 0xc683d78dee03488aull},
    {"arm32-stripped", 0xd1f18a05e5250532ull, 0xdd5392b0ad0e69b2ull},
    {"arm64-sysv", 0x70202d7fbd55f89aull, 0xcac75af0432bc5fcull},
    {"arm64-separate-code", 0x2c095e607e6d3f83ull, 0x5d2d370c13368dd4ull},
    {"arm64-stripped", 0x9c1ff8419741a231ull, 0x307812c06b3f745aull},
};

bool has_symtab(const Bytes& member) {
  qfnative::Image img;
  std::string why;
  const bool is64 = member.size() > 4 && member[4] == 2;
  if (!parse_header(member.data(), member.size(), 0, is64, &img, &why) ||
      !parse_sections(member.data(), member.size(), &img, &why))
    return false;
  for (const Section& s : img.sections)
    if (s.type == 2) return true;
  return false;
}

TEST(SymtabIdentity, StrictArchivesAreTheDocumentedLayoutOfBefore) {
  int compared = 0;
  std::string skipped;
  for (const IdentityRow& row : kIdentity) {
    Bytes member;
    std::string why;
    if (!qfn_test::fixture(*qfn_test::find_variant(row.variant), &member, &why)) GTEST_SKIP() << why;
    if (fnv1a(member) != row.fixture) {
      skipped += std::string(" ") + row.variant;
      continue;
    }
    ++compared;
    const Bytes strict = archive_of(member, true), coded = archive_of(member, false);
    EXPECT_EQ(fnv1a(strict), row.archive) << row.variant;
    // Extension-free members: both settings write the same bytes.
    if (!has_symtab(member)) EXPECT_TRUE(strict == coded) << row.variant;
    else EXPECT_LT(coded.size(), strict.size()) << row.variant;
    Bytes back;
    ASSERT_EQ(qfn_test::unpack_first(strict, &back), 0u) << row.variant;
    EXPECT_TRUE(back == member) << row.variant;
  }
  if (compared == 0)
    GTEST_SKIP() << "this compiler builds other fixture bytes than the recorded ones:" << skipped;
}

// Every variant, both settings: extension-free ones (stripped) write the
// same archive either way; unstripped ones put their symbols in 60..65 only
// when the setting allows, and every archive rebuilds the member.
TEST(SymtabRoundTrip, EveryVariantRebuildsUnderBothSettings) {
  for (size_t i = 0; i < qfn_test::kVariantCount; ++i) {
    const qfn_test::Variant& v = qfn_test::kVariants[i];
    Bytes member;
    std::string why;
    if (!qfn_test::fixture(v, &member, &why)) GTEST_SKIP() << why;
    const bool unstripped = has_symtab(member);
    for (bool strict : {true, false}) {
      const Bytes archive = archive_of(member, strict);
      ASSERT_FALSE(archive.empty()) << v.name;
      qfn_test::Parsed p = qfn_test::parse_plain(archive);
      const bool coded = unstripped && !strict;
      for (uint32_t s : {kSymtabName, kSymtabCopy, kStrtab})
        EXPECT_EQ(p.slot(s) != nullptr, coded) << v.name << " strict " << strict << " slot " << s;
      // The exported functions are references to their .dynsym entries.
      if (coded) {
        const Bytes& c = *p.slot(kSymtabCopy);
        EXPECT_NE(std::find(c.begin(), c.end(), 1), c.end()) << v.name;
      }
      Bytes back;
      ASSERT_EQ(qfn_test::unpack_first(archive, &back), 0u) << v.name << " strict " << strict;
      EXPECT_TRUE(back == member) << v.name << " strict " << strict;
    }
    if (!unstripped) {
      EXPECT_TRUE(archive_of(member, true) == archive_of(member, false)) << v.name;
    }
  }
}

// Section headers of a class-32 member, for edits.
struct Headers {
  qfnative::Image img;
  bool ok = false;
  explicit Headers(const Bytes& m) {
    std::string why;
    ok = parse_header(m.data(), m.size(), 0, false, &img, &why) &&
         parse_sections(m.data(), m.size(), &img, &why);
  }
  int find_type(uint32_t type) const {
    for (size_t i = 0; i < img.sections.size(); ++i)
      if (img.sections[i].type == type) return static_cast<int>(i);
    return -1;
  }
  uint8_t* header(Bytes& m, int i) const { return m.data() + img.shoff + size_t(i) * img.shentsize; }
};

struct FallbackRow {
  const char* name;
  // Edits an unstripped class-32 member so that its .symtab cannot be coded.
  void (*edit)(Bytes& m, const Headers& h);
};
const FallbackRow kFallbacks[] = {
    {"sh_link names the section name table",
     [](Bytes& m, const Headers& h) {
       store_le32(h.header(m, h.find_type(2)) + 24, h.img.shstrndx);
     }},
    {"sh_link out of range",
     [](Bytes& m, const Headers& h) { store_le32(h.header(m, h.find_type(2)) + 24, 0xFFFF); }},
    {"size not a whole number of entries",
     [](Bytes& m, const Headers& h) {
       uint8_t* sh = h.header(m, h.find_type(2));
       store_le32(sh + 20, load_le32(sh + 20) - 4);
     }},
    {"a symbol name outside the string table (still rebuilds: names are values)",
     [](Bytes& m, const Headers& h) {
       const Section& s = h.img.sections[h.find_type(2)];
       store_le32(m.data() + s.offset + 16, 0x7FFFFFFF);
     }},
};

TEST(SymtabFallback, TablesThatCannotBeCodedGoVerbatimAndRebuild) {
  Bytes good;
  std::string why;
  if (!qfn_test::fixture(*qfn_test::find_variant("arm32-sysv"), &good, &why)) GTEST_SKIP() << why;
  for (const FallbackRow& r : kFallbacks) {
    Bytes m = good;
    Headers h(m);
    ASSERT_TRUE(h.ok && h.find_type(2) >= 0) << r.name;
    r.edit(m, h);
    const Bytes archive = archive_of(m, false);
    ASSERT_FALSE(archive.empty()) << r.name;
    Bytes back;
    ASSERT_EQ(qfn_test::unpack_first(archive, &back), 0u) << r.name;
    EXPECT_TRUE(back == m) << r.name;
  }
  // The first rows leave the streams of the extension empty.
  for (size_t i = 0; i < 3; ++i) {
    Bytes m = good;
    Headers h(m);
    kFallbacks[i].edit(m, h);
    qfn_test::Parsed p = qfn_test::parse_plain(archive_of(m, false));
    EXPECT_EQ(p.slot(kSymtabName), nullptr) << kFallbacks[i].name;
  }
}

// Position of the content kind `kind` in the direct stream of a class-32
// one-image member (content kinds follow the headers, one u32 per section).
uint8_t* content_kind(Bytes& d, uint32_t kind) {
  const uint8_t* e = d.data() + 4;
  size_t at = 4 + 52 + size_t(load_le16(e + 44)) * load_le16(e + 42) +
              size_t(load_le16(e + 48)) * (4 + 40);
  for (; at + 4 <= d.size(); at += 4)
    if (load_le32(d.data() + at) == kind) return d.data() + at;
  return nullptr;
}

struct HostileRow {
  const char* name;
  bool (*mutate)(qfn_test::Parsed* p);
};
const HostileRow kHostile[] = {
    {"string table without its symbol table",
     [](qfn_test::Parsed* p) {
       uint8_t* k = content_kind(*p->slot(kDirect), kSymtab);
       if (!k) return false;
       store_le32(k, 0);
       return true;
     }},
    {"symbol table without its string table",
     [](qfn_test::Parsed* p) {
       uint8_t* k = content_kind(*p->slot(kDirect), kStrtab);
       if (!k) return false;
       store_le32(k, 0);
       return true;
     }},
    {"content kind 61",
     [](qfn_test::Parsed* p) {
       uint8_t* k = content_kind(*p->slot(kDirect), kStrtab);
       if (!k) return false;
       store_le32(k, 61);
       return true;
     }},
    {"symbol names cut short",
     [](qfn_test::Parsed* p) {
       Bytes* s = p->slot(kSymtabName);
       if (!s) return false;
       s->resize(1);
       return true;
     }},
    {".dynsym index past its end",
     [](qfn_test::Parsed* p) {
       Bytes* c = p->slot(kSymtabCopy);
       if (!c) return false;
       for (size_t i = 0; i + 1 < c->size(); ++i)
         if ((*c)[i] == 1) {
           (*c)[i + 1] = 0x3F;  // 63 entries on: past the fixture's few
           return true;
         }
       return false;
     }},
    {"copy flag 2",
     [](qfn_test::Parsed* p) {
       Bytes* c = p->slot(kSymtabCopy);
       if (!c || c->empty()) return false;
       (*c)[0] = 2;
       return true;
     }},
    {"string table cut short",
     [](qfn_test::Parsed* p) {
       Bytes* s = p->slot(kStrtab);
       if (!s) return false;
       s->resize(s->size() / 2);
       return true;
     }},
};

TEST(SymtabHostile, MalformedSymbolValuesFailThePopWith3) {
  Bytes good;
  std::string why;
  if (!qfn_test::fixture(*qfn_test::find_variant("arm32-sysv"), &good, &why)) GTEST_SKIP() << why;
  const Bytes archive = archive_of(good, false);
  for (const HostileRow& r : kHostile) {
    qfn_test::Parsed p = qfn_test::parse_plain(archive);
    ASSERT_TRUE(r.mutate(&p)) << r.name;
    Bytes back;
    EXPECT_EQ(qfn_test::unpack_first(p.join(), &back), quillfold_result(QUILLFOLD_E_PARSE))
        << r.name;
  }
}

// --------------------------------------------- unexpected section messages

std::vector<std::string> g_lines;
void collect(const char* line, void*) { g_lines.push_back(line); }

struct MessageRow {
  const char* from;  // a section name of the fixture, renamed in place
  const char* to;    // no longer than `from`
  const char* line;  // the only message expected
};
const MessageRow kMessages[] = {
    {"qf_extra", "qf_extra", "Found unexpected elf section: qf_extra.\n"},
    {"qf_extra", ".init", ""},
    {"qf_extra", ".fini", ""},
    {"qf_extra", ".iplt", ""},
    {"qf_extra", ".tdata", ""},
    {".note.gnu.build-id", ".note.ABI-tag", "Found unexpected elf section: qf_extra.\n"},
    {".note.gnu.build-id", ".gnu.warning.gets", "Found unexpected elf section: qf_extra.\n"},
    {".note.gnu.build-id", "__libc_atexit",
     "Found unexpected elf section: __libc_atexit, qf_extra.\n"},
};

TEST(SymtabMessages, OnlyTrulyUnknownSectionsAreReportedOncePerMember) {
  Bytes good;
  std::string why;
  if (!qfn_test::fixture(*qfn_test::find_variant("arm32-sysv"), &good, &why)) GTEST_SKIP() << why;
  for (const MessageRow& r : kMessages) {
    Bytes one = good;
    Headers h(one);
    ASSERT_TRUE(h.ok);
    const Section& names = h.img.sections[h.img.shstrndx];
    const std::string table(one.begin() + names.offset, one.begin() + names.offset + names.size);
    const size_t at = table.find(std::string(r.from) + '\0');
    ASSERT_NE(at, std::string::npos) << r.from;
    memset(one.data() + names.offset + at, 0, strlen(r.from));
    memcpy(one.data() + names.offset + at, r.to, strlen(r.to));
    // Two images in one member: still one line.
    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    g_lines.clear();
    quillfold_native_set_message_callback(collect, nullptr);
    quillfold_archive* a = nullptr;
    const quillfold_result rc = qfn_test::pack(two, &a);
    quillfold_native_set_message_callback(nullptr, nullptr);
    ASSERT_EQ(rc, 0u) << r.to;
    quillfold_archive_destroy(a);
    if (*r.line) {
      ASSERT_EQ(g_lines.size(), 1u) << r.to;
      EXPECT_EQ(g_lines[0], r.line) << r.to;
    } else {
      EXPECT_TRUE(g_lines.empty()) << r.to << ": " << (g_lines.empty() ? "" : g_lines[0]);
    }
  }
}

}  // namespace
