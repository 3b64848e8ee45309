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

#include "tests/quillfold_dex/dex_fixtures.h"

namespace {

namespace fs = std::filesystem;
using dextest::Bytes;

class Strict : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillfold-strict-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string at(const std::string& p) const { return dir_ + "/" + p; }
  static void put(const std::string& path, const Bytes& b) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  static Bytes get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Exit status and standard error of one run of the tool.
  std::pair<int, std::string> run(const std::string& args) {
    const char* wrapper = getenv("SIM_EXEC_WRAPPER");
    std::string cmd = (wrapper ? std::string(wrapper) + " " : std::string()) + QUILLFOLD_TOOL +
                      " " + args + " >/dev/null 2>" + at("stderr");
    int rc = system(cmd.c_str());
    Bytes err = get(at("stderr"));
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(err.begin(), err.end())};
  }

  std::string dir_;
};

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
    ASSERT_EQ(run("-c --plain -f " + at("loose.qf") + " -C " + at("src") + " m.dex").first, 0);
    ASSERT_EQ(run("-x -f " + at("loose.qf") + " -C " + at("out")).first, 0);
    EXPECT_TRUE(get(at("out/m.dex")) == row.dex);
    auto [status, err] = run("-c --plain --strict -f " + at("strict.qf") + " -C " + at("src") +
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
