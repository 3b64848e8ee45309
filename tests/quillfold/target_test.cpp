// The extraction target: members are written beneath it and never through
// a symbolic link, with openat2 and with the component walk that stands in
// where the kernel lacks openat2.
#include "tools/quillfold/target.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, which then fails the comparison with the
// non-empty text expected by the test.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One row of the table, run once with openat2 and once with the component walk.
struct Case {
  const char* name;
  // A link target starting with '@' points outside the target folder; any other is used as
  // written.
  std::vector<std::pair<const char*, const char*>> links;  // in the target: path, target
  // Each file's parent folders are made too, so "a/keep" is there to make the folder a exist,
  // while plain "a" puts a file where a folder is needed.
  std::vector<const char*> files;                          // in the target beforehand
  const char* member;
  bool written;
  const char* why;  // words of the refusal
};

const Case kCases[] = {
    {"new nested folders", {}, {}, "a/b/c.txt", true, ""},
    {"existing folders", {}, {"a/keep"}, "a/new.txt", true, ""},
    {"a link to a folder outside", {{"a", "@outside"}}, {}, "a/x.txt", false,
     "a is a symbolic link: refused"},
    {"a link deeper down", {{"a/b", "@outside"}}, {}, "a/b/c/x.txt", false,
     "a/b is a symbolic link: refused"},
    {"a link to a folder inside", {{"a", "real"}}, {"real/k"}, "a/x.txt", false,
     "a is a symbolic link: refused"},
    {"a link under the member's name is replaced", {{"f.txt", "@outside/f.txt"}}, {}, "f.txt",
     true, ""},
    {"a file where a folder should be", {}, {"a"}, "a/x.txt", false, "a is not a folder"},
    {"a folder where the file should be", {}, {"d/keep"}, "d", false, "cannot write"},
};

TEST(Target, WritesBeneathAndNeverThroughLinks) {
  char tmpl[] = "/tmp/quillfold-target-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const fs::path base = tmpl;
  for (bool openat2 : {true, false}) {
    // The switch is set before the target is opened, so the open and the write of a case run in
    // the same mode.
    target_use_openat2(openat2);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (openat2 ? " (openat2)" : " (component walk)"));
      // Both trees are rebuilt for each case, so a link or file left by one row cannot affect the
      // next. remove_all deletes a symbolic link itself and does not follow it.
      fs::remove_all(base / "t");
      fs::remove_all(base / "outside");
      fs::create_directories(base / "outside");
      std::ofstream(base / "outside/f.txt") << "outside";
      for (const char* f : c.files) {
        fs::create_directories((base / "t" / f).parent_path());
        std::ofstream(base / "t" / f) << "kept";
      }
      for (const auto& l : c.links) {
        std::string to = l.second;
        // substr(8) drops the eight characters of "@outside", so "@outside/f.txt" becomes
        // base/outside/f.txt. A plain "real" stays relative and resolves from the link's own
        // folder.
        fs::path target = to[0] == '@' ? base / ("outside" + to.substr(8)) : fs::path(to);
        fs::create_directories((base / "t" / l.first).parent_path());
        fs::create_symlink(target, base / "t" / l.first);
      }
      Target t;
      std::string why;
      // In the first row nothing has created t yet, so open must also succeed on a missing folder.
      ASSERT_TRUE(t.open((base / "t").string(), &why)) << why;
      const std::string content = "member";
      bool ok = t.write(c.member, reinterpret_cast<const uint8_t*>(content.data()),
                        static_cast<uint32_t>(content.size()), &why);
      EXPECT_EQ(c.written, ok) << why;
      if (!c.written) {
        EXPECT_NE(std::string::npos, why.find(c.why)) << why;
      } else {
        // The link itself must have given way to a regular file; reading through a surviving link
        // could show the right content too.
        EXPECT_FALSE(fs::is_symlink(base / "t" / c.member));
        EXPECT_EQ(content, slurp(base / "t" / c.member));
      }
      // Nothing outside changed, and no temporary file is left anywhere.
      std::vector<std::string> outside;
      for (const auto& e : fs::recursive_directory_iterator(base / "outside"))
        outside.push_back(e.path().filename().string());
      EXPECT_EQ(std::vector<std::string>{"f.txt"}, outside);
      EXPECT_EQ("outside", slurp(base / "outside/f.txt"));
      // No row uses a name with a leading dot, so such a name here means a leftover. The iterator
      // does not descend into linked folders by default.
      for (const auto& e : fs::recursive_directory_iterator(base / "t"))
        EXPECT_NE('.', e.path().filename().string()[0]) << e.path();
    }
  }
  // The mode outlives the test's own objects, so it is set back to openat2 for tests that run
  // later.
  target_use_openat2(true);
  fs::remove_all(base);
}

}  // namespace
