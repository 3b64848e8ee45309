// The touch interpreter in the test process: events of simulated input
// devices (their axis ranges come from the evdev model) turned into the
// keys of the screen layout.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/touch.h"
#include "quarrybench/core/ui.h"
#include "screen/screen.h"
#include "sim/harness.h"
#include "sim/input/input.h"

namespace {

// A finger event and what the interpreter left in it.
input_event ev(int type, int code, int value) {
  input_event e;
  memset(&e, 0, sizeof e);
  e.type = static_cast<__u16>(type);
  e.code = static_cast<__u16>(code);
  e.value = value;
  return e;
}

class Touch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    device_.reset(new sim::Device());
    setenv("DEVICE_ROOT", device_->root().c_str(), 1);
    platform_log_install();
  }
  static void TearDownTestSuite() {
    unsetenv("DEVICE_ROOT");
    device_.reset();
  }
  void SetUp() override {
    config_reset();
    touch_reset();
    ui_compute_metrics(720, 1280);  // F 36: title 118, item 79, buttons 180 x 144
    ui_clear_key_queue();
  }
  void TearDown() override {
    for (int fd : fds_) dev_close(fd);
  }

  // Adds a device node and opens it as the input layer would.
  int open_device(const std::string& node, const std::string& description) {
    EXPECT_EQ(sim::input::add_device(device_->root(), node, description), "");
    int fd = dev_open(("/dev/input/" + node).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  int open_panel(const std::string& node = "event1", int x_min = 0, int x_max = 719) {
    return open_device(node, "name=wdmk_ts\nprops=1\nabs=47 0 9\nabs=53 " + std::to_string(x_min) + " " +
                                 std::to_string(x_max) + "\nabs=54 0 1279\nabs=57 0 65535\n");
  }

  // Feeds events; returns the key code of a rewritten event, or 0.
  int feed(int fd, std::vector<input_event> events) {
    int key = 0;
    for (input_event& e : events) {
      touch_handle_input(fd, &e);
      if (e.type == EV_KEY) {
        EXPECT_EQ(e.value, 2);
        key = e.code;
      }
    }
    return key;
  }
  // A one-finger tap of a type B panel.
  int tap(int fd, int x, int y, int slot = 0) {
    static int id = 0;
    return feed(fd, {ev(EV_ABS, ABS_MT_SLOT, slot), ev(EV_ABS, ABS_MT_TRACKING_ID, ++id),
                     ev(EV_ABS, ABS_MT_POSITION_X, x), ev(EV_ABS, ABS_MT_POSITION_Y, y),
                     ev(EV_SYN, SYN_REPORT, 0), ev(EV_ABS, ABS_MT_TRACKING_ID, -1),
                     ev(EV_SYN, SYN_REPORT, 0)});
  }

  static std::unique_ptr<sim::Device> device_;
  std::vector<int> fds_;
};
std::unique_ptr<sim::Device> Touch::device_;

TEST_F(Touch, ProgramKeyLineCoversTheButtonsAndEveryRowOfAPage) {
  char line[4096];
  int n = touch_program_key_line(line, sizeof line);
  ASSERT_GT(n, 0);
  std::string s(line);
  EXPECT_EQ(s.rfind("0x01:105:90:1208:180:144:0x01:106:630:1208:180:144:0x01:107:360:1208:180:144:"
                    "0x01:1:360:157:720:79:0x01:2:360:236:720:79:",
                    0),
            0u)
      << s;
  EXPECT_NE(s.find(":0x01:12:360:1026:720:79"), std::string::npos) << s;
  EXPECT_EQ(s.find(":0x01:13:"), std::string::npos);
  // A line that does not fit is reported, and what is kept is whole groups.
  char small[60];
  EXPECT_EQ(touch_program_key_line(small, sizeof small), -1);
  EXPECT_STREQ(small, "0x01:105:90:1208:180:144:0x01:106:630:1208:180:144");
}

// Fields of a group are at most 15 characters; a longer one would be read
// cut, as another number, so its whole group is refused.
TEST_F(Touch, KeyLineGroupsWithAnOverLongFieldAreRefused) {
  const std::string fifteen = "000000000000158";
  struct Row {
    const char* name;
    std::string line;
    std::vector<int> codes;
  } rows[] = {
      {"TwoGroups", "0x01:158:40:900:80:60:0x01:139:120:900:80:60", {158, 139}},
      {"FieldOf15Fits", "0x01:" + fifteen + ":40:900:80:60", {158}},
      {"FieldOf16Refused", "0x01:1" + fifteen + ":40:900:80:60:0x01:139:1:2:3:4", {139}},
      {"CutHeightRefused", "0x01:158:40:900:80:" + std::string(20, '6'), {}},
      {"OtherKindSkipped", "0x02:158:40:900:80:60:0x01:102:1:2:3:4", {102}},
      {"ShortGroupEnds", "0x01:158:40", {}},
  };
  for (const Row& r : rows) {
    virtual_key keys[4];
    int count = 0;
    int added = touch_parse_key_line(r.line.c_str(), keys, &count, 4);
    std::vector<int> codes;
    for (int i = 0; i < count; i++) codes.push_back(keys[i].code);
    EXPECT_EQ(codes, r.codes) << r.name;
    EXPECT_EQ(added, count) << r.name;
  }
}

// The platform's virtual key file, line by line: comments are not counted,
// an over-long line is dropped whole, and a zero byte inside a line ends its
// text without swallowing the line after it.
TEST_F(Touch, KeyFileLinesAreReadOneByOne) {
  const std::string longest = "0x01:1:2:3:4:5:" + std::string(TOUCH_FILE_LINE_MAX - 15, '9');
  struct Row {
    const char* name;
    std::string file;
    std::vector<int> codes;
  } rows[] = {
      {"CommentAndTwoLines", "# keys\n0x01:158:1:2:3:4\n0x01:139:1:2:3:4", {158, 139}},
      {"ZeroByteKeepsTheNextLine", std::string("0x01:158:1:2:3:4\0:x\n0x01:139:1:2:3:4\n", 37),
       {158, 139}},
      {"LineOfTheLimitIsRead", longest + "\n0x01:139:1:2:3:4\n", {1, 139}},
      {"LongerLineIsDropped", longest + "9\n0x01:139:1:2:3:4\n", {139}},
      // Lines without keys count too: the 33rd line is never read.
      {"ThirtyTwoLinesAtMost",
       [] {
         std::string s;
         for (int i = 0; i < 31; i++) s += "x\n";
         return s + "0x01:1:1:2:3:4\n0x01:2:1:2:3:4\n";
       }(),
       {1}},
  };
  for (const Row& r : rows) {
    std::vector<char> bytes(r.file.begin(), r.file.end());
    FILE* f = fmemopen(bytes.data(), bytes.size(), "r");
    ASSERT_NE(f, nullptr);
    virtual_key keys[TOUCH_KEYS_PER_DEVICE];
    int count = 0;
    int added = touch_read_key_file(f, keys, &count, TOUCH_KEYS_PER_DEVICE);
    fclose(f);
    std::vector<int> codes;
    for (int i = 0; i < count; i++) codes.push_back(keys[i].code);
    EXPECT_EQ(codes, r.codes) << r.name;
    EXPECT_EQ(added, count) << r.name;
  }
}

TEST_F(Touch, TapsGiveTheKeyOfTheAreaUnderTheLiftOff) {
  int fd = open_panel();
  struct Case {
    int x, y, key;
  };
  // Panel units map to pixels as value x 720 / 719 and value x 1280 / 1279.
  for (const Case& c : {Case{90, 1200, 105}, Case{630, 1200, 106}, Case{360, 1200, 107},
                        Case{360, 207, 2}, Case{10, 130, 1}, Case{700, 1020, 12},
                        Case{360, 1100, 0},  // between the last row and the buttons
                        Case{200, 1200, 0}}) {  // between the left and middle buttons
    ui_queue_key(50);
    EXPECT_EQ(tap(fd, c.x, c.y), c.key) << c.x << "," << c.y;
    EXPECT_EQ(ui_key_count(), 0) << "a tap empties the key queue";
  }
}

TEST_F(Touch, SecondFingerDoesNotMoveTheTrackedPosition) {
  int fd = open_panel();
  int key = feed(fd, {ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_TRACKING_ID, 7),
                      ev(EV_ABS, ABS_MT_POSITION_X, 90), ev(EV_ABS, ABS_MT_POSITION_Y, 1200),
                      ev(EV_SYN, SYN_REPORT, 0),
                      // A second finger lands on the right button and lifts.
                      ev(EV_ABS, ABS_MT_SLOT, 1), ev(EV_ABS, ABS_MT_TRACKING_ID, 8),
                      ev(EV_ABS, ABS_MT_POSITION_X, 630), ev(EV_ABS, ABS_MT_POSITION_Y, 1200),
                      ev(EV_SYN, SYN_REPORT, 0), ev(EV_ABS, ABS_MT_TRACKING_ID, -1),
                      ev(EV_SYN, SYN_REPORT, 0),
                      // The first finger lifts.
                      ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_TRACKING_ID, -1),
                      ev(EV_SYN, SYN_REPORT, 0)});
  EXPECT_EQ(key, 105);
  EXPECT_EQ(tap(fd, 630, 1200), 106) << "the next finger is followed again";
}

