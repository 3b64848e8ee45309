// The container: golden bytes, name and extension rules, version guards,
// all-or-nothing appends, verify on append, failed pops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillfold/kernel/quillfold.h"
#include "tests/quillfold/archive_bytes.h"
#include "tests/quillfold/archive_memory.h"
#include "tests/quillfold/test_drivers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the archive container from both ends: members go in through append, the archive is
// written to memory, read back and popped, and the result is compared byte for byte. Damaged or
// old-format input is instead built by hand with header, add_entry and record and handed to the
// reader. Calls that can fail return one word that is either a code or a pointer, so tests check
// it with quillfold_is_error or compare it with a code before using it as a pointer. The verify
// flag and the size limit are process-wide, and a test that changes them has to put them back.
class Archive : public testing::Test {
 protected:
  void SetUp() override {
    register_test_drivers();
    quillfold_set_verify_on_append(1);
    archive_ = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  }
  void TearDown() override { quillfold_archive_destroy(archive_); }

  // The file is destroyed whatever the append returned, so the archive must have taken all it
  // needs by then.
  quillfold_result append(const std::string& name, const Bytes& bytes, const char* ext = nullptr) {
    quillfold_file* f = make_file(name, bytes);
    quillfold_result rc = quillfold_archive_append_file(archive_, f, ext);
    quillfold_file_destroy(f);
    return rc;
  }

  quillfold_archive* archive_ = nullptr;
};

// Header of `count` entries of `version`.
Bytes header(uint32_t version, uint32_t count) { return archive_bytes::header(count, version); }

// With v0 set, ext is ignored, since that layout has no extension field.
void add_entry(Bytes* out, const std::string& name, const std::string& ext, uint32_t size,
               bool v0 = false) {
  if (v0)
    archive_bytes::entry_v0(out, name, size);
  else
    archive_bytes::entry(out, name, ext, size);
}

using archive_bytes::record;
using archive_memory::pop_all;

TEST_F(Archive, EmptyArchiveIsSixteenBytes) {
  // Four 32-bit words: two magic words, version 6 and a count of 0.
  EXPECT_EQ(header(6, 0), archive_memory::write(archive_));
}

// Without an explicit extension, the part after the last dot counts: "dir/b.c.tst" gives "tst".
// The name field has 64 bytes including a NUL, so 63 characters fit and 64 do not. The extension
// may fill all 8 bytes of its field, but 9 are refused. "ts" and "tstx" show that a driver must
// match the whole extension, not a prefix.
TEST_F(Archive, NameAndExtensionRules) {
  struct Case {
    std::string name;
    const char* ext;
    quillfold_result code;
    std::string stored_ext;
  } cases[] = {
      {"a.tst", nullptr, 0, "tst"},
      {"dir/b.c.tst", nullptr, 0, "tst"},
      {"noext", nullptr, QUILLFOLD_E_BAD_ARGUMENT, ""},
      {"noext", "tst", 0, "tst"},
      {"", "tst", QUILLFOLD_E_BAD_ARGUMENT, ""},
      {std::string(63, 'n'), "tst", 0, "tst"},
      {std::string(64, 'n'), "tst", QUILLFOLD_E_BAD_ARGUMENT, ""},
      {"x.tstlong8", nullptr, 0, "tstlong8"},
      {"x", "tstlong89", QUILLFOLD_E_BAD_ARGUMENT, ""},
      {"x.ts", nullptr, QUILLFOLD_E_UNSUPPORTED, ""},   // no driver for "ts"
      {"x.tstx", nullptr, QUILLFOLD_E_UNSUPPORTED, ""}, // nor for "tstx"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + (c.ext ? c.ext : "(null)"));
    quillfold_result rc = append(c.name, {1, 2, 3}, c.ext);
    EXPECT_EQ(c.code, rc);
    if (rc == 0) {
      ASSERT_NE(nullptr, archive_->tail);
      // An 8-byte extension has no terminating NUL, so the bytes are compared by length, and the
      // NUL is checked only for shorter ones.
      EXPECT_EQ(0, memcmp(archive_->tail->extension, c.stored_ext.data(), c.stored_ext.size()));
      if (c.stored_ext.size() < 8) {
        EXPECT_EQ(0, archive_->tail->extension[c.stored_ext.size()]);
      }
    }
  }
}

