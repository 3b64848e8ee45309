// The automatic sequences on the simulated device: run lists, early stops,
// the end prompt and its retest, and the record file each one writes.
#include <string>

#include <gtest/gtest.h>

#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kKeyItemWaits;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

size_t find_after(const std::string& text, const std::string& what, size_t from = 0) {
  return text.find(what, from);
}

TEST(BoardSequence, RunsTheSupportedItemsButTheLcdAndWritesTheBoardFile) {
  // The LCD (0) is supported but is no board item; key, backlight, RTC
  // and LED are.
  // The items' fills, blinking and pauses take seconds of device time; the
  // RTC item times three changes of the second on the same fast clock.
  Bench b(qbtest::config_with({0, 3, 5, 24, 44}), 20);
  b.dev.write("/sys/class/backlight/wdmk_backlight/max_brightness", "100\n");
  b.dev.write("/sys/class/backlight/wdmk_backlight/brightness", "7\n");
  b.dev.write("/sys/class/leds/keyboard-backlight/brightness", "9\n");
  b.start();
  auto steps = b.choose_root_row(0);
  steps.insert(steps.end(), {{kPromptWaits, "volumedown"},  // vibrator & backlight: pass
                             {kPromptWaits, ""},
                             {"mmitest red LED on", "power"},  // LED: fail, once it blinked
                             {kKeyItemWaits, "power"},      // the one configured key
                             {"test_rtc_start: mmitest rtc elapsed", ""},
                             {kPromptWaits, "back"},        // end prompt: no retest
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));

  const std::string log = b.dev.log();
  EXPECT_EQ(log.find("mmitest Do id=0"), std::string::npos);
  // Table order: backlight (row 3), LED (4), key (6), RTC (18).
  size_t at = 0;
  for (const char* id : {"Do id=5\n", "Do id=44\n", "Do id=3\n", "Do id=24\n"}) {
    at = find_after(log, id, at);
    ASSERT_NE(at, std::string::npos) << id << "\n" << b.log_tail();
  }
  EXPECT_EQ(log.find("retest fail cases"), std::string::npos);

  const std::string file = b.dev.read("/productinfo/PCBAtest.txt");
  ASSERT_EQ(file.size(), 260u);
  EXPECT_EQ(file[2], 0) << "the board file never marks the LCD supported";
  EXPECT_EQ(result_byte(file, 0), 0);
  EXPECT_EQ(result_byte(file, 3), 1);
  EXPECT_EQ(result_byte(file, 4), 1);  // the item records under both its ids
  EXPECT_EQ(result_byte(file, 5), 1);
  EXPECT_EQ(result_byte(file, 44), 2);
  int rtc = result_byte(file, 24);
  EXPECT_TRUE(rtc == 1 || rtc == 2) << rtc;
  EXPECT_EQ(static_cast<uint8_t>(file[259]), 2) << "one counted item failed";
  // The hardware is left as the items found it or as they end: the LCD at
  // its maximum, key backlight and LEDs off, one 2.5 s vibration asked for.
  EXPECT_EQ(b.dev.read("/sys/class/backlight/wdmk_backlight/brightness"), "100");
  EXPECT_EQ(b.dev.read("/sys/class/leds/keyboard-backlight/brightness"), "0");
  EXPECT_EQ(b.dev.read("/sys/class/timed_output/vibrator/enable"), "2500");
  for (const char* led : {"blue", "red"})
    EXPECT_EQ(b.dev.read(std::string("/sys/class/leds/") + led + "/brightness"), "0") << led;

  // The whole-phone file is the untouched initial image.
  EXPECT_EQ(b.dev.read("/productinfo/wholephonetest.txt").size(), 256u);
}