TEST_F(Touch, TypeAReportsLiftWhenAReportHasNoPosition) {
  int fd = open_device("event2", "name=old_ts\nabs=53 0 719\nabs=54 0 1279\n");
  int key = feed(fd, {ev(EV_ABS, ABS_MT_POSITION_X, 360), ev(EV_ABS, ABS_MT_POSITION_Y, 1200),
                      ev(EV_SYN, SYN_MT_REPORT, 0), ev(EV_SYN, SYN_REPORT, 0),
                      ev(EV_SYN, SYN_MT_REPORT, 0), ev(EV_SYN, SYN_REPORT, 0)});
  EXPECT_EQ(key, 107);
}

TEST_F(Touch, ScalingStartsAtTheAxisMinimum) {
  int fd = open_panel("event1", 100, 819);
  // (value - 100) x 720 / 719: 190 is x 90 (without the minimum: 190, no
  // button), 800 is x 700 (without it: 801, off the right button).
  EXPECT_EQ(tap(fd, 190, 1200), 105);
  EXPECT_EQ(tap(fd, 800, 1200), 106);
}

TEST_F(Touch, PlatformKeysAreReadOnlyWithAMenuKeyConfigured) {
  device_->write("/sys/board_properties/virtualkeys.wdmk_ts",
                 "# home and menu in the gap above the buttons\n"
                 "0x01:102:180:1100:200:60:0x02:1:1:1:1:1:0x01:139:540:1100:200:60\n");
  int fd = open_panel();
  EXPECT_EQ(tap(fd, 540, 1100), 0) << "no Menu key: the file is not read";
  touch_reset();
  key_info[0].key = 139;
  snprintf(key_info[0].key_name, sizeof key_info[0].key_name, "Menu");
  key_count = 1;
  EXPECT_EQ(tap(fd, 540, 1100), 139);
  EXPECT_EQ(tap(fd, 180, 1100), 102);
  EXPECT_EQ(tap(fd, 90, 1200), 105) << "the program's keys follow the file's";
}

TEST_F(Touch, DevicesWithoutUsableRangesNeverTakeARecord) {
  // More key devices than there are touch records send events first.
  std::vector<int> keypads;
  for (int i = 0; i < 10; i++)
    keypads.push_back(open_device("event" + std::to_string(10 + i), "name=keys\nkeys=114 115 116\n"));
  int flat = open_panel("event30", 5, 5);  // an empty X range
  for (int fd : keypads) {
    input_event e = ev(EV_KEY, KEY_POWER, 1);
    touch_handle_input(fd, &e);
    EXPECT_EQ(e.type, EV_KEY);
    EXPECT_EQ(e.code, KEY_POWER);
  }
  EXPECT_EQ(tap(flat, 90, 1200), 0);
  int fd = open_panel("event31");
  EXPECT_EQ(tap(fd, 90, 1200), 105);
}

}  // namespace
