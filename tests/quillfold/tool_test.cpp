// The quillfold tool end to end: the real binary packs a directory of mixed
// files, lists, tests, compares and unpacks it; hostile member names and
// failures leave nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/quillfold/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using tooltest::Result;

class Tool : public tooltest::ToolDir {
 protected:
  // A directory of mixed files: random and repetitive bytes, empty, a page
  // and a byte more, nested, no extension, hidden, longest name.
  void make_tree(const std::string& root) {
    std::mt19937 rng(7);
    Bytes random(300000);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    put(root + "/random.bin", random);
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    put(root + "/docs/text.txt", Bytes(text.begin(), text.end()));
    put(root + "/empty.dat", {});
    put(root + "/page.raw", Bytes(65537, 0x5A));
    put(root + "/a/b/c/noext", {1, 2, 3});
    put(root + "/.hidden", {'h'});
    put(root + "/lib/libfake.so", Bytes(1000, 0x7F));
    put(root + "/classes.dex", Bytes(500, 0x64));
    put(root + "/" + std::string(59, 'n') + ".txt", {'x'});  // 63 bytes
  }

  static bool same_tree(const std::string& a, const std::string& b) {
    std::vector<std::string> left, right;
    for (auto& e : fs::recursive_directory_iterator(a))
      if (e.is_regular_file()) left.push_back(fs::relative(e.path(), a).string());
    for (auto& e : fs::recursive_directory_iterator(b))
      if (e.is_regular_file()) right.push_back(fs::relative(e.path(), b).string());
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    if (left != right) return false;
    for (const auto& f : left)
      if (get(a + "/" + f) != get(b + "/" + f)) return false;
    return true;
  }

};

TEST_F(Tool, PacksAndUnpacksByteForByte) {
  make_tree(at("src"));
  struct Case {
    const char* flags;
    uint8_t magic0;
  } cases[] = {{"--plain", 0x00}, {"", 0x28}, {"--zstd=19 -T 2", 0x28},
               {"-J", 0xFD},      {"--xz -T 2", 0xFD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    fs::remove_all(at("out"));
    fs::remove(at("a.qf"));
    Result r = run(std::string("-c ") + c.flags + " -f " + at("a.qf") + " -C " + at("src") + " .");
    ASSERT_EQ(0, r.status) << r.err;
    // random.bin, text.txt, empty.dat, noext, .hidden and the 63-byte name;
    // page.raw is raw by its own extension, the fake .so and .dex are
    // refused by their drivers and named.
    EXPECT_NE(std::string::npos, r.err.find("quillfold: 6 of 9 files kept whole (no format driver)"))
        << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("quillfold: classes.dex: not codable by its format driver"));
    EXPECT_EQ(c.magic0, get(at("a.qf")).at(0));
    r = run("-x -f " + at("a.qf") + " -C " + at("out"));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(same_tree(at("src"), at("out")));
    EXPECT_EQ(0, run("--test -f " + at("a.qf")).status);
    EXPECT_EQ(0, run("-d -f " + at("a.qf") + " -C " + at("src")).status);
  }
  // The outer wrappers are what the standard tools expect.
  EXPECT_EQ(0, system(("xz -t " + at("a.qf")).c_str()));
  run("-c -f " + at("z.qf") + " -C " + at("src") + " .");
  EXPECT_EQ(0, system(("zstd -q -t " + at("z.qf")).c_str()));

  put(at("out/docs/text.txt"), {'c', 'h', 'a', 'n', 'g', 'e', 'd'});
  fs::remove(at("out/empty.dat"));
  Result d = run("-d -f " + at("a.qf") + " -C " + at("out"));
  EXPECT_EQ(1, d.status);
  EXPECT_NE(std::string::npos, d.out.find("docs/text.txt: size differs"));
  EXPECT_NE(std::string::npos, d.out.find("empty.dat: missing on disk"));
}