TEST_F(Archive, RoundTripThroughEveryWorkingDriver) {
  Bytes words;
  // The multiplication wraps modulo 2^32 and spreads the values over the whole word range; each
  // word is stored low byte first. With the extra byte below, the member has 20001 bytes, which is
  // not a multiple of four.
  for (uint32_t i = 0; i < 5000; ++i)
    for (int k = 0; k < 4; ++k) words.push_back(static_cast<uint8_t>((i * 2654435761u) >> (8 * k)));
  words.push_back(0xAA);
  // Drivers alternate, and an empty member and one shorter than a word are mixed in, so a driver
  // that consumes too much or too little would spoil the members behind it.
  const std::vector<std::pair<std::string, Bytes>> members = {
      {"a.tst", {1, 2, 3}},         {"empty.tst", {}},
      {"w.leb", words},             {"p.ins", ins_program(1, 3000)},
      {"b.tst", Bytes(70000, 9)},   {"q.ins", ins_program(2, 10)},
      {"short.leb", {1, 2}},        {"z.tstlong8", {4}},
  };
  for (const auto& m : members) ASSERT_EQ(0u, append(m.first, m.second)) << m.first;
  Bytes bytes = archive_memory::write(archive_);
  quillfold_result r = archive_memory::read(bytes);
  ASSERT_FALSE(quillfold_is_error(r)) << r;
  auto* back = reinterpret_cast<quillfold_archive*>(r);
  quillfold_result rc;
  EXPECT_EQ(members, pop_all(back, &rc));
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(1, quillfold_archive_is_empty(back));
  EXPECT_EQ(0u, quillfold_archive_pop_file(back)) << "exhausted: 0 again";
  quillfold_archive_destroy(back);
}

TEST_F(Archive, RefusedAppendLeavesArchiveUnchanged) {
  ASSERT_EQ(0u, append("a.tst", Bytes(65530, 1)));
  ASSERT_EQ(0u, append("b.ins", ins_program(3, 50)));
  // Comparing the whole written archive after each refusal also catches values left behind in the
  // streams, not just a stray entry.
  const Bytes before = archive_memory::write(archive_);
  struct Case {
    const char* name;
    quillfold_result code;
  } cases[] = {
      {"x.fail", QUILLFOLD_E_OUT_OF_BOUNDS},  // driver's own first code
      {"x.lossy", QUILLFOLD_E_UNSUPPORTED},   // does not rebuild
      {"x.extra", QUILLFOLD_E_UNSUPPORTED},   // leaves a value behind
      {"x.greedy", QUILLFOLD_E_UNSUPPORTED},  // needs a value it never wrote
      {"x.nodriver", QUILLFOLD_E_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, append(c.name, Bytes(100, 5)));
    EXPECT_EQ(before, archive_memory::write(archive_));
  }
  // After five refusals the archive must still accept a member and give back all three that
  // succeeded.
  ASSERT_EQ(0u, append("c.tst", {7}));
  quillfold_result r = archive_memory::read(archive_memory::write(archive_));
  auto* back = reinterpret_cast<quillfold_archive*>(r);
  quillfold_result rc;
  EXPECT_EQ(3u, pop_all(back, &rc).size());
  EXPECT_EQ(0u, rc);
  quillfold_archive_destroy(back);
}

