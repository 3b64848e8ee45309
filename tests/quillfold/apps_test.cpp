// Every app of ../shared/corpus/apps (QUILLFOLD_CORPUS/apps), unpacked with
// unzip, packs and unpacks byte for byte through the real quillfold in each
// wrapping, long resource names included; `diff -r` judges the trees.
// Labelled heavy; skips with the reason where the corpus or unzip is absent.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/quillfold/tool_fixture.h"

namespace {

namespace fs = std::filesystem;

// Finds the app corpus and sends each .apk in it through the command-line tool: unzip, pack,
// unpack, compare the trees, then run the tool's own --test and -d modes on the same archive. The
// environment variable wins if it is set and not empty; otherwise the path is taken relative to
// the repository. One parameter is one wrapping option, and all apps share the fixture's
// directory.
std::string corpus_root() {
  const char* env = getenv("QUILLFOLD_CORPUS");
  if (env && *env) return env;
  return std::string(REPO_ROOT) + "/../shared/corpus";
}

class Apps : public tooltest::ToolDir, public testing::WithParamInterface<const char*> {};

TEST_P(Apps, EveryAppRoundTripsByteForByte) {
  const fs::path apps = fs::path(corpus_root()) / "apps";
  if (!fs::is_directory(apps)) GTEST_SKIP() << "no app corpus at " << apps << " (set QUILLFOLD_CORPUS)";
  if (system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(apps))
    if (e.path().extension() == ".apk") found.push_back(e.path());
  // Directory order is unspecified; sorting keeps runs comparable.
  std::sort(found.begin(), found.end());
  // A missing corpus skips, but a corpus directory without any .apk is a failure.
  ASSERT_FALSE(found.empty()) << "no .apk in " << apps;
  for (const fs::path& apk : found) {
    SCOPED_TRACE(apk.filename().string());
    // Leftovers of the previous app would otherwise be packed or show up in the diff.
    fs::remove_all(at("src")), fs::remove_all(at("out")), fs::remove(at("app.qf"));
    ASSERT_EQ(0, system(("unzip -q -d " + at("src") + " " + apk.string()).c_str()));
    tooltest::Result r = run(std::string("-c ") + GetParam() + " -f " + at("app.qf") + " -C " +
                             at("src") + " .");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("longer than")) << r.err;
    r = run("-x -f " + at("app.qf") + " -C " + at("out"));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0, system(("diff -r " + at("src") + " " + at("out")).c_str()));
    EXPECT_EQ(0, run("--test -f " + at("app.qf")).status);
    EXPECT_EQ(0, run("-d -f " + at("app.qf") + " -C " + at("src")).status);
  }
}

INSTANTIATE_TEST_SUITE_P(Wrappings, Apps, testing::Values("--plain", "", "-J", "--zstd=19"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           // Test names may hold only letters, digits and underscores and may not
                           // be empty, so the options themselves cannot serve.
                           const std::string s = p.param;
                           return s == "--plain" ? std::string("plain")
                                  : s.empty()    ? std::string("zstd")
                                  : s == "-J"    ? std::string("xz")
                                                 : std::string("zstd19");
                         });

}  // namespace