TEST_F(Tool, ThreadsWriteTheSameArchive) {
  make_tree(at("src"));
  for (int i = 0; i < 30; ++i) put(at("src/many/f" + std::to_string(i)), Bytes(1000 + i, i));
  // Long names too: their short names and the name table come out the same.
  for (int i = 0; i < 3; ++i)
    put(at("src/res/" + std::string(70, 'l') + std::to_string(i) + ".png"), Bytes(50, i));
  ASSERT_EQ(0, run("-c --plain -f " + at("one.qf") + " -C " + at("src") + " .").status);
  ASSERT_EQ(0, run("-c --plain -T 4 -f " + at("four.qf") + " -C " + at("src") + " .").status);
  EXPECT_EQ(get(at("one.qf")), get(at("four.qf")));
}

TEST_F(Tool, ListsSortedWithSizesAndStats) {
  put(at("src/b.txt"), Bytes(10, 'b'));
  put(at("src/a.txt"), Bytes(30, 'a'));
  ASSERT_EQ(0, run("-c --plain -f " + at("s.qf") + " -C " + at("src") + " b.txt a.txt").status);
  EXPECT_EQ("a.txt\nb.txt\n", run("-t -f " + at("s.qf")).out);
  ASSERT_EQ(0, run("-c --plain --no-sort -f " + at("n.qf") + " -C " + at("src") + " b.txt a.txt").status);
  EXPECT_EQ("b.txt\na.txt\n", run("-t -f " + at("n.qf")).out);
  Result v = run("-t -v -f " + at("s.qf"));
  EXPECT_NE(std::string::npos, v.out.find("        30  raw       raw_driver      a.txt"));
  Result s = run("-t --stats -f " + at("s.qf"));
  EXPECT_NE(std::string::npos, s.out.find("2049              40  100.00%  raw fallback"));
}

TEST_F(Tool, Refusals) {
  put(at("src/ok.txt"), {'o'});
  const std::string long_name = std::string(61, 'l') + ".txt";  // 65 bytes
  put(at("src/" + long_name), {'l'});
  // --strict keeps to the 64-byte name field: a longer name refuses the
  // whole run.
  Result r = run("-c --strict -f " + at("long.qf") + " -C " + at("src") + " " + long_name);
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("member name longer than 63 bytes")) << r.err;
  EXPECT_FALSE(fs::exists(at("long.qf")));

  r = run("-c --strict -f " + at("strict.qf") + " -C " + at("src") + " ok.txt");
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("--strict"));

  r = run("-t -f " + at("missing.qf"));
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("quillfold: " + at("missing.qf") + ": No such file or directory\n", r.err);

  put(at("junk.qf"), {0x00, 0x01, 0xC0, 0x50, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0});
  r = run("-t -f " + at("junk.qf"));
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("quillfold: " + at("junk.qf") +
                ": could not parse file (3): damaged archive: bad magic, an entry name without "
                "its end, or a stream record cut short or repeated\n",
            r.err);

  // Hostile member names: refused, nothing written outside the target.
  for (const std::string name : {"../escape", "/abs/path", "", "a//b", "./x"}) {
    SCOPED_TRACE(name);
    Bytes a = {0x00, 0x01, 0xC0, 0x50, 0x01, 0xAF, 0xAB, 0x05, 6, 0, 0, 0, 1, 0, 0, 0};
    Bytes field(64, 0);
    std::copy(name.begin(), name.end(), field.begin());
    a.insert(a.end(), field.begin(), field.end());
    const char ext[8] = {'r', 'a', 'w'};
    a.insert(a.end(), ext, ext + 8);
    a.insert(a.end(), {1, 0, 0, 0, 0x01, 0x08, 0, 0, 1, 0, 0, 0, 'E'});
    put(at("evil.qf"), a);
    fs::remove_all(at("x"));
    fs::create_directories(at("x/inner"));
    r = run("-x -f " + at("evil.qf") + " -C " + at("x/inner"));
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("refused")) << r.err;
    EXPECT_FALSE(fs::exists(at("x/escape")));
    EXPECT_TRUE(fs::is_empty(at("x/inner")));
  }
  // No temporary file is left beside the archive after a failed write.
  for (auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".qf.")) << e.path();
}

}  // namespace