TEST_F(Archive, JoiningArchivesEqualsAppendingInOrder) {
  const std::vector<std::pair<std::string, Bytes>> members = {
      {"a.ins", ins_program(21, 700)}, {"b.tst", Bytes(70000, 1)}, {"c.leb", Bytes(999, 0x83)},
      {"d.ins", ins_program(22, 300)}, {"e.tst", {}}};
  for (const auto& m : members) ASSERT_EQ(0u, append(m.first, m.second));
  const Bytes sequential = archive_memory::write(archive_);

  auto* joined = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  size_t from = 0;
  // Each split is the end of a part: members 0 and 1, then 2, then 3 and 4.
  for (size_t split : {size_t{2}, size_t{3}, members.size()}) {
    auto* part = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
    for (size_t i = from; i < split; ++i) {
      quillfold_file* f = make_file(members[i].first, members[i].second);
      ASSERT_EQ(0u, quillfold_archive_append_file(part, f, nullptr));
      quillfold_file_destroy(f);
    }
    from = split;
    ASSERT_EQ(0u, quillfold_archive_append_archive(joined, part));
    // Joining empties the source, but the source archive itself still has to be destroyed by the
    // caller.
    EXPECT_EQ(1, quillfold_archive_is_empty(part));
    quillfold_archive_destroy(part);
  }
  EXPECT_EQ(sequential, archive_memory::write(joined));

  auto* more = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  quillfold_file* f = make_file("z.tst", Bytes(10, 2));
  ASSERT_EQ(0u, quillfold_archive_append_file(more, f, nullptr));
  quillfold_file_destroy(f);
  // The member in more has 10 bytes, so a limit of the current total plus 9 refuses it by one
  // byte. Both archives must survive the refusal: joined writes the same bytes and more still
  // holds its member.
  quillfold_set_size_limit(joined->total_size + 9);  // one byte short
  EXPECT_EQ(QUILLFOLD_E_OVERFLOW, quillfold_archive_append_archive(joined, more));
  EXPECT_EQ(sequential, archive_memory::write(joined)) << "refused: unchanged";
  EXPECT_EQ(0, quillfold_archive_is_empty(more));
  // The limit outlives the test, so it is raised again for those that follow.
  quillfold_set_size_limit(1ull << 30);
  quillfold_archive_destroy(more);
  quillfold_archive_destroy(joined);
}

TEST_F(Archive, VerifyCanBeTurnedOff) {
  quillfold_set_verify_on_append(0);
  EXPECT_EQ(0u, append("x.lossy", {1, 2, 3}));
  // The check belongs to the append: with it back on, the member already accepted is still written
  // and read.
  quillfold_set_verify_on_append(1);
  auto* back =
      reinterpret_cast<quillfold_archive*>(archive_memory::read(archive_memory::write(archive_)));
  quillfold_result rc;
  auto got = pop_all(back, &rc);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((Bytes{0, 0, 0}), got[0].second) << "what verify exists to prevent";
  quillfold_archive_destroy(back);
}

// The limit holds for one member and for the total, and reaching it exactly is allowed: 600 + 401
// is refused, 600 + 400 = 1000 passes. The refused member must not count towards the total, or the
// last append would fail.
TEST_F(Archive, SizeLimit) {
  quillfold_set_size_limit(1000);
  EXPECT_EQ(QUILLFOLD_E_OVERFLOW, append("big.tst", Bytes(1001, 0)));
  EXPECT_EQ(0u, append("a.tst", Bytes(600, 0)));
  EXPECT_EQ(QUILLFOLD_E_OVERFLOW, append("b.tst", Bytes(401, 0))) << "total over the limit";
  EXPECT_EQ(0u, append("b.tst", Bytes(400, 0)));
  Bytes bytes = archive_memory::write(archive_);
  // Reading applies the limit too: the stored sizes add up to 1000, one more than allowed now.
  quillfold_set_size_limit(999);
  EXPECT_EQ(QUILLFOLD_E_OVERFLOW, archive_memory::read(bytes));
  quillfold_set_size_limit(1ull << 30);
}

