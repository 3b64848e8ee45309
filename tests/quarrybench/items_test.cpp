// Simple items and their hardware on the simulated board: the fingerprint
// factory library with scripted answers (through the proposed items menu)
// and the key item's time limit (through the board's single-item menu).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kRootWaits;
using qbtest::host_file;
using qbtest::result_byte;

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
  // The item's pauses and its finger detection take seconds of device time.
  Bench b(qbtest::config_with({41}), 10);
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

// The key item on a clock twenty times faster: each wait for a key has a
// limit of 20 s of device time, and a wait that ends without a key fails
// the item.
struct KeyCase {
  const char* name;
  std::vector<const char*> presses;  // one per wait of the item, in order
  int result;
  bool timed_out;
};
class KeyItem : public ::testing::TestWithParam<KeyCase> {};

// Milliseconds of the day from a log line's "MM-DD HH:MM:SS.mmm" header
// (host time).
long log_ms(const std::string& line) {
  int mon, day, h, m, s, ms;
  if (sscanf(line.c_str(), "%d-%d %d:%d:%d.%d", &mon, &day, &h, &m, &s, &ms) != 6) return -1;
  return ((h * 60L + m) * 60L + s) * 1000L + ms;
}

// The last line before `at` in `log` that holds `text`.
std::string last_line_with(const std::string& log, const std::string& text, size_t at) {
  size_t found = log.rfind(text, at);
  if (found == std::string::npos) return "";
  size_t start = log.rfind('\n', found);
  start = start == std::string::npos ? 0 : start + 1;
  return log.substr(start, log.find('\n', found) - start);
}

TEST_P(KeyItem, EveryKeyPassesAndTwentySecondsWithoutAKeyFail) {
  const KeyCase& c = GetParam();
  Bench b(qbtest::config_with({3}, "key\tPower\t116\nkey\tVolumeDown\t114\n"), 20);
  b.start();
  auto steps = b.choose_root_row(2);  // "> Board Single Test Item"
  steps.push_back({"show_pcba_test_menu: mmitest waite key", "volumeup"});  // "> Test Key"
  for (const char* key : c.presses) steps.push_back({qbtest::kKeyItemWaits, key});
  steps.push_back({c.timed_out ? "test_key_start: mmitest no key within the limit"
                               : "test_key_start: mmitest key=114",
                   ""});
  steps.push_back({"show_pcba_test_menu: mmitest waite key", "power"});
  steps.push_back({"write_bin: /productinfo/PCBAtest.txt", ""});
  steps.push_back({kRootWaits, ""});
  ASSERT_TRUE(b.operate(steps));

  const std::string log = b.dev.log();
  const size_t end = log.find("test_key_start: mmitest key=110");
  EXPECT_EQ(end != std::string::npos, c.timed_out) << b.log_tail();
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 3), c.result);
  if (!c.timed_out) return;
  // The limit is not cut short: from the last wait to its end lie at least
  // 20 s of device time, 1/scale of that in the log's host time.
  std::string waited = last_line_with(log, "test_key_start: mmitest waite key", end);
  std::string ended = last_line_with(log, "test_key_start: mmitest key=110", end);
  ASSERT_FALSE(waited.empty());
  ASSERT_FALSE(ended.empty());
  EXPECT_GE(log_ms(ended) - log_ms(waited), 20000 / b.dev.clock_scale() - 1)
      << waited << "\n" << ended;
}

INSTANTIATE_TEST_SUITE_P(
    Presses, KeyItem,
    ::testing::Values(KeyCase{"NoKey", {}, 2, true},
                      KeyCase{"TheLimitStartsAgainAfterEachKey", {"power"}, 2, true},
                      KeyCase{"KeyOutsideTheTableDoesNotCount", {"volumeup"}, 2, true},
                      KeyCase{"AllKeys", {"power", "volumedown"}, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The RTC item times three changes of the second on the device's wall
// clock; on a faster clock the times it reads still lie 2 to 3 s apart.
// The item redraws between two changes, so a device second must stay longer
// than a drawing takes on a loaded or emulated host: the scales stay modest
// (at 10 a second is 100 host ms, which a drawing under emulation on a
// loaded machine took).
class RtcItem : public ::testing::TestWithParam<int> {};

TEST_P(RtcItem, ThreeChangesOfTheSecondPassOnTheDevicesClock) {
  Bench b(qbtest::config_with({24}), GetParam());
  b.start();
  auto steps = b.choose_root_row(2);  // "> Board Single Test Item"
  steps.insert(steps.end(), {{"show_pcba_test_menu: mmitest waite key", "volumeup"},  // "> Test RTC"
                             {"test_rtc_start: mmitest rtc elapsed", ""},
                             {"show_pcba_test_menu: mmitest waite key", "power"},
                             {"write_bin: /productinfo/PCBAtest.txt", ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  const std::string log = b.dev.log();
  size_t at = log.find("mmitest rtc elapsed ");
  ASSERT_NE(at, std::string::npos);
  long long us = atoll(log.c_str() + at + strlen("mmitest rtc elapsed "));
  EXPECT_GT(us, 2000000) << b.log_tail();
  EXPECT_LT(us, 3000000);
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 24), 1);
}

INSTANTIATE_TEST_SUITE_P(Scales, RtcItem, ::testing::Values(2, 4),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

}  // namespace
