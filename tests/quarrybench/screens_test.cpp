// Root rows other than the sequences: the reports, reboot and factory
// reset; and the program without a configuration file, driven by touch.
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "sim/display/capture.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

// Stores results first, then checks the phone report twice over, by its log lines and by the
// pixels of the last frame, before a rerun from the report changes one result. Id 3 is supported
// but has no stored result, which the report shows as NA; the stored values 1, 2 and 3 show as
// PASS, FAIL and NS.
TEST(Reports, ShowSupportedItemsWithTheirWordsAndARerunWritesBothFiles) {
  const std::set<int> ids = {0, 3, 5, 44};
  // Menu and report screens pause after every drawing: a faster clock.
  Bench b(qbtest::config_with(ids), 10);
  b.dev.write("/productinfo/wholephonetest.txt",
              qbtest::record_image(0, ids, {{0, 1}, {5, 3}, {44, 2}}));
  // Cut to 256 of its 260 bytes, so that the full size found at the end can only come from the
  // program writing the file again.
  b.dev.write("/productinfo/PCBAtest.txt",
              qbtest::record_image(1, ids, {}).substr(0, 256));
  b.start();
  auto steps = b.choose_root_row(7);  // "> Phone Test Report"
  steps.push_back({"show_phone_test_result: mmitest waite key", ""});
  ASSERT_TRUE(b.operate(steps));
  const std::string log = b.dev.log();
  // Report rows in table order: LCD, backlight, LED, key.
  size_t at = 0;
  // Each search starts at the previous match, so the lines must appear in this order and not
  // merely be present.
  for (const char* line : {"PHONE_RESULT_MENU: - Test Lcd:PASS\n", "PHONE_RESULT_MENU: - Test Backlight:NS\n",
                           "PHONE_RESULT_MENU: - Test LED:FAIL\n", "PHONE_RESULT_MENU: - Test Key:NA\n"}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << b.log_tail();
  }
  EXPECT_NE(log.find("PHONE_RESULT_MENU: item_total = 4"), std::string::npos);
  // PASS rows are drawn in green, FAIL rows in red (rows are 79 pixels
  // from y 118).
  sim::display::Frame f;
  ASSERT_EQ(sim::display::last_frame(b.dev.root(), &f), "");
  EXPECT_GT(sim::display::count_colour(f, 0x00ff00, 0, 118, 720, 197), 100);
  EXPECT_EQ(sim::display::count_colour(f, 0xff0000, 0, 118, 720, 197), 0);
  // The LED row is the third: 118 + 2 * 79 = 276, and it ends at 355.
  EXPECT_GT(sim::display::count_colour(f, 0xff0000, 0, 276, 720, 355), 100);

  // Run the LED row again and pass it: both files are written.
  ASSERT_TRUE(b.operate({{"", "volumedown"},
                         {"show_phone_test_result: mmitest waite key", "volumedown"},
                         {"show_phone_test_result: mmitest waite key", "volumeup"},
                         {kPromptWaits, "volumedown"},
                         {"PHONE_RESULT_MENU: - Test LED:PASS", ""},
                         {"show_phone_test_result: mmitest waite key", "power"},
                         {"show_phone_test_result: back to father Menu", ""},
                         {kRootWaits, ""}}));
  const std::string phone = b.dev.read("/productinfo/wholephonetest.txt");
  const std::string board = b.dev.read("/productinfo/PCBAtest.txt");
  ASSERT_EQ(phone.size(), 260u);
  // The rerun turned the LED result from 2 into 1, while the LCD result, which was not run again,
  // must keep its stored 1.
  EXPECT_EQ(result_byte(phone, 44), 1);
  EXPECT_EQ(result_byte(phone, 0), 1);
  EXPECT_EQ(board.size(), 260u) << "the board file was written too";
}

