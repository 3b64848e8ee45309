// Simple items through the proposed items menu and their hardware on the
// simulated board: the fingerprint factory library with scripted answers.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kRootWaits;
using qbtest::result_byte;

std::string host_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct FingerCase {
  const char* name;
  const char* script;    // "" : no library on the device
  int result;
  const char* calls;     // the library's functions, in call order
  const char* shown;     // a log line of the item
};
class Fingersor : public ::testing::TestWithParam<FingerCase> {};

TEST_P(Fingersor, ProposedItemRunsTheLibraryInOrderAndBothFilesKeepItsResult) {
  const FingerCase& c = GetParam();
  Bench b(qbtest::config_with({41}));
  if (*c.script) {
    b.dev.write("/vendor/lib/libprobecell.so", host_file(PROBECELL_PATH), 0755);
    b.dev.write("/dev/sim/probecell", c.script);
  }
  b.start();
  auto steps = b.choose_root_row(4);  // "> Proposed Items"
  steps.insert(steps.end(), {{"show_suggestion_test_menu: mmitest waite key", "volumeup"},
                             // Keys other than "Start" do not start it.
                             {"ui_wait_button: mmitest waite key", "volumedown"},
                             {"ui_wait_button: mmitest waite key", qbtest::tap_middle()},
                             {c.shown, ""},
                             {"show_suggestion_test_menu: mmitest waite key", "power"},
                             {"show_suggestion_test_menu: back to father Menu", ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(b.dev.read("/dev/sim/probecell.calls"), c.calls);
  // A proposed item is recorded in the board set too, and leaving the menu
  // writes both files.
  const std::string phone = b.dev.read("/productinfo/wholephonetest.txt");
  const std::string board = b.dev.read("/productinfo/PCBAtest.txt");
  ASSERT_EQ(phone.size(), 260u);
  ASSERT_EQ(board.size(), 260u);
  EXPECT_EQ(result_byte(phone, 41), c.result);
  EXPECT_EQ(result_byte(board, 41), c.result);
  // Proposed items never decide the overall verdict: nothing else counts,
  // so both files pass.
  EXPECT_EQ(static_cast<uint8_t>(phone[259]), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Fingersor,
    ::testing::Values(
        FingerCase{"FingerOnThirdTry", "finger_detect=-1 -1 5\n", 1,
                   "factory_init\nspi_test\ninterrupt_test\ndeadpixel_test\nfinger_detect\nfinger_detect\n"
                   "finger_detect\nfactory_exit\n",
                   "mmitest factory_init = 0"},
        FingerCase{"InitFailsButChecksGoOn", "factory_init=-1\n", 1,
                   "factory_init\nspi_test\ninterrupt_test\ndeadpixel_test\nfinger_detect\nfactory_exit\n",
                   "mmitest factory_init = -1"},
        FingerCase{"SpiFails", "spi_test=-1\n", 2, "factory_init\nspi_test\nfactory_exit\n",
                   "mmitest spi_test = -1"},
        FingerCase{"DetectionErrorEndsAtOnce", "finger_detect=-1 -3 0\n", 2,
                   "factory_init\nspi_test\ninterrupt_test\ndeadpixel_test\nfinger_detect\nfinger_detect\n"
                   "factory_exit\n",
                   "mmitest finger_detect = -3"},
        FingerCase{"NoLibrary", "", 2, "", "mmitest dlopen /vendor/lib/libprobecell.so failed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
