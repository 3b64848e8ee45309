// The SD card and eMMC items through the board's single-item menu, and the
// SD card pretest on the board sequence's multi report: the lines each
// shows, the mount it asks for, the test file it leaves and the recorded
// result byte.
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

constexpr const char* kBoardMenuWaits = "show_pcba_test_menu: mmitest waite key";
constexpr const char* kShown = "item_shown_line: ";

std::string shown_since(const Bench& b, size_t from) {
  std::istringstream in(b.log_since(from));
  std::string out, line;
  while (std::getline(in, line)) {
    size_t at = line.find(kShown);
    if (at != std::string::npos) out += line.substr(at + strlen(kShown)) + "\n";
  }
  return out;
}

// Runs the only supported item of the board menu and leaves it.
void run_board_item(Bench& b, const std::vector<std::string>& env = {}) {
  sim::ProcessOptions opts;
  opts.env = env;
  b.start(QUARRYBENCH_PATH, opts);
  auto steps = b.choose_root_row(2);  // "> Board Single Test Item"
  steps.insert(steps.end(), {{kBoardMenuWaits, "volumeup"},
                             {kBoardMenuWaits, "power"},
                             {"write_bin: /productinfo/PCBAtest.txt", ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
}

std::string pattern() {
  std::string p(512, '\0');
  for (int i = 0; i < 512; i++) p[i] = static_cast<char>(i % 256);
  return p;
}

constexpr const char* kPassLines =
    "white: Start Testing SD:\n"
    "green: SD Open Success!\n"
    "green: SD Capacity:\n"
    "green: 7584 MB\n"
    "green: SD RW Testing Good!\n"
    "green: Test Pass!\n";
constexpr const char* kRwFailLines =
    "white: Start Testing SD:\n"
    "green: SD Open Success!\n"
    "green: SD Capacity:\n"
    "green: 7584 MB\n"
    "red: SD RW Failed!\n"
    "red: Test Fail!\n";

struct SdCase {
  const char* name;
  bool card;                    // the block device exists
  const char* size;             // its size node; nullptr : missing
  std::vector<std::string> env; // the program's environment
  const char* sim_results;      // "/dev/sim/results"
  const char* lines;            // what the item shows
  int result;
  const char* test_file;        // where the pattern must land; "" : nowhere
};
class SdCard : public ::testing::TestWithParam<SdCase> {};

TEST_P(SdCard, OpensMeasuresWritesAndReadsBack) {
  const SdCase& c = GetParam();
  Bench b(qbtest::config_with({14}), 10);
  if (c.card) b.dev.write("/dev/block/mmcblk1p1", "");
  if (c.size) b.dev.write("/sys/block/mmcblk1/size", c.size);
  b.dev.write("/storage/sdcard0/.keep", "");
  b.dev.write("/storage/emulated/.keep", "");
  if (*c.sim_results) b.dev.write("/dev/sim/results", c.sim_results);
  run_board_item(b, c.env);
  EXPECT_EQ(shown_since(b, 0), c.lines) << b.log_tail();
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 14), c.result);
  if (*c.test_file) {
    EXPECT_EQ(b.dev.read(c.test_file), pattern());
  }
  // The refused places never get a test file.
  EXPECT_FALSE(b.dev.exists("/productinfo/test.txt"));
  if (c.card) {
    EXPECT_NE(b.dev.effects().find("mount /dev/block/mmcblk1p1 /storage/sdcard0 vfat"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, SdCard,
    ::testing::Values(
        // The size node's number is read with its base: 0xED0000 sectors.
        SdCase{"CardPasses", true, "0xED0000\n", {"EXTERNAL_STORAGE=/storage/sdcard0"}, "",
               kPassLines, 1, "/storage/sdcard0/test.txt"},
        SdCase{"SecondaryStorageFirst", true, "15532032\n",
               {"SECONDARY_STORAGE=/storage/sdcard0", "EXTERNAL_STORAGE=/storage/emulated"}, "",
               kPassLines, 1, "/storage/sdcard0/test.txt"},
        // A mount that fails is only logged.
        SdCase{"MountFailureOnlyLogged", true, "15532032\n",
               {"EXTERNAL_STORAGE=/storage/sdcard0"}, "mount=19\n", kPassLines, 1,
               "/storage/sdcard0/test.txt"},
        SdCase{"NoCard", false, "15532032\n", {"EXTERNAL_STORAGE=/storage/sdcard0"}, "",
               "white: Start Testing SD:\nred: SD Open Failed!\nred: Test Fail!\n", 2, ""},
        SdCase{"NoSizeNode", true, nullptr, {"EXTERNAL_STORAGE=/storage/sdcard0"}, "",
               "white: Start Testing SD:\ngreen: SD Open Success!\n"
               "red: Failed to Get SD Capacity!\nred: Test Fail!\n",
               2, ""},
        SdCase{"NeitherStorageVariable", true, "15532032\n", {}, "", kRwFailLines, 2, ""},
        // Values that are not an existing absolute folder without ".."
        // count as unset; the next variable is still tried.
        SdCase{"StorageWithDotDot", true, "15532032\n",
               {"EXTERNAL_STORAGE=/storage/../productinfo"}, "", kRwFailLines, 2, ""},
        SdCase{"RelativeStorage", true, "15532032\n", {"EXTERNAL_STORAGE=productinfo"}, "",
               kRwFailLines, 2, ""},
        SdCase{"MissingSecondaryFallsBackToExternal", true, "15532032\n",
               {"SECONDARY_STORAGE=/storage/nothere", "EXTERNAL_STORAGE=/storage/emulated"}, "",
               kPassLines, 1, "/storage/emulated/test.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SdCard, NoStorageLogsWhy) {
  Bench b(qbtest::config_with({14}), 10);
  b.dev.write("/dev/block/mmcblk1p1", "");
  b.dev.write("/sys/block/mmcblk1/size", "2048\n");
  run_board_item(b);
  EXPECT_TRUE(b.logged_since(0, "storage_dir: mmitest Can't find the external storage environment["));
}

struct EmmcCase {
  const char* name;
  bool node;
  const char* size;  // nullptr : missing
  const char* lines;
  int result;
};
class Emmc : public ::testing::TestWithParam<EmmcCase> {};

TEST_P(Emmc, PresenceAndCapacity) {
  const EmmcCase& c = GetParam();
  Bench b(qbtest::config_with({45}), 10);
  b.dev.remove("/sys/block/mmcblk0/size");
  if (!c.node) {
    ASSERT_EQ(rmdir(b.dev.host_path("/sys/block/mmcblk0").c_str()), 0);
  }
  if (c.size) b.dev.write("/sys/block/mmcblk0/size", c.size);
  run_board_item(b);
  EXPECT_EQ(shown_since(b, 0), c.lines) << b.log_tail();
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 45), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, Emmc,
    ::testing::Values(
        EmmcCase{"Present", true, "30535680\n",
                 "green: The State of EMMC:EMMC on the Phone\n"
                 "green: The Capacity of EMMC: 14.56 GB\ngreen: Test Pass!\n",
                 1},
        // The device is there, but without its size the item fails.
        EmmcCase{"SizeUnreadable", true, nullptr,
                 "green: The State of EMMC:EMMC on the Phone\nred: Test Fail!\n", 2},
        EmmcCase{"SizeNotANumber", true, "none\n",
                 "green: The State of EMMC:EMMC on the Phone\nred: Test Fail!\n", 2},
        EmmcCase{"Absent", false, nullptr,
                 "red: The State of EMMC:No EMMC on the Phone\nred: Test Fail!\n", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The board sequence leaves the SD card to the multi report, whose pretest
// mounts the card and passes when its block device opens.
struct PretestCase {
  const char* name;
  bool card;
  int result;
};
class SdPretest : public ::testing::TestWithParam<PretestCase> {};

TEST_P(SdPretest, JudgedOnTheMultiReport) {
  const PretestCase& c = GetParam();
  Bench b(qbtest::config_with({14}), 10);
  if (c.card) b.dev.write("/dev/block/mmcblk1p1", "");
  b.start();
  auto steps = b.choose_root_row(0);  // "> Board Auto Test"
  steps.insert(steps.end(), {{"PCBA_auto_all_test: mmitest break", ""},
                             {"show_multi_test_result: mmitest pmenu[0].title=> Test Sdcard", ""},
                             {kPromptWaits, "power"},
                             {"write_bin: /productinfo/PCBAtest.txt", ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_NE(b.dev.effects().find("shell mount -t vfat /dev/block/mmcblk1p1  /sdcard"),
            std::string::npos)
      << b.dev.effects();
  EXPECT_NE(b.dev.effects().find("mount /dev/block/mmcblk1p1 /sdcard vfat"), std::string::npos);
  EXPECT_TRUE(b.logged_since(0, c.result == 1 ? "sdcard pretest PASS" : "sdcard pretest FAIL"));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 14), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cards, SdPretest,
                         ::testing::Values(PretestCase{"CardPresent", true, 1},
                                           PretestCase{"NoCard", false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
