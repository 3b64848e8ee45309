// The quillfold tool's --strict with DEX members: a member that only the
// extensions can code is refused with the driver's reason and no archive is
// left; without --strict it is packed and unpacked identically; members of
// the base forms give the same archive either way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/quillfold/tool_fixture.h"
#include "tests/quillfold_dex/dex_fixtures.h"

namespace {

namespace fs = std::filesystem;
using dextest::Bytes;

class Strict : public tooltest::ToolDir {};

TEST_F(Strict, NewerFormsAreKeptOutWithTheirReason) {
  struct Row {
    const char* what;
    Bytes dex;
    const char* reason;  // empty: packs under --strict as well
  };
  const Row rows[] = {
      {"base forms only", dextest::invoke_fixture(), ""},
      {"invoke-polymorphic", dextest::invoke_polymorphic_fixture(),
       "quillfold_dex: m.dex: refused (7, operation not supported) at 0x"},
      {"every newer form", dextest::extension_fixture(),
       "a method handle value (type 0x16), a newer DEX form, with extensions off"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(at("src")), fs::remove_all(at("out"));
    fs::remove(at("loose.qf")), fs::remove(at("strict.qf"));
    put(at("src/m.dex"), row.dex);
    // Without --strict every row packs and comes back identical.
    ASSERT_EQ(run("-c --plain -f " + at("loose.qf") + " -C " + at("src") + " m.dex").status, 0);
    ASSERT_EQ(run("-x -f " + at("loose.qf") + " -C " + at("out")).status, 0);
    EXPECT_TRUE(get(at("out/m.dex")) == row.dex);
    auto [status, out, err] = run("-c --plain --strict -f " + at("strict.qf") + " -C " + at("src") +
                                  " m.dex");
    if (!*row.reason) {
      EXPECT_EQ(status, 0) << err;
      EXPECT_TRUE(get(at("strict.qf")) == get(at("loose.qf")));
      continue;
    }
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find(row.reason), std::string::npos) << err;
    EXPECT_NE(err.find("a newer DEX form, with extensions off\n"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(at("strict.qf")));
  }
}

}  // namespace
