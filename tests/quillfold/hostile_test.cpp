// Hostile archives: each is refused with its code, without a crash and
// without memory out of proportion to the input.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "quillfold/kernel/quillfold.h"
#include "tests/quillfold/archive_memory.h"
#include "tests/quillfold/test_drivers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value low byte first whatever the host's byte order: 6 becomes 06 00 00 00.
void u32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The entry count is only a claim. Nothing here adds entries, so a case can promise more than it
// delivers.
Bytes header(uint32_t count) {
  Bytes h;
  u32(&h, QUILLFOLD_MAGIC0);
  u32(&h, QUILLFOLD_MAGIC1);
  u32(&h, 6);
  u32(&h, count);
  return h;
}

// Appends 76 bytes: a 64-byte name field, 8 bytes of extension and the size. Without termination
// the field is filled with 'n' to its last byte, so the name has no closing zero. The extension is
// "tst" whatever the name says.
void entry(Bytes* out, const std::string& name, uint32_t size, bool terminate = true) {
  Bytes field(64, terminate ? 0 : 'n');
  std::copy(name.begin(), name.end(), field.begin());
  out->insert(out->end(), field.begin(), field.end());
  const char ext[8] = {'t', 's', 't'};
  out->insert(out->end(), ext, ext + 8);
  u32(out, size);
}

// count is what the record head claims and present is how many bytes really follow. Cases about
// missing data make them differ.
void record(Bytes* out, uint32_t index, uint32_t count, size_t present) {
  u32(out, index);
  u32(out, count);
  out->insert(out->end(), present, 0x5A);
}