// `row` is the root menu row to choose and also decides what the command file must hold
// afterwards; `effect` is the restart request the simulated device records.
struct RestartCase {
  const char* name;
  int row;
  const char* effect;
};
class Restart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(Restart, RowRestartsTheDevice) {
  // Ten menu moves with a pause after each drawing: a faster clock.
  Bench b(qbtest::config_with({}), 10);
  // An older, longer command file that anyone could write.
  b.dev.write("/cache/recovery/command", std::string(100, 'x'), 0666);
  b.start_to_restart();
  ASSERT_TRUE(b.operate(b.choose_root_row(GetParam().row)));
  // The request has to be seen before the effects are read below: otherwise the search for it
  // could find nothing, and any sync would count as earlier.
  ASSERT_TRUE(b.dev.wait_for_effect(GetParam().effect, qbtest::kStepMs)) << b.dev.effects();
  int st = b.prog->wait(qbtest::kStepMs);
  // A program killed by a signal has no exit status to read, so a normal exit is established
  // first.
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0) << b.prog->output();
  const std::string effects = b.dev.effects();
  // Takes the last sync and compares it with the first restart request, so a sync that came after
  // the request would fail the test too.
  size_t sync = effects.rfind(" sync\n");
  ASSERT_NE(sync, std::string::npos) << effects;
  EXPECT_LT(sync, effects.find(GetParam().effect)) << "file systems are flushed first";
  const std::string command = b.dev.read("/cache/recovery/command");
  if (GetParam().row == 10) {
    // The explicit length of 60 keeps the text past its embedded zero byte and includes the final
    // one. An exact match also shows that nothing is left of the older 100 bytes.
    EXPECT_EQ(command, std::string("--wipe_data\n--locale=en_US\0--reason=wipe_data_via_recovery\n\0", 60));
    struct stat st_cmd;
    ASSERT_EQ(stat(b.dev.host_path("/cache/recovery/command").c_str(), &st_cmd), 0);
    // The older file was created with mode 0666, so the program must narrow the mode and not just
    // replace the content.
    EXPECT_EQ(st_cmd.st_mode & 0777, 0600u);
  } else {
    EXPECT_EQ(command, std::string(100, 'x')) << "reboot leaves the command file alone";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Restart,
                         ::testing::Values(RestartCase{"Reboot", 9, "reboot 0xDEAD0003 0 normal"},
                                           RestartCase{"FactoryReset", 10, "reboot 0xDEAD0003 0 recovery"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the directory is open to everyone, not only an old file in it. The program has to repair
// that and still queue the factory reset, so both the mode and the command are checked once the
// restart was requested.
TEST(Recovery, WorldWritableDirectoryIsClosedBeforeTheCommandIsQueued) {
  Bench b(qbtest::config_with({}), 10);  // as Restart
  ASSERT_EQ(chmod(b.dev.host_path("/cache/recovery").c_str(), 0777), 0);
  b.start_to_restart();
  ASSERT_TRUE(b.operate(b.choose_root_row(10)));
  ASSERT_TRUE(b.dev.wait_for_effect("reboot 0xDEAD0003 0 recovery", qbtest::kStepMs));
  struct stat st;
  ASSERT_EQ(stat(b.dev.host_path("/cache/recovery").c_str(), &st), 0);
  // Access for others is gone, while owner and group keep theirs: 0777 becomes 0770.
  EXPECT_EQ(st.st_mode & 0777, 0770u);
  EXPECT_EQ(b.dev.read("/cache/recovery/command").size(), 60u);
}

TEST(NoConfiguration, EveryListIsEmptyAndTheRootMenuWorksByTouch) {
  Bench b("", 10);  // menus pause after every drawing
  b.start();
  // Each step waits for its log text, then taps. The three buttons arrive as keys 105, 106 and
  // 107, and a row arrives as its number counted from 1, so tap_row(1) is logged as key 2.
  ASSERT_TRUE(b.operate({{kRootWaits, qbtest::tap_left()},
                         {"root_menu_loop: the pressed key = 105\n", ""},
                         {kRootWaits, qbtest::tap_right()},
                         {"root_menu_loop: the pressed key = 106\n", ""},
                         {kRootWaits, qbtest::tap_middle()},
                         {"root_menu_loop: the pressed key = 107\n", ""},
                         // Row 2 of the page: "> Phone Auto Test", nothing to run.
                         {kRootWaits, qbtest::tap_row(1)},
                         {"root_menu_loop: the pressed key = 2\n", ""},
                         {"show multi test report", ""},
                         {kPromptWaits, qbtest::tap_right()},
                         {"write_bin: /productinfo/wholephonetest.txt", ""},
                         // Row 3: "> Board Single Test Item", an empty menu.
                         {kRootWaits, qbtest::tap_row(2)},
                         {"PCBA_TEST_MENU: item_total = 0, page_total = 0", ""},
                         {"show_pcba_test_menu: mmitest waite key", qbtest::tap_right()},
                         {"show_pcba_test_menu: back to father Menu", ""},
                         {kRootWaits, ""}}));
  const std::string log = b.dev.log();
  EXPECT_NE(log.find("mmitest open /vendor/etc/PCBA.conf failed"), std::string::npos);
  // Neither a supported item nor a started one may be logged: the sequence went straight to its
  // report.
  EXPECT_EQ(log.find("test supported: ["), std::string::npos);
  EXPECT_EQ(log.find("mmitest Do, id="), std::string::npos);
  const std::string board = b.dev.read("/productinfo/PCBAtest.txt");
  // Guards the loop below, whose last read is at 4 * 63 + 2 = 254. The file has its full size even
  // though no item ran, and each of the 64 entries holds result 0.
  ASSERT_EQ(board.size(), 260u);
  for (int i = 0; i < 64; i++) EXPECT_EQ(board[4 * i + 2], 0) << "entry " << i;
}

}  // namespace