// All 32 bits of the version count. 0x10006 and 0xFFFF0000 have 6 and 0 in their lower halves, so
// a check of only those 16 bits would let them through. An accepted archive keeps the version it
// was read with.
TEST_F(Archive, VersionGuards) {
  struct Case {
    uint32_t version;
    quillfold_result code;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {6, 0}, {7, QUILLFOLD_E_VERSION},
               {0x10006, QUILLFOLD_E_VERSION}, {0xFFFF0000, QUILLFOLD_E_VERSION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    quillfold_result r = archive_memory::read(header(c.version, 0));
    if (c.code) {
      EXPECT_EQ(c.code, r);
    } else {
      ASSERT_FALSE(quillfold_is_error(r));
      EXPECT_EQ(c.version, reinterpret_cast<quillfold_archive*>(r)->version);
      quillfold_archive_destroy(reinterpret_cast<quillfold_archive*>(r));
    }
  }
}

TEST_F(Archive, HeaderAndEntryDamage) {
  Bytes good = header(6, 1);
  add_entry(&good, "a.tst", "tst", 0);
  Bytes bad_magic = good;
  // Byte 5 lies in the second magic word, so the first one still matches.
  bad_magic[5] ^= 1;
  struct Case {
    const char* name;
    Bytes bytes;
    quillfold_result code;
  } cases[] = {
      {"empty input", {}, QUILLFOLD_E_IO},
      {"header cut", Bytes(good.begin(), good.begin() + 15), QUILLFOLD_E_IO},
      {"bad magic", bad_magic, QUILLFOLD_E_PARSE},
      {"entry cut", Bytes(good.begin(), good.end() - 1), QUILLFOLD_E_IO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, archive_memory::read(c.bytes));
  }
  // The undamaged bytes must read, which shows that the failures above come from the damage alone.
  quillfold_result r = archive_memory::read(good);
  ASSERT_FALSE(quillfold_is_error(r));
  quillfold_archive_destroy(reinterpret_cast<quillfold_archive*>(r));
}

// The extension has to be derived from the name here. Seven characters are accepted and eight
// refused, although a version 6 append takes eight.
TEST_F(Archive, VersionZeroEntries) {
  struct Case {
    std::string name;
    quillfold_result code;
    std::string ext;
  } cases[] = {
      {"libx.so", 0, "so"},
      {"a.b.abcdefg", 0, "abcdefg"},
      {"a.abcdefgh", QUILLFOLD_E_PARSE, ""},
      {"noext", QUILLFOLD_E_PARSE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = header(0, 1);
    add_entry(&in, c.name, "", 0, true);
    quillfold_result r = archive_memory::read(in);
    if (c.code) {
      EXPECT_EQ(c.code, r);
      continue;
    }
    ASSERT_FALSE(quillfold_is_error(r));
    auto* a = reinterpret_cast<quillfold_archive*>(r);
    // The length is bounded by the field, which need not contain a NUL.
    EXPECT_EQ(c.ext, std::string(a->head->extension, strnlen(a->head->extension, 8)));
    quillfold_archive_destroy(a);
  }
}

TEST_F(Archive, VersionOneUsesCompatibilityView) {
  // Old layout: pool values lived in slots 0.., the direct stream in 2051.
  Bytes in = header(1, 1);
  // Nine bytes are two 4-byte words and one tail byte.
  add_entry(&in, "m.leb", "leb", 9);
  // "leb" of 9 bytes: word 0 as ULEB on the first pool stream, words 1
  // (SLEB) on the second; 1 tail byte on the direct stream.
  record(&in, 0, {0x05});
  // 0x7F is -1 in signed LEB128, which becomes the four 0xFF bytes expected below; the 0x05 before
  // it is plain 5.
  record(&in, 1, {0x7F});
  record(&in, 2051, {0xEE});
  quillfold_result r = archive_memory::read(in);
  ASSERT_FALSE(quillfold_is_error(r)) << r;
  auto* a = reinterpret_cast<quillfold_archive*>(r);
  // Checked before the pops, while the view set up by reading is untouched.
  EXPECT_EQ(a->streams->slots[0], a->streams->slots[2051]);
  quillfold_result rc;
  auto got = pop_all(a, &rc);
  ASSERT_EQ(0u, rc);
  EXPECT_EQ((Bytes{5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE}), got.at(0).second);
  rc = 0;
  // Only the result matters: an archive read as version 1 can be popped but not written again.
  archive_memory::write(a, &rc);
  EXPECT_EQ(QUILLFOLD_E_VERSION, rc);
  quillfold_archive_destroy(a);
}

TEST_F(Archive, PartlyPoppedArchiveWritesWhatIsLeft) {
  ASSERT_EQ(0u, append("a.ins", ins_program(4, 200)));
  ASSERT_EQ(0u, append("b.tst", Bytes(70000, 3)));
  ASSERT_EQ(0u, append("c.ins", ins_program(5, 200)));
  auto* back =
      reinterpret_cast<quillfold_archive*>(archive_memory::read(archive_memory::write(archive_)));
  // A popped file belongs to the caller. Its values are used up, so the write below must begin
  // with those of b.tst.
  quillfold_file_destroy(reinterpret_cast<quillfold_file*>(quillfold_archive_pop_file(back)));
  quillfold_result rc;
  Bytes rest = archive_memory::write(back, &rc);
  ASSERT_EQ(0u, rc);
  quillfold_archive_destroy(back);
  auto* again = reinterpret_cast<quillfold_archive*>(archive_memory::read(rest));
  auto got = pop_all(again, &rc);
  EXPECT_EQ(0u, rc);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(Bytes(70000, 3), got[0].second);
  // c.ins uses the same driver as the popped a.ins, so it comes out right only if the written
  // streams start behind the values of a.ins.
  EXPECT_EQ(ins_program(5, 200), got[1].second);
  quillfold_archive_destroy(again);
}

// After a failed pop the position in the streams cannot be relied on, so the next pop is refused
// even though b.tst has an entry of its own. The first pop reports the actual cause, later calls
// the bad state.
TEST_F(Archive, FailedPopFailsLaterPops) {
  struct Case {
    const char* name;
    Bytes bytes;
    quillfold_result first;
  } cases[] = {
      {"values missing", [] {
         Bytes in = header(6, 2);
         add_entry(&in, "a.tst", "tst", 10);
         add_entry(&in, "b.tst", "tst", 1);
         // Five bytes are present where a.tst declares ten.
         record(&in, QUILLFOLD_RAW_STREAM, Bytes(5, 1));
         return in;
       }(), QUILLFOLD_E_PARSE},
      {"no driver", [] {
         Bytes in = header(6, 2);
         add_entry(&in, "a.zzz", "zzz", 1);
         add_entry(&in, "b.tst", "tst", 1);
         record(&in, QUILLFOLD_RAW_STREAM, Bytes(2, 1));
         return in;
       }(), QUILLFOLD_E_UNSUPPORTED},
      {"unregistered type byte", [] {
         Bytes in = header(6, 2);
         add_entry(&in, "a.ins", "ins", 1);
         add_entry(&in, "b.tst", "tst", 1);
         record(&in, QUILLFOLD_OPCODE_STREAM, {0xFE});
         record(&in, QUILLFOLD_RAW_STREAM, {1});
         return in;
       }(), QUILLFOLD_E_PARSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quillfold_result r = archive_memory::read(c.bytes);
    // Reading succeeds in all three cases; the damage is found only when the member is rebuilt.
    ASSERT_FALSE(quillfold_is_error(r)) << r;
    auto* a = reinterpret_cast<quillfold_archive*>(r);
    EXPECT_EQ(c.first, quillfold_archive_pop_file(a));
    EXPECT_EQ(QUILLFOLD_E_BAD_STATE, quillfold_archive_pop_file(a));
    quillfold_result rc;
    // Writing is refused as well, so a half-consumed archive cannot be stored as if it were whole.
    archive_memory::write(a, &rc);
    EXPECT_EQ(QUILLFOLD_E_BAD_STATE, rc);
    quillfold_archive_destroy(a);
  }
}

TEST(ArchiveFile, InitRead) {
  Bytes data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  FILE* f = fmemopen(data.data(), data.size(), "rb");
  quillfold_result r = quillfold_file_init_read("n.bin", f);
  // The stream is closed before the bytes are compared, so the file must hold its own copy.
  fclose(f);
  ASSERT_FALSE(quillfold_is_error(r));
  auto* file = reinterpret_cast<quillfold_file*>(r);
  EXPECT_STREQ("n.bin", quillfold_file_get_name(file));
  ASSERT_EQ(data.size(), quillfold_file_get_size(file));
  EXPECT_EQ(0, memcmp(data.data(), quillfold_file_get_bytes(file), data.size()));
  quillfold_file_destroy(file);

  cookie_io_functions_t failing = {};
  // A read callback returning -1 makes a genuine stream error, which must not be taken for the end
  // of the file.
  failing.read = [](void*, char*, size_t) -> ssize_t { return -1; };
  FILE* bad = fopencookie(nullptr, "r", failing);
  EXPECT_EQ(QUILLFOLD_E_IO, quillfold_file_init_read("bad", bad));
  fclose(bad);
}

TEST(ArchiveErrors, Texts) {
  const char* texts[] = {"success", "bad argument", "could not access file",
                         "could not parse file", "bad state", "could not allocate memory",
                         "could not perform IO operation", "operation not supported",
                         "version of the qfd is not supported", "out of bounds",
                         "integer overflow", "sha1 signature mismatch",
                         "adler32 checksum mismatch", "dex missing map_list",
                         "patch extends across multiple elements",
                         "class_datas occur before code_items",
                         "symbols table exceeds max number of identifiers", "unknown error"};
  // The table is indexed by code and has 18 entries, for 0 to 17. Raising the limit needs a new
  // text here, or the loop runs past the array.
  for (quillfold_result code = 0; code < QUILLFOLD_ERROR_LIMIT; ++code)
    EXPECT_STREQ(texts[code], quillfold_error_to_string(code));
  EXPECT_FALSE(quillfold_is_error(0));
  EXPECT_TRUE(quillfold_is_error(17));
  // From 18 on a word is no error code, which is what lets the same word carry a pointer.
  EXPECT_FALSE(quillfold_is_error(18));
  EXPECT_DEATH(quillfold_error_to_string(18), "");
}

// A codec name that is known but cannot write gives an IO error, an unknown one gives unsupported.
// Different case or a trailing space makes a name unknown.
TEST(ArchiveCodec, NamesAreExactAndCaseSensitive) {
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  struct Case {
    const char* codec;
    quillfold_result write;
  } cases[] = {{"qfd", 0},
               {"zst", QUILLFOLD_E_IO},
               {"zstd", QUILLFOLD_E_IO},
               {"xz", QUILLFOLD_E_IO},
               {"QFD", QUILLFOLD_E_UNSUPPORTED},
               {"ZSTD", QUILLFOLD_E_UNSUPPORTED},
               {"qfd ", QUILLFOLD_E_UNSUPPORTED},
               {"", QUILLFOLD_E_UNSUPPORTED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    FILE* f = tmpfile();
    EXPECT_EQ(c.write, quillfold_archive_write(a, f, c.codec));
    // The caller's stream stays open and usable.
    EXPECT_EQ(0, fseek(f, 0, SEEK_SET));
    // An unknown name is refused for reading too, with the same code.
    if (c.write == QUILLFOLD_E_UNSUPPORTED) {
      EXPECT_EQ(c.write, quillfold_archive_create_from_file(f, c.codec));
    }
    fclose(f);
  }
  quillfold_archive_destroy(a);
}

}  // namespace