// This is the peak of the whole process, in KiB on Linux. It never falls, so a difference between
// two calls shows how far the peak rose in between.
long max_rss_kib() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Where read is an error there is no archive to pop from, and pop is not looked at.
struct Case {
  const char* name;
  Bytes bytes;
  quillfold_result read;  // code of create_from_file, 0: it reads
  quillfold_result pop;   // then the code of the first pop
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Builds a header that claims the given number of entries, then lets the body append whatever it
  // likes, matching or not.
  auto with = [](uint32_t entries, const std::function<void(Bytes*)>& body) {
    Bytes b = header(entries);
    body(&b);
    return b;
  };
  out.push_back({"truncated record", with(1, [](Bytes* b) {
                   entry(b, "a.tst", 4);
                   record(b, QUILLFOLD_RAW_STREAM, 1000, 10);
                 }), QUILLFOLD_E_PARSE, 0});
  // A record head is two 32-bit words; five bytes cut it inside the second.
  out.push_back({"record head cut", with(0, [](Bytes* b) { b->insert(b->end(), 5, 1); }),
                 QUILLFOLD_E_PARSE, 0});
  out.push_back({"index 0xFFFFFFFF", with(0, [](Bytes* b) { record(b, 0xFFFFFFFF, 1, 1); }),
                 QUILLFOLD_E_PARSE, 0});
  out.push_back({"index 65536", with(0, [](Bytes* b) { record(b, 65536, 1, 1); }),
                 QUILLFOLD_E_PARSE, 0});
  // Together with the case before it this pins the limit: index 65535 reads and 65536 does not.
  out.push_back({"index 65535 is the last accepted",
                 with(0, [](Bytes* b) { record(b, 65535, 1, 1); }), 0, 0});
  out.push_back({"duplicate index", with(1, [](Bytes* b) {
                   entry(b, "a.tst", 2);
                   record(b, QUILLFOLD_RAW_STREAM, 1, 1);
                   record(b, QUILLFOLD_RAW_STREAM, 1, 1);
                 }), QUILLFOLD_E_PARSE, 0});
  // A record without bytes still uses up its index, so the repeat is refused although neither copy
  // carries data.
  out.push_back({"duplicate empty index", with(0, [](Bytes* b) {
                   record(b, 4, 0, 0);
                   record(b, 4, 0, 0);
                 }), QUILLFOLD_E_PARSE, 0});
  out.push_back({"huge entry size", with(1, [](Bytes* b) { entry(b, "a.tst", 0xFFFFFFFF); }),
                 QUILLFOLD_E_OVERFLOW, 0});
  // Each entry claims 512 MiB, which is below the 1 GiB limit, but three make 1.5 GiB. Only a
  // running total catches this.
  out.push_back({"sizes adding up past the limit", with(3, [](Bytes* b) {
                   for (int i = 0; i < 3; ++i) entry(b, "a.tst", 0x20000000);
                 }), QUILLFOLD_E_OVERFLOW, 0});
  out.push_back({"huge record count, little data",
                 with(0, [](Bytes* b) { record(b, 1, 0xFFFFFFF0, 100); }), QUILLFOLD_E_OVERFLOW,
                 0});
  // The parse code, not the overflow code, shows that this count passes the cap and that the
  // missing bytes are what stops the read.
  out.push_back({"record count within the cap, data missing",
                 with(0, [](Bytes* b) { record(b, 1, 0x7FFFFFFF, 100); }), QUILLFOLD_E_PARSE, 0});
  out.push_back({"unterminated name", with(1, [](Bytes* b) { entry(b, "a.tst", 0, false); }),
                 QUILLFOLD_E_PARSE, 0});
  // 1000 entries are within the size limit, so the read gets as far as the first entry and finds
  // the input at its end.
  out.push_back({"entry count without entries", with(1000, [](Bytes*) {}), QUILLFOLD_E_IO, 0});
  // Every entry counts 512 bytes toward the 1 GiB limit: 2^21 entries at most.
  out.push_back({"entry count past the size limit", with(0xFFFFFFFF, [](Bytes*) {}),
                 QUILLFOLD_E_OVERFLOW, 0});
  out.push_back({"entry count one past the size limit", with((1u << 21) + 1, [](Bytes*) {}),
                 QUILLFOLD_E_OVERFLOW, 0});
  // 2^21 entries of 512 bytes make exactly 2^30, which is still allowed. The I/O code proves that
  // the bound let the count through and that reading the entries failed.
  out.push_back({"entry count at the size limit, entries missing",
                 with(1u << 21, [](Bytes*) {}), QUILLFOLD_E_IO, 0});
  out.push_back({"65536 empty records", with(0, [](Bytes* b) {
                   for (uint32_t i = 0; i < QUILLFOLD_MAX_STREAM_SLOTS; ++i) record(b, i, 0, 0);
                 }), 0, 0});
  out.push_back({"65536 one-byte records", with(0, [](Bytes* b) {
                   for (uint32_t i = 0; i < QUILLFOLD_MAX_STREAM_SLOTS; ++i) record(b, i, 1, 1);
                 }), 0, 0});
  // Reading accepts the claimed size as it stands; the refusal comes when the member is popped and
  // no values are there to back it.
  out.push_back({"member claims 1 GiB without values",
                 with(1, [](Bytes* b) { entry(b, "a.tst", 1u << 30); }), 0, QUILLFOLD_E_PARSE});
  // One byte more than 4096 value bytes may expand to: the factor times 4096, plus the fixed
  // slack.
  out.push_back({"member claims more than its values could rebuild", with(1, [](Bytes* b) {
                   entry(b, "a.tst", QUILLFOLD_MAX_EXPANSION * 4096 + QUILLFOLD_EXPANSION_SLACK + 1);
                   record(b, QUILLFOLD_RAW_STREAM, 4096, 4096);
                 }), 0, QUILLFOLD_E_PARSE});
  out.push_back({"member larger than its values", with(1, [](Bytes* b) {
                   entry(b, "a.tst", 100000);
                   record(b, QUILLFOLD_RAW_STREAM, 3, 3);
                 }), 0, QUILLFOLD_E_PARSE});
  // Written out by hand because entry() can only give the "tst" extension. The member claims three
  // bytes, and its opcode stream holds the two pushed last.
  out.push_back({"unregistered type byte", with(1, [](Bytes* b) {
                   Bytes field(64, 0);
                   memcpy(field.data(), "p.ins", 5);
                   b->insert(b->end(), field.begin(), field.end());
                   const char ext[8] = {'i', 'n', 's'};
                   b->insert(b->end(), ext, ext + 8);
                   u32(b, 3);
                   u32(b, QUILLFOLD_OPCODE_STREAM);
                   u32(b, 2);
                   b->push_back(0xFE);
                   b->push_back(0x01);
                 }), 0, QUILLFOLD_E_PARSE});
  return out;
}

