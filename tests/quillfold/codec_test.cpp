// Codec round trips with the real xz and zstd tools: accepted wrappings,
// refused check types, damage that must not rebuild wrong bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quillfold/kernel/quillfold.h"
#include "tests/quillfold/archive_memory.h"
#include "tests/quillfold/test_drivers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The shell's own lookup answers through its exit status, so the tool itself is not run. The name
// goes into the command unquoted and must be a plain word.
bool have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Every test starts from the same three-member archive. plain_ holds its unwrapped bytes and
// members_ what must come back, so a test only has to wrap or damage the bytes and hand them to
// read_all.
class Codec : public testing::Test {
 protected:
  void SetUp() override {
    if (!have("xz") || !have("zstd")) GTEST_SKIP() << "needs the xz and zstd tools";
    register_test_drivers();
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/quillfold-codec-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
    members_ = {{"a.ins", ins_program(11, 5000)}, {"b.tst", Bytes(100000, 0x42)},
                {"c.leb", ins_program(12, 100)}};
    for (const auto& m : members_) {
      quillfold_file* f = make_file(m.first, m.second);
      ASSERT_EQ(0u, quillfold_archive_append_file(a, f, nullptr));
      // The caller still owns the file after appending it, so it is destroyed here while the
      // archive lives on.
      quillfold_file_destroy(f);
    }
    plain_ = archive_memory::write(a);
    quillfold_archive_destroy(a);
    save(path("plain.qfd"), plain_);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp. dir_ is then still empty and there is nothing to
    // remove.
    if (!dir_.empty()) system(("rm -rf " + dir_).c_str());
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static void save(const std::string& p, const Bytes& b) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before a
    // shell command reads the file.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  static Bytes load(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Feeds the plain archive to the command's standard input. Each call overwrites the same output
  // file, which is why the result is loaded into memory before returning.
  Bytes run(const std::string& command) {
    std::string out = path("out");
    EXPECT_EQ(0, system((command + " < " + path("plain.qfd") + " > " + out).c_str())) << command;
    return load(out);
  }

  // Reads `bytes` through `codec` and pops everything: 0 when every member
  // came back as written, else the first code met.
  quillfold_result read_all(const Bytes& bytes, const char* codec) {
    quillfold_result r = archive_memory::read(bytes, codec);
    // One integer carries either an error code or the archive pointer, so it must be tested before
    // the cast.
    if (quillfold_is_error(r)) return r;
    auto* a = reinterpret_cast<quillfold_archive*>(r);
    std::vector<std::pair<std::string, Bytes>> got;
    quillfold_result code = 0;
    for (;;) {
      quillfold_result p = quillfold_archive_pop_file(a);
      if (p == 0) break;
      if (quillfold_is_error(p)) {
        code = p;
        break;
      }
      auto* f = reinterpret_cast<quillfold_file*>(p);
      // The name and bytes are copied because the file is destroyed on the next line.
      got.emplace_back(f->name, Bytes(f->bytes, f->bytes + f->size));
      quillfold_file_destroy(f);
    }
    quillfold_archive_destroy(a);
    if (!code) {
      // Compares names, contents and order at once, and only after a clean run; after an error the
      // list would be incomplete anyway.
      EXPECT_EQ(members_, got);
    }
    return code;
  }

  std::string dir_;
  Bytes plain_;
  std::vector<std::pair<std::string, Bytes>> members_;
};

TEST_F(Codec, AcceptedWrappings) {
  struct Case {
    const char* command;
    const char* codec;
  } cases[] = {
      {"cat", "qfd"},
      {"zstd -q -c", "zstd"},
      {"zstd -q -c -19", "zst"},
      {"zstd -q -c --no-check", "zstd"},
      {"xz -c --check=crc32", "xz"},
      {"xz -c --check=none -9", "xz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(0u, read_all(run(c.command), c.codec));
  }
}

TEST_F(Codec, ZstdFrameSequence) {
  // Two frames, split in the middle of a stream record, then a skippable frame.
  Bytes first(plain_.begin(), plain_.begin() + plain_.size() / 2);
  Bytes second(plain_.begin() + plain_.size() / 2, plain_.end());
  save(path("p1"), first);
  save(path("p2"), second);
  // The first command creates the output and the second appends to it, so the two frames lie back
  // to back in one file.
  ASSERT_EQ(0, system(("zstd -q -c " + path("p1") + " > " + path("z") + " && zstd -q -c " +
                       path("p2") + " >> " + path("z")).c_str()));
  Bytes z = load(path("z"));
  // The 3 is the little-endian length of the skippable frame's content, the three bytes after it.
  // The reader has to step over them without passing them on as archive data.
  const uint8_t skippable[] = {0x50, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 1, 2, 3};
  z.insert(z.end(), skippable, skippable + sizeof skippable);
  EXPECT_EQ(0u, read_all(z, "zstd"));
}

TEST_F(Codec, RefusedAndDamagedInputs) {
  Bytes zst = run("zstd -q -c");
  Bytes crc32 = run("xz -c --check=crc32");
  // The block's CRC32 field lies just before the index; the footer's
  // backward size gives the index size: (stored + 1) * 4.
  size_t n = crc32.size();
  // The xz footer is the last 12 bytes, and its backward size sits at n - 8 to n - 5, low byte
  // first.
  uint32_t backward = crc32[n - 8] | (crc32[n - 7] << 8) | (crc32[n - 6] << 16) |
                      (static_cast<uint32_t>(crc32[n - 5]) << 24);
  // Step back over footer, index and the check itself. With n = 200 and a stored value of 1, the
  // index takes 8 bytes and the check starts at 200 - 12 - 8 - 4 = 176.
  size_t check_at = n - 12 - (backward + 1) * 4 - 4;
  Bytes bad_crc = crc32;
  // Only the stored check changes, so the data still decodes and nothing but the comparison can
  // refuse it.
  bad_crc[check_at] ^= 0x01;
  Bytes bad_data = crc32;
  bad_data[n / 2] ^= 0x10;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* codec;
  } cases[] = {
      {"xz default check (CRC64)", run("xz -c"), "xz"},
      {"xz SHA-256 check", run("xz -c --check=sha256"), "xz"},
      {"legacy .lzma", run("xz -c --format=lzma"), "xz"},
      {"xz CRC32 that does not match", bad_crc, "xz"},
      {"xz damaged data", bad_data, "xz"},
      {"xz cut short", Bytes(crc32.begin(), crc32.end() - 20), "xz"},
      // Only the frame checksum is missing: every byte of the archive
      // decodes, but the frame never ends.
      {"zstd frame cut before its checksum", Bytes(zst.begin(), zst.end() - 4), "zstd"},
      {"zstd cut in the middle", Bytes(zst.begin(), zst.begin() + zst.size() / 2), "zstd"},
      {"plain read as zstd", plain_, "zstd"},
      {"zstd read as xz", zst, "xz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quillfold_result r = read_all(c.bytes, c.codec);
    // Either code will do, since damage may show up as a decoder failure or as archive bytes that
    // make no sense. Returning 0 or any other code fails the case.
    EXPECT_TRUE(r == QUILLFOLD_E_IO || r == QUILLFOLD_E_PARSE) << r;
  }
}

TEST_F(Codec, CallersStreamStaysOpen) {
  Bytes zst = run("zstd -q -c");
  save(path("a.zst"), zst);
  FILE* f = fopen(path("a.zst").c_str(), "rb");
  quillfold_result r = quillfold_archive_create_from_file(f, "zstd");
  ASSERT_FALSE(quillfold_is_error(r));
  // The archive goes first, so the checks below also show that destroying it leaves the stream
  // open.
  quillfold_archive_destroy(reinterpret_cast<quillfold_archive*>(r));
  EXPECT_EQ(0, fseek(f, 0, SEEK_SET));
  uint8_t magic[4];
  ASSERT_EQ(4u, fread(magic, 1, 4, f));
  EXPECT_EQ(0x28, magic[0]);
  fclose(f);
}

}  // namespace
