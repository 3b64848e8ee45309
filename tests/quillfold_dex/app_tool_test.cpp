// A small app tree through the quillfold tool: DEX files (one under a name
// longer than the entry's name field) go to the DEX driver, resources with
// long names are kept whole, everything comes back under its full name, and
// --stats counts the DEX bytes under their kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/quillfold/tool_fixture.h"
#include "tests/quillfold_dex/dex_fixtures.h"

namespace {

namespace fs = std::filesystem;
using dextest::Bytes;

class App : public tooltest::ToolDir {};

TEST_F(App, LongNamedDexKeepsItsDriver) {
  const std::string long_dex = "assets/secondary-dexes/" + std::string(60, 'm') + ".dex";
  const std::string long_png =
      "res/drawable-mdpi-v4/common_google_signin_btn_icon_dark_normal_background.9.png";
  const Bytes dex = dextest::invoke_fixture();
  put(at("src/classes.dex"), dex);
  put(at("src/" + long_dex), dextest::packed_switch_fixture());
  put(at("src/" + long_png), Bytes(300, 0x89));
  put(at("src/AndroidManifest.xml"), Bytes(120, 0x03));
  for (const char* wrap : {"--plain", "-J", "--zstd=19"}) {
    SCOPED_TRACE(wrap);
    fs::remove_all(at("out"));
    auto [status, out, err] =
        run(std::string("-c ") + wrap + " -f " + at("app.qf") + " -C " + at("src") + " .");
    ASSERT_EQ(0, status) << err;
    EXPECT_EQ("quillfold: 2 of 4 files kept whole (no format driver)\n", err);
    // The short name keeps ".dex", and the DEX driver codes the member.
    const tooltest::Result listed = run("-t -v -f " + at("app.qf"));
    const size_t line = listed.out.find(long_dex);
    ASSERT_NE(std::string::npos, line) << listed.out;
    const std::string row = listed.out.substr(listed.out.rfind('\n', line) + 1, line);
    EXPECT_NE(std::string::npos, row.find("  dex  ")) << row;
    EXPECT_NE(std::string::npos, listed.out.find(long_dex + "  (stored as ~1.dex)\n")) << listed.out;
    ASSERT_EQ(0, run("-x -f " + at("app.qf") + " -C " + at("out")).status);
    EXPECT_EQ(dex, get(at("out/classes.dex")));
    EXPECT_EQ(dextest::packed_switch_fixture(), get(at("out/" + long_dex)));
    EXPECT_EQ(Bytes(300, 0x89), get(at("out/" + long_png)));
    EXPECT_EQ(0, run("-d -f " + at("app.qf") + " -C " + at("src")).status);
    const tooltest::Result stats = run("-t --stats -f " + at("app.qf"));
    ASSERT_EQ(0, stats.status) << stats.err;
    const std::string in = std::to_string(dex.size() + dextest::packed_switch_fixture().size());
    std::string dex_row = stats.out.substr(stats.out.find("\nDEX ") + 1);
    dex_row = dex_row.substr(0, dex_row.find('\n'));
    dex_row.erase(std::remove(dex_row.begin(), dex_row.end(), ','), dex_row.end());
    EXPECT_NE(std::string::npos, dex_row.find(" 2  ")) << dex_row;
    EXPECT_NE(std::string::npos, dex_row.find(" " + in + "  ")) << dex_row;
  }
}

}  // namespace
