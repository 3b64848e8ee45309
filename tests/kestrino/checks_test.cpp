// The operator checks of the kestrino program on a simulated board, driven
// through the simulated PC link and judged with simulated keys: the display
// and backlight checks, key light, RGB LED, vibrator, the touch checks, and
// the result cells read back with command 3. Keys are pressed only after
// the agent says it waits for one; the checks' time limits run on a fast
// device clock.
#include <stdio.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/display/capture.h"
#include "sim/harness.h"
#include "sim/input/input.h"
#include "sim/pclink/pclink.h"
#include "tests/kestrino/request_bytes.h"

namespace {

constexpr int kStartMs = 15000;
constexpr int kReplyMs = 120000;
constexpr int kNone = -1;  // no key: the check's time runs out

using ktest::bytes;
using ktest::host_file;
using ktest::count;

// The 720 x 1280 panel's touch grid: 5 columns of 144, 11 rows of 116.
constexpr int kCellW = 144;
constexpr int kCellH = 116;

// Centres of the 28 border cells that start untouched.
std::vector<std::pair<int, int>> free_cells() {
  std::vector<std::pair<int, int>> v;
  for (int row = 0; row < 11; row++) {
    v.push_back({kCellW / 2, row * kCellH + kCellH / 2});
    v.push_back({720 - kCellW / 2, row * kCellH + kCellH / 2});
  }
  for (int col = 1; col < 4; col++) {
    v.push_back({col * kCellW + kCellW / 2, kCellH / 2});
    v.push_back({col * kCellW + kCellW / 2, 10 * kCellH + kCellH / 2});
  }
  return v;
}

struct Board {
  explicit Board(int clock_scale) {
    dev.set_clock_scale(clock_scale);
    dev.write("/vendor/lib/hw/lights.default.so", host_file(LIGHTS_MODULE_PATH), 0755);
    dev.write("/vendor/lib/hw/vibrator.default.so", host_file(VIBRATOR_MODULE_PATH), 0755);
    dev.write("/system/lib/hw/camera.default.so", host_file(CAMERA_LIB_PATH), 0755);
    dev.write("/system/lib/modules/kestrno.ko", "\x7f" "ELF kestrno");
    dev.write("/dev/kestrno", "");
    EXPECT_EQ(sim::input::add_default_devices(dev.root()), "");
    link = std::make_unique<sim::PcLink>(dev.root());
    proc = std::make_unique<sim::Process>(dev, std::vector<std::string>{KESTRINO_PATH});
    std::string hello;
    EXPECT_TRUE(link->wait_agent(kStartMs, &hello)) << hello << "\n" << proc->output();
  }

  // Sends a request and, for each key of `keys`, waits until the agent logs
  // `marker` (it waits for a key) and presses it. Taps (`taps`, panel
  // units) go in first, once the touch reader is there.
  sim::PcReply ask(uint8_t cmd, const std::string& data, const std::vector<int>& keys,
                   const char* marker = "for a judging key") {
    size_t cursor = dev.log().size();
    EXPECT_TRUE(link->send_bytes(sim::kestrino_frame(cmd, data)));
    for (int key : keys) {
      if (key == kNone) continue;
      EXPECT_TRUE(dev.wait_for_log(marker, kReplyMs, &cursor)) << dev.log().substr(cursor);
      EXPECT_EQ(sim::input::click(dev.root(), key), "");
    }
    sim::PcReply r;
    EXPECT_TRUE(link->read_reply(&r, kReplyMs)) << "cmd " << int(cmd);
    return r;
  }
  std::string cell(int id) {
    sim::PcReply r;
    EXPECT_TRUE(link->request(3, bytes({id}), &r, kReplyMs));
    return sim::hex_bytes(r.payload);
  }