TEST(Hostile, ArchivesAreRefusedWithTheirCode) {
  register_test_drivers();
  // The expected codes in cases() are worked out for this limit, so it is set here and not left to
  // whatever ran before.
  quillfold_set_size_limit(1ull << 30);
  // Taken before cases() runs, so the inputs it builds count toward the growth checked at the end
  // as well.
  const long before = max_rss_kib();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    quillfold_result r = archive_memory::read(c.bytes);
    if (c.read) {
      // A refused read returns a code and no archive, so there is nothing to destroy before going
      // on.
      EXPECT_EQ(c.read, r);
      continue;
    }
    ASSERT_FALSE(quillfold_is_error(r)) << r;
    auto* a = reinterpret_cast<quillfold_archive*>(r);
    quillfold_result p = quillfold_archive_pop_file(a);
    if (c.pop) {
      EXPECT_EQ(c.pop, p);
    } else {
      EXPECT_FALSE(quillfold_is_error(p));
      // Zero is a valid answer for an archive without entries; there is a file to destroy only
      // when the result is not zero.
      if (p) quillfold_file_destroy(reinterpret_cast<quillfold_file*>(p));
    }
    quillfold_archive_destroy(a);
  }
  // 65536 empty slots and a few pages: far below what the claimed sizes
  // would take.
  EXPECT_LT(max_rss_kib() - before, 64 * 1024);
}

// Tries every proper prefix, from no bytes to all but the last. Each must fail either while
// reading or at some pop.
TEST(Hostile, EveryTruncationOfAValidArchiveIsRefused) {
  register_test_drivers();
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  for (const auto& m : {std::make_pair("a.tst", Bytes(300, 1)),
                        std::make_pair("b.ins", ins_program(7, 40)),
                        std::make_pair("c.leb", Bytes(33, 0x81))}) {
    quillfold_file* f = make_file(m.first, m.second);
    ASSERT_EQ(0u, quillfold_archive_append_file(a, f, nullptr));
    quillfold_file_destroy(f);
  }
  Bytes full = archive_memory::write(a);
  quillfold_archive_destroy(a);
  for (size_t n = 0; n < full.size(); ++n) {
    quillfold_result r = archive_memory::read(Bytes(full.begin(), full.begin() + n));
    // Most of the work may end here, but a cut can also leave something that reads; that one goes
    // on to the pops.
    if (quillfold_is_error(r)) continue;
    // Cut at a record boundary: reads, but some member lacks its values.
    auto* b = reinterpret_cast<quillfold_archive*>(r);
    quillfold_result p = 0;
    int popped = 0;
    while ((p = quillfold_archive_pop_file(b)) != 0 && !quillfold_is_error(p)) {
      quillfold_file_destroy(reinterpret_cast<quillfold_file*>(p));
      ++popped;
    }
    // The loop ends on zero, meaning all members were rebuilt, or on an error. Only the error is
    // right for a shortened archive.
    EXPECT_TRUE(quillfold_is_error(p)) << "cut at " << n << " rebuilt every member";
    quillfold_archive_destroy(b);
  }
}

}  // namespace

