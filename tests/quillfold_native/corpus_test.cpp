// The development corpus of real shared objects through the quillfold tool:
// every file packs under the native driver (never the raw fallback), unpacks
// and compares byte for byte. Labelled heavy.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// QUILLFOLD_CORPUS, else ../shared/corpus beside the repository.
std::string corpus_root() {
  const char* env = getenv("QUILLFOLD_CORPUS");
  // A variable that is set but empty counts as unset.
  if (env && *env) return env;
  return std::string(REPO_ROOT) + "/../shared/corpus";
}

Bytes get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own temporary directory for the archive, the unpacked files and the tool's
// captured output.
class Corpus : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qfn-corpus-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool through the shell with both outputs sent to files, which are then read back.
  // Returns the exit status, or -1 when the shell did not exit normally. The arguments are pasted
  // in unquoted, so paths with spaces or shell characters would be split or interpreted.
  int run(const std::string& args, std::string* err, std::string* out = nullptr) {
    const std::string e = dir_ + "/stderr", o = dir_ + "/stdout";
    const std::string cmd = std::string(QUILLFOLD_TOOL) + " " + args + " >" + o + " 2>" + e;
    const int rc = system(cmd.c_str());
    Bytes b = get(e);
    err->assign(b.begin(), b.end());
    if (out) {
      Bytes ob = get(o);
      out->assign(ob.begin(), ob.end());
    }
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  std::string dir_;
};

TEST_P(Corpus, EveryFileRoundTripsThroughTheNativeDriver) {
  const fs::path src = fs::path(corpus_root()) / GetParam();
  // A missing directory skips the test, while a directory without any .so file fails it below.
  if (!fs::is_directory(src)) GTEST_SKIP() << "no corpus at " << src << " (set QUILLFOLD_CORPUS)";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(src))
    if (e.path().extension() == ".so") names.push_back(e.path().filename().string());
  ASSERT_FALSE(names.empty());
  std::string list;
  for (const std::string& n : names) list += " " + n;
  for (const char* wrap : {"--plain", "-J"}) {
    const std::string archive = dir_ + "/corpus.qfd", out = dir_ + "/out";
    std::string err;
    ASSERT_EQ(run(std::string("-c --strict ") + wrap + " -f " + archive + " -C " + src.string() +
                      list,
                  &err),
              0)
        << err;
    // A zero exit status alone would not show which driver took the files, so the messages are
    // searched as well.
    EXPECT_EQ(err.find("raw fallback"), std::string::npos) << err;
    // Every stream of the listing is named by the native driver.
    std::string listing;
    ASSERT_EQ(run("-t --stats -f " + archive, &err, &listing), 0) << err;
    EXPECT_NE(listing.find(".text, branch targets made absolute"), std::string::npos) << listing;
    EXPECT_NE(listing.find("ELF headers, section headers and content kinds"), std::string::npos);
    // A percentage followed directly by the parenthesis is how a row with an empty name shows up
    // in the listing.
    EXPECT_EQ(listing.find("%  ("), std::string::npos) << "a stream without a name:\n" << listing;
    fs::create_directories(out);
    ASSERT_EQ(run("-x -f " + archive + " -C " + out, &err), 0) << err;
    for (const std::string& n : names)
      EXPECT_TRUE(get(src / n) == get(fs::path(out) / n)) << n << " " << wrap;
    // Both passes unpack to the same place; leftovers of the --plain pass could otherwise satisfy
    // the comparison of the -J pass.
    fs::remove_all(out);
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, Corpus, ::testing::Values("so", "so64"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           // The directory name doubles as the test's suffix, so a new entry must
                           // consist of letters, digits and underscores.
                           return std::string(i.param);
                         });

}  // namespace