// The stand-in items (ids 0, 1, 2) each offer a middle button.
struct StopCase {
  const char* name;
  const char* answer;  // at the second item's prompt
};
class EarlyStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(EarlyStop, MiddleButtonOrVolumeUpStopsTheSequenceAndWritesTheFile) {
  Bench b(qbtest::config_with({0, 1, 2}));
  b.start(STAND_IN_PATH);
  auto steps = b.choose_root_row(1);  // "> Phone Auto Test"
  steps.insert(steps.end(), {{kPromptWaits, "volumedown"},   // item 0 passes
                             {kPromptWaits, GetParam().answer},
                             {"write_bin: /productinfo/wholephonetest.txt", ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  const std::string log = b.dev.log();
  EXPECT_NE(log.find("mmitest Do, id=1\n"), std::string::npos);
  EXPECT_EQ(log.find("mmitest Do, id=2\n"), std::string::npos) << "the sequence went on";
  EXPECT_EQ(log.find("show multi test report"), std::string::npos);
  EXPECT_EQ(log.find("Retest"), std::string::npos);
  const std::string file = b.dev.read("/productinfo/wholephonetest.txt");
  ASSERT_EQ(file.size(), 260u);
  EXPECT_EQ(result_byte(file, 0), 1);
  EXPECT_EQ(result_byte(file, 1), 0) << "codes 4 and 5 are never recorded";
  EXPECT_EQ(result_byte(file, 2), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, EarlyStop,
                         ::testing::Values(StopCase{"MiddleButton", "tap:360,1208"},
                                           StopCase{"VolumeUp", "volumeup"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Retest, OnlyFailedItemsRunAgainInRunListOrderAndVolumeUpDoesNotRetest) {
  // Two runs of items that show colours and blink for seconds of device time.
  Bench b(qbtest::config_with({0, 5, 44}), 20);
  b.start();
  // First run: LCD and LED fail; volume-up at the end prompt.
  auto steps = b.choose_root_row(1);
  steps.insert(steps.end(), {{kPromptWaits, "power"},        // LCD: fail
                             {kPromptWaits, "volumedown"},   // backlight: pass
                             {kPromptWaits, "power"},        // LED: fail
                             {"show multi test report", ""},
                             {kPromptWaits, "volumeup"},
                             {"write_bin: /productinfo/wholephonetest.txt", ""}});
  ASSERT_TRUE(b.operate(steps));
  const size_t second = b.op.cursor();
  std::string file = b.dev.read("/productinfo/wholephonetest.txt");
  EXPECT_EQ(result_byte(file, 0), 2);
  EXPECT_EQ(result_byte(file, 44), 2);
  EXPECT_EQ(static_cast<uint8_t>(file[259]), 2);

  // Second run, the same answers, then the middle button: the LCD and the
  // LED run again, in that order, and pass.
  steps = b.choose_root_row(1, 1);
  steps.insert(steps.end(), {{kPromptWaits, "power"},
                             {kPromptWaits, "volumedown"},
                             {kPromptWaits, "power"},
                             {"show multi test report", ""},
                             {kPromptWaits, qbtest::tap_middle()},
                             {"retest fail cases!", ""},
                             {kPromptWaits, "volumedown"},
                             {kPromptWaits, "volumedown"},
                             {"write_bin: /productinfo/wholephonetest.txt", ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  const std::string first_log = b.dev.log().substr(0, second);
  EXPECT_EQ(first_log.find("retest fail cases"), std::string::npos);
  const std::string log = b.log_since(second);
  size_t lcd = log.find("mmitest retest id=0\n");
  size_t led = log.find("mmitest retest id=44\n");
  ASSERT_NE(lcd, std::string::npos) << log;
  ASSERT_NE(led, std::string::npos) << log;
  EXPECT_LT(lcd, led);
  EXPECT_EQ(log.find("mmitest retest id=5\n"), std::string::npos);
  file = b.dev.read("/productinfo/wholephonetest.txt");
  EXPECT_EQ(result_byte(file, 0), 1);
  EXPECT_EQ(result_byte(file, 5), 1);
  EXPECT_EQ(result_byte(file, 44), 1);
  EXPECT_EQ(static_cast<uint8_t>(file[259]), 1) << "every counted item passed";
}

}  // namespace