namespace {

// What the reader bounds, the writer bounds too: a member larger than its
// values allow is refused on append, and an archive with more entries than a
// reader takes is not written.
TEST(Hostile, TheWriterKeepsToTheReadersBounds) {
  register_test_drivers();
  const uint32_t slack = QUILLFOLD_EXPANSION_SLACK;
  struct Case {
    const char* name;
    // With no values, only the fixed slack limits the size, so the edge lies exactly at slack
    // bytes.
    uint32_t size;  // of a "hollow" member, which costs no values at all
    quillfold_result append;
    quillfold_result pop;  // of the same member written by hand
  } cases[] = {
      {"as large as the slack", slack, 0, 0},
      {"one byte more", slack + 1, QUILLFOLD_E_UNSUPPORTED, QUILLFOLD_E_PARSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
    quillfold_file* f = make_file("z.hollow", Bytes(c.size, 0));
    EXPECT_EQ(c.append, quillfold_archive_append_file(a, f, nullptr));
    quillfold_file_destroy(f);
    // A refused append must leave nothing behind: the archive is empty exactly when the append
    // failed.
    EXPECT_EQ(c.append != 0, quillfold_archive_is_empty(a) == 1);
    quillfold_archive_destroy(a);

    // The same member is built by hand because the writer refuses the larger one. A header and one
    // entry are the whole archive, as this type needs no record.
    Bytes b = header(1);
    Bytes field(64, 0);
    memcpy(field.data(), "z.hollow", 8);
    b.insert(b.end(), field.begin(), field.end());
    // The six letters are padded with zeros to the eight bytes of the field.
    const char ext[8] = {'h', 'o', 'l', 'l', 'o', 'w'};
    b.insert(b.end(), ext, ext + 8);
    u32(&b, c.size);
    quillfold_result r = archive_memory::read(b);
    ASSERT_FALSE(quillfold_is_error(r)) << r;
    auto* read = reinterpret_cast<quillfold_archive*>(r);
    quillfold_result p = quillfold_archive_pop_file(read);
    if (c.pop) {
      EXPECT_EQ(c.pop, p);
    } else {
      ASSERT_FALSE(quillfold_is_error(p)) << p;
      EXPECT_EQ(c.size, quillfold_file_get_size(reinterpret_cast<quillfold_file*>(p)));
      quillfold_file_destroy(reinterpret_cast<quillfold_file*>(p));
    }
    quillfold_archive_destroy(read);
  }

  // Entries: under a small limit the floor of the bound applies.
  const uint64_t saved = quillfold_get_size_limit();
  // Room for three entries by size alone. The archives below hold far more or fewer only as
  // QUILLFOLD_MIN_ENTRY_BOUND says, since that floor decides and not this limit.
  quillfold_set_size_limit(3 * QUILLFOLD_ENTRY_CHARGE);
  for (uint32_t n : {QUILLFOLD_MIN_ENTRY_BOUND, QUILLFOLD_MIN_ENTRY_BOUND + 1}) {
    SCOPED_TRACE(n);
    auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
    for (uint32_t i = 0; i < n; ++i) {
      quillfold_file* f = make_file("e" + std::to_string(i) + ".tst", {});
      // Appending succeeds even for the entry past the bound; the count is checked when the
      // archive is written.
      ASSERT_EQ(0u, quillfold_archive_append_file(a, f, nullptr));
      quillfold_file_destroy(f);
    }
    quillfold_result rc;
    Bytes written = archive_memory::write(a, &rc);
    const bool fits = n == QUILLFOLD_MIN_ENTRY_BOUND;
    EXPECT_EQ(fits ? 0u : static_cast<quillfold_result>(QUILLFOLD_E_OVERFLOW), rc);
    if (fits) {
      // Still under the small limit, so reader and writer are held to the same floor.
      quillfold_result r = archive_memory::read(written);
      EXPECT_FALSE(quillfold_is_error(r)) << r;
      if (!quillfold_is_error(r)) quillfold_archive_destroy(reinterpret_cast<quillfold_archive*>(r));
    }
    quillfold_archive_destroy(a);
  }
  // The limit applies to the whole process, so it is put back for tests that run later.
  quillfold_set_size_limit(saved);
}

}  // namespace