  sim::Device dev;
  std::unique_ptr<sim::PcLink> link;
  std::unique_ptr<sim::Process> proc;
};

TEST(KestrinoChecks, CellsBeforeAnyCheckKeepTheirDefaults) {
  Board b(1);
  struct {
    int id;
    const char* reply;
  } rows[] = {
      {5, "02"},  {6, "02"},  {7, "02"},  {8, "02"},  {9, "02"},  {11, "01"}, {21, "02"},
      {28, "01"}, {32, "01"}, {33, "01"}, {34, "01"}, {35, "01"}, {36, "01"},
      {4, "02"},  // no cell: "not tested"
      {0xFF, "02"},
  };
  for (const auto& r : rows) EXPECT_EQ(b.cell(r.id), r.reply) << "id " << r.id;
  EXPECT_NE(b.dev.log().find("data[0] = 0xff no stick to!"), std::string::npos);
  EXPECT_NE(b.dev.log().find("case 8 rsp no stick to 0x2 !"), std::string::npos);
}

// The key light, RGB LED and vibrator checks answer at once: pass 00, fail
// 01, again or no key within 10 s 02.
TEST(KestrinoChecks, TimedChecksAnswerWithTheJudgement) {
  Board b(10);
  b.dev.write("/sys/class/leds/button-backlight/brightness", "9\n");
  struct Row {
    const char* name;
    int which;  // command 12 sub-command 0x20, byte 1
    int key;
    const char* reply;
    const char* logged;
    uint32_t verdict;  // colour of the verdict text on row 6 (0: not looked at)
  } rows[] = {
      {"key light passed", 1, 114, "00", "keybacklight test, key = 114", 0x00ff00},
      {"key light failed", 1, 116, "01", "keybacklight test, key = 116", 0xff0000},
      {"key light again", 1, 115, "02", "keybacklight test, key = 115", 0x0000ff},
      {"key light without a key", 1, kNone, "02", "keybacklight test, key = -1", 0x0000ff},
      {"key light with another key", 1, 158, "02", "keybacklight test, key = 158", 0x0000ff},
      {"RGB passed", 9, 114, "00", "RGB test, key = 114", 0x00ff00},
      {"RGB failed", 9, 116, "01", "RGB test, key = 116", 0xff0000},
      {"vibrator failed", 3, 116, "01", "vibrator test, key = 116", 0},
      {"vibrator without a key", 3, kNone, "02", "vibrator test, key = -1", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t before = b.dev.log().size();
    sim::PcReply r = b.ask(12, bytes({0x20, row.which}), {row.key});
    EXPECT_EQ(r.length, 1);
    EXPECT_EQ(sim::hex_bytes(r.payload), row.reply);
    EXPECT_NE(b.dev.log().find(row.logged, before), std::string::npos);
    if (row.verdict) {
      // "成功", "失败" or "重试" on text row 6 (glyphs from y 197 to the
      // baseline 244), over the background.
      sim::display::Frame f;
      ASSERT_EQ(sim::display::last_frame(b.dev.root(), &f), "");
      EXPECT_GT(sim::display::count_colour(f, row.verdict, 0, 197, 80, 245), 100);
      EXPECT_EQ(sim::display::compare(f, {{600, 640, 0x21101c}, {700, 5, 0x3e1e33}}), "");
    }
  }
  // What the checks did to the lights and the vibrator.
  // The key light blinked on and off twice in each of its five runs.
  EXPECT_EQ(b.dev.read("/sys/class/leds/button-backlight/brightness"), "0\n");
  EXPECT_EQ(count(b.dev.log(), "set buttons backlight( 255 ) OK."), 10u);
  for (const char* led : {"red", "green", "blue"})
    EXPECT_EQ(b.dev.read(std::string("/sys/class/leds/") + led + "/brightness").substr(0, 1), "0");
  EXPECT_EQ(count(b.dev.read("/dev/sim/vibrator.calls"), "on 2000\n"), 6u);
  // None of these writes a cell.
  EXPECT_EQ(b.cell(5), "02");
  EXPECT_EQ(b.cell(11), "01");
  EXPECT_TRUE(b.proc->running());
}

// The display and backlight checks reply 0 and keep the judgement for
// command 3; keys other than the three judging keys are passed over.
TEST(KestrinoChecks, DisplayAndBacklightJudgementsReadBackWithCommandThree) {
  Board b(10);
  struct Row {
    const char* name;
    int cmd;
    std::string data;
    std::vector<int> keys;
    int cell;
    const char* value;
    const char* logged;
  } rows[] = {
      {"display failed after other keys", 2, bytes({0x20}), {158, 102, 116}, 5, "01",
       "testLcd pressed power fail"},
      {"display again", 2, bytes({0x20}), {115}, 5, "02", "testLcd pressed vol up test again"},
      {"display passed", 2, bytes({0x20}), {114}, 5, "00", "testLcd pressed vol down pass"},
      {"backlight failed", 12, bytes({0x20, 0}), {116}, 6, "01",
       "testBacklight pressed power fail"},
      {"backlight passed after the back key", 12, bytes({0x20, 0}), {158, 114}, 6, "00",
       "testBacklight pressed vol down pass"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t before = b.dev.log().size();
    sim::PcReply r = b.ask(static_cast<uint8_t>(row.cmd), row.data, row.keys);
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(b.cell(row.cell), row.value);
    std::string log = b.dev.log().substr(before);
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    EXPECT_NE(log.find(row.cmd == 2 ? "testLcd close" : "testBacklight close"), std::string::npos);
  }
  // The backlight check leaves the panel at 127 and the other cell alone.
  EXPECT_EQ(b.dev.read("/sys/class/backlight/wdmk_backlight/brightness"), "127\n");
  EXPECT_EQ(b.cell(5), "00");
  // Keypad access is closed again after a check.
  EXPECT_EQ(sim::hex_bytes(b.ask(1, bytes({2}), {}).payload), "ff ff 00 00 00 00");
}

TEST(KestrinoChecks, DisplayCheckScreenAsCaptured) {
  Board b(10);
  size_t cursor = b.dev.log().size();
  ASSERT_TRUE(b.link->send_bytes(sim::kestrino_frame(2, bytes({0x20}))));
  ASSERT_TRUE(b.dev.wait_for_log("testLcd waits", kReplyMs, &cursor));
  sim::display::Frame f;
  ASSERT_EQ(sim::display::last_frame(b.dev.root(), &f), "");
  ASSERT_EQ(f.width, 720);
  ASSERT_EQ(f.height, 1280);
  // Title bar over the last colour of the sequence (blue), the two button
  // fields at the bottom corners, the question in green on row 4.
  EXPECT_EQ(sim::display::compare(f, {{700, 5, 0x3e1e33},
                                      {2, 60, 0x3e1e33},
                                      {360, 640, 0x0000ff},
                                      {700, 100, 0x0000ff},
                                      {3, 1277, 0x00ff00},
                                      {105, 1212, 0x00ff00},
                                      {717, 1277, 0xff0000},
                                      {613, 1212, 0xff0000},
                                      {360, 1277, 0x0000ff}}),
            "");
  EXPECT_GT(sim::display::count_colour(f, 0xebd6e4, 0, 0, 200, 70), 100);   // title text
  EXPECT_GT(sim::display::count_colour(f, 0xffffff, 0, 105, 300, 140), 100);  // row 3
  EXPECT_GT(sim::display::count_colour(f, 0x00ff00, 0, 140, 720, 175), 100);  // row 4
  EXPECT_GT(sim::display::count_colour(f, 0xff0000, 18, 1210, 92, 1262), 50);  // "成功"
  EXPECT_GT(sim::display::count_colour(f, 0x00ff00, 630, 1210, 704, 1262), 50);  // "失败"
  EXPECT_EQ(sim::input::click(b.dev.root(), 114), "");
  sim::PcReply r;
  ASSERT_TRUE(b.link->read_reply(&r, kReplyMs));
  EXPECT_EQ(r.length, 0);
  // Judged: the screen is black.
  ASSERT_EQ(sim::display::last_frame(b.dev.root(), &f), "");
  EXPECT_EQ(sim::display::compare(f, {{360, 640, 0}, {5, 5, 0}, {715, 1275, 0}}), "");
}

TEST(KestrinoChecks, DisplayCommandsFillTheScreen) {
  Board b(10);
  struct Row {
    const char* name;
    std::string data;
    int length;
    uint32_t centre;
  } rows[] = {
      {"colour sequence ends on blue", bytes({0x11}), 0, 0x0000ff},
      {"white", bytes({0x21, 0}), 0, 0xffffff},
      {"red", bytes({0x21, 1}), 0, 0xff0000},
      {"green", bytes({0x21, 2}), 0, 0x00ff00},
      {"black", bytes({0x21, 4}), 0, 0x000000},
      {"another colour leaves the background", bytes({0x21, 9}), 0, 0x21101c},
      {"blue", bytes({0x21, 3}), 0, 0x0000ff},
      {"clear to black", bytes({0x12}), 0, 0x000000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::PcReply r = b.ask(2, row.data, {});
    EXPECT_EQ(r.length, row.length);
    sim::display::Frame f;
    ASSERT_EQ(sim::display::last_frame(b.dev.root(), &f), "");
    EXPECT_EQ(sim::display::compare(f, {{360, 640, row.centre}, {0, 0, row.centre}}), "");
  }
  EXPECT_EQ(b.ask(2, bytes({0x13}), {}).length, -1);
}

TEST(KestrinoChecks, TouchGridJudgedByKeysOrByTouchingEveryCell) {
  Board b(4);
  struct Row {
    const char* name;
    bool touch_all;
    int key;
    const char* reply;
  } rows[] = {
      {"nothing touched, pass key", false, 114, "00"},
      {"nothing touched, fail key", false, 116, "01"},
      {"nothing touched, again key", false, 115, "02"},
      {"nothing touched, no key", false, kNone, "01"},
      {"every cell touched, no key", true, kNone, "00"},
      {"every cell touched, fail key", true, 116, "01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t cursor = b.dev.log().size();
    ASSERT_TRUE(b.link->send_bytes(sim::kestrino_frame(12, bytes({0x20, 7}))));
    ASSERT_TRUE(b.dev.wait_for_log("touch grid waits", kReplyMs, &cursor));
    if (row.touch_all) {
      // The reader may not have opened the panel yet: tap the first cell
      // until it counts.
      std::vector<std::pair<int, int>> cells = free_cells();
      size_t first = cursor;
      do {
        ASSERT_EQ(sim::input::tap(b.dev.root(), cells[0].first, cells[0].second), "");
      } while (!b.dev.wait_for_log("rect_cnt=5\n", 200, &first));
      for (size_t i = 1; i < cells.size(); i++)
        ASSERT_EQ(sim::input::tap(b.dev.root(), cells[i].first, cells[i].second), "");
      ASSERT_TRUE(b.dev.wait_for_log("rect_cnt=32\n", kReplyMs, &first));
    }
    if (row.key != kNone) {
      EXPECT_EQ(sim::input::click(b.dev.root(), row.key), "");
    }
    sim::PcReply r;
    ASSERT_TRUE(b.link->read_reply(&r, kReplyMs));
    EXPECT_EQ(r.length, 1);
    EXPECT_EQ(sim::hex_bytes(r.payload), row.reply);
    EXPECT_EQ(b.cell(11), row.reply);
  }
  // The result page: blue with the pass text in green.
  sim::display::Frame f;
  ASSERT_EQ(sim::display::last_frame(b.dev.root(), &f), "");
  EXPECT_EQ(sim::display::compare(f, {{360, 640, 0x0000ff}}), "");
}

TEST(KestrinoChecks, TouchIdentificationAndPoints) {
  Board b(4);
  EXPECT_EQ(sim::hex_bytes(b.ask(12, bytes({7, 1}), {}).payload), "00");
  EXPECT_EQ(b.cell(11), "00");
  EXPECT_EQ(b.ask(12, bytes({7, 5}), {}).length, 0);

  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> taps;
    int key;
    std::string reply;
    const char* cell;
  } rows[] = {
      {"one point, no key", {{100, 200}}, kNone, "00 64 00 c8", "00"},
      {"two points", {{100, 200}, {0x123, 0x345}}, kNone, "00 64 00 c8 01 23 03 45", "00"},
      {"no point, fail key", {}, 116, "01", "01"},
      {"no point, again key", {}, 115, "02", "02"},
      {"no point, no key", {}, kNone, "01", "01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t cursor = b.dev.log().size();
    size_t opened = cursor;
    ASSERT_TRUE(b.link->send_bytes(sim::kestrino_frame(12, bytes({7, 2}))));
    ASSERT_TRUE(b.dev.wait_for_log("touch points waits", kReplyMs, &cursor));
    sim::PcReply r;
    if (!row.taps.empty()) {
      // Taps made before the reader has the panel open are lost, and a
      // second point seen first would come back first.
      ASSERT_TRUE(b.dev.wait_for_log("touch points reader has the panel open", kReplyMs, &opened));
      for (const auto& tap : row.taps)
        ASSERT_EQ(sim::input::tap(b.dev.root(), tap.first, tap.second), "");
      ASSERT_TRUE(b.link->read_reply(&r, kReplyMs));  // two points, or the 5 s run out
    } else {
      if (row.key != kNone) {
        EXPECT_EQ(sim::input::click(b.dev.root(), row.key), "");
      }
      ASSERT_TRUE(b.link->read_reply(&r, kReplyMs));
    }
    EXPECT_EQ(sim::hex_bytes(r.payload), row.reply);
    EXPECT_EQ(b.cell(11), row.cell);
  }
}

TEST(KestrinoChecks, TouchChecksWithoutATouchPanelFail) {
  Board b(10);
  b.dev.write("/sys/touchscreen/input_name", "no_such_panel\n");
  EXPECT_EQ(sim::hex_bytes(b.ask(12, bytes({7, 1}), {}).payload), "01");
  EXPECT_NE(b.dev.log().find("open tp dev fail"), std::string::npos);
  EXPECT_EQ(sim::hex_bytes(b.ask(12, bytes({7, 2}), {}).payload), "01");
  EXPECT_EQ(b.cell(11), "01");
  // The grid cannot be completed; the pass key still judges it.
  EXPECT_EQ(sim::hex_bytes(b.ask(12, bytes({0x20, 7}), {114}, "touch grid waits").payload), "00");
}

TEST(KestrinoChecks, CameraCheckAndOtherOperatorSubCommands) {
  Board b(10);
  struct Row {
    const char* name;
    uint8_t cmd;
    std::string data;
    std::string reply;
    int length;
    const char* logged;
  } rows[] = {
      {"camera 0", 5, bytes({0x20, 0}), "02", 1, "testCamParal test camera 0"},
      {"camera 1 through id 6", 6, bytes({0x20, 1}), "02", 1, "testCamParal test camera 1"},
      {"camera close", 5, bytes({0x20, 3}), "02", 1, "testCamParal close"},
      {"lights: no check 5", 12, bytes({0x20, 5}), "", 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t before = b.dev.log().size();
    sim::PcReply r = b.ask(row.cmd, row.data, {});
    EXPECT_EQ(r.length, row.length);
    EXPECT_EQ(sim::hex_bytes(r.payload), row.reply);
    if (row.logged) {
      EXPECT_NE(b.dev.log().find(row.logged, before), std::string::npos);
    }
  }
  EXPECT_NE(b.dev.read("/dev/sim/camera.calls").find("deinit"), std::string::npos);
}

}  // namespace
