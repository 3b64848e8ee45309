// Menu and button widgets on the simulated panel and keys: metrics, menu
// paging and drawing (compared on the captured frame), and the prompts
// driven by key presses, virtual buttons and worker judgements.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "screen/screen.h"
#include "sim/display/capture.h"
#include "sim/harness.h"
#include "sim/input/input.h"

namespace {

using sim::display::Frame;

// Colours as 0xRRGGBB, the form in which count_colour and compare take them. kTitleText also
// colours the text of ordinary menu rows, so row checks look for it as well.
const uint32_t kBackground = 0x21101c;
const uint32_t kTitleBar = 0x3e0a33;
const uint32_t kTitleText = 0xebd6e4;
const uint32_t kHighlight = 0xc98fb6;
const uint32_t kWhite = 0xffffff;
const uint32_t kRed = 0xff0000;
const uint32_t kGreen = 0x00ff00;
const uint32_t kBlue = 0x0000ff;

// Pixels in [x1, x2) x [y1, y2) of any other colour than `rgb` (anti-aliased
// text has few pixels of its exact colour).
long not_colour(const Frame& f, uint32_t rgb, int x1, int y1, int x2, int y2) {
  return (long)(x2 - x1) * (y2 - y1) - sim::display::count_colour(f, rgb, x1, y1, x2, y2);
}

struct MetricsCase {
  int w, h;
  ui_metrics m;
  int items, rows;
};

// The sizes follow the shorter side, which is why 720 x 1280 and 1280 x 720 differ only in their
// counts. A count is the height left between title and buttons divided by the line height: 1280 -
// 118 - 144 = 1018, so 1018 / 79 gives 12 items and 1018 / 46 gives 22 rows. At 19 x 30 the line
// heights are 0 and the counts must come out as 0 without a division by zero.
TEST(UiMetrics, FromPanelSize) {
  const MetricsCase cases[] = {
      {720, 1280, {720, 1280, 36, 46, 79, 118, 180, 144}, 12, 22},
      {1280, 720, {1280, 720, 36, 46, 79, 118, 180, 144}, 5, 9},
      {480, 680, {480, 680, 24, 31, 52, 79, 120, 96}, 9, 16},
      {480, 854, {480, 854, 24, 31, 52, 79, 120, 96}, 13, 21},
      {39, 39, {39, 39, 1, 1, 2, 3, 9, 7}, 14, 29},
      {19, 30, {19, 30, 0, 0, 0, 0, 4, 3}, 0, 0},
  };
  for (const MetricsCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ui_compute_metrics(c.w, c.h);
    EXPECT_EQ(ui_metric.font_size, c.m.font_size);
    EXPECT_EQ(ui_metric.row_height, c.m.row_height);
    EXPECT_EQ(ui_metric.item_height, c.m.item_height);
    EXPECT_EQ(ui_metric.title_height, c.m.title_height);
    EXPECT_EQ(ui_metric.button_width, c.m.button_width);
    EXPECT_EQ(ui_metric.button_height, c.m.button_height);
    EXPECT_EQ(max_items, c.items);
    EXPECT_EQ(max_rows, c.rows);
  }
}

// One action applied to a menu, and the view afterwards.
struct Move {
  int action;
  // The row to run, counted over the whole menu; -1 to stay in the menu and -2 to leave it.
  int ret;
  // highlight and first count rows over all pages from 0, end is one past the last row of the
  // page, and page counts from 1.
  int highlight, first, end, page;
};

struct PagingCase {
  const char* name;
  int total;
  int per_page;
  std::vector<Move> moves;
};

class MenuChange : public ::testing::TestWithParam<PagingCase> {};

TEST_P(MenuChange, Moves) {
  const PagingCase& c = GetParam();
  static menu_info rows[RUN_LIST_SLOTS];
  // test_func(1) only has to be non-null to mark a row as present; menu_change returns a row
  // number and the func is not called here.
  for (int i = 0; i < RUN_LIST_SLOTS; i++) rows[i] = {0, "row", i < c.total ? test_func(1) : nullptr};
  // menu_change takes the page size from this global, not from the menu, so it must match the page
  // fields set below.
  max_items = c.per_page;
  menu m{};
  m.items = rows;
  m.item_total = (uint8_t)c.total;
  int n = c.per_page < 1 ? 1 : c.per_page;
  // Rounds up, so 20 rows at 7 per page give 26 / 7 = 3 pages. An empty menu gets 0 pages while
  // page_num still starts at 1.
  m.page_total = (uint8_t)((c.total + n - 1) / n);
  m.page_end = (uint8_t)(c.total < n ? c.total : n);
  m.page_num = 1;
  int step = 0;
  for (const Move& mv : c.moves) {
    SCOPED_TRACE("move " + std::to_string(step++));
    EXPECT_EQ(menu_change(&m, mv.action), mv.ret);
    EXPECT_EQ(m.highlight, mv.highlight);
    EXPECT_EQ(m.page_first, mv.first);
    EXPECT_EQ(m.page_end, mv.end);
    EXPECT_EQ(m.page_num, mv.page);
  }
}

const int DOWN = ACTION_HIGHLIGHT_DOWN, NEXT = ACTION_NEXT_PAGE, SEL = ACTION_SELECT_ITEM;

// Small positive actions pick a row of the current page: with page 3 starting at row 14, action 6
// returns 14 + 6 - 1 = 19, while 7 would be row 20, past the end, and changes nothing. On a page
// of nine rows, 0 and 10 pick nothing. Next page puts the highlight on the new page's first row,
// but with a single page it leaves it where it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuChange,
    ::testing::Values(
        PagingCase{"DownAcrossPagesAndWrap", 11, 9,
                   {{DOWN, -1, 1, 0, 9, 1}, {DOWN, -1, 2, 0, 9, 1}, {DOWN, -1, 3, 0, 9, 1},
                    {DOWN, -1, 4, 0, 9, 1}, {DOWN, -1, 5, 0, 9, 1}, {DOWN, -1, 6, 0, 9, 1},
                    {DOWN, -1, 7, 0, 9, 1}, {DOWN, -1, 8, 0, 9, 1}, {DOWN, -1, 9, 9, 11, 2},
                    {DOWN, -1, 10, 9, 11, 2}, {DOWN, -1, 0, 0, 9, 1}}},
        PagingCase{"DownThreePagesOfSeven", 20, 7,
                   {{NEXT, -1, 7, 7, 14, 2}, {DOWN, -1, 8, 7, 14, 2}, {DOWN, -1, 9, 7, 14, 2},
                    {DOWN, -1, 10, 7, 14, 2}, {DOWN, -1, 11, 7, 14, 2}, {DOWN, -1, 12, 7, 14, 2},
                    {DOWN, -1, 13, 7, 14, 2}, {DOWN, -1, 14, 14, 20, 3}, {SEL, 14, 14, 14, 20, 3},
                    {6, 19, 19, 14, 20, 3}, {7, -1, 19, 14, 20, 3}, {DOWN, -1, 0, 0, 7, 1}}},
        PagingCase{"NextPageWraps", 20, 7,
                   {{NEXT, -1, 7, 7, 14, 2}, {NEXT, -1, 14, 14, 20, 3}, {NEXT, -1, 0, 0, 7, 1},
                    {3, 2, 2, 0, 7, 1}}},
        PagingCase{"NextOnOnePageKeepsHighlight", 5, 7,
                   {{DOWN, -1, 1, 0, 5, 1}, {NEXT, -1, 1, 0, 5, 1}, {SEL, 1, 1, 0, 5, 1}}},
        PagingCase{"LastRowOfLastFullPageWraps", 6, 3,
                   {{DOWN, -1, 1, 0, 3, 1}, {DOWN, -1, 2, 0, 3, 1}, {DOWN, -1, 3, 3, 6, 2},
                    {DOWN, -1, 4, 3, 6, 2}, {DOWN, -1, 5, 3, 6, 2}, {DOWN, -1, 0, 0, 3, 1}}},
        PagingCase{"RowNumbers", 11, 9,
                   {{9, 8, 8, 0, 9, 1}, {10, -1, 8, 0, 9, 1}, {0, -1, 8, 0, 9, 1},
                    {1, 0, 0, 0, 9, 1}}},
        PagingCase{"LeaveAndNothing", 3, 9,
                   {{ACTION_GO_BACK, -2, 0, 0, 3, 1}, {ACTION_GO_HOME, -2, 0, 0, 3, 1},
                    {ACTION_NO_ACTION, -1, 0, 0, 3, 1}, {-2, -1, 0, 0, 3, 1}}},
        PagingCase{"EmptyMenuRunsNothing", 0, 9,
                   {{SEL, -1, 0, 0, 0, 1}, {DOWN, -1, 0, 0, 0, 1}, {1, -1, 0, 0, 0, 1},
                    {NEXT, -1, 0, 0, 0, 1}}},
        PagingCase{"OneRowPerPage", 3, 1,
                   {{DOWN, -1, 1, 1, 2, 2}, {DOWN, -1, 2, 2, 3, 3}, {DOWN, -1, 0, 0, 1, 1}}}),
    [](const ::testing::TestParamInfo<PagingCase>& i) { return std::string(i.param.name); });

// The widgets on a fresh simulated device: 480 x 680 panel (F 24, title
// 79, item 52, buttons 120 x 96, 9 rows per page), keypad and input thread.
class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the code under test at this device's own tree, so it has to be in place before the
    // log, panel and keys are opened.
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    platform_log_install();
    dev.write("/dev/sim/fb0", "width=480 height=680 bpp=32 frames=2\n");
    ASSERT_EQ(sim::input::add_default_devices(dev.root()), "");
    ui_set_pass_lock(0);
    ASSERT_EQ(ui_init(), 0);
    ui_set_wait_key_limit(2000);
    // The row numbers and pixel positions in the tests below assume nine rows per page.
    ASSERT_EQ(max_items, 9);
  }
  void TearDown() override {
    // Stopped before the event and graphics layers close, so that it cannot use them afterwards.
    // The calls after that reset process-wide state which would otherwise reach the next test.
    input_thread_stop();
    ev_exit();
    gr_exit();
    ui_set_wait_key_limit(0);
    ui_clear_key_queue();
    ui_set_pass_lock(0);
    unsetenv("DEVICE_ROOT");
  }
  // Returns the last frame handed to the panel: after single drawing calls the tests call gr_flip
  // first, whereas draw_menu needs no flip from them. EXPECT is used because gtest's ASSERT macros
  // cannot stand in a function that returns a value.
  Frame shown() {
    Frame f;
    EXPECT_EQ(sim::display::last_frame(dev.root(), &f), "");
    return f;
  }
  // Pixels of `rgb` in text row band d of a menu page.
  long in_row(const Frame& f, int d, uint32_t rgb) {
    int y = ui_metric.title_height + d * ui_metric.item_height;
    return sim::display::count_colour(f, rgb, 0, y, f.width, y + ui_metric.item_height);
  }
  void press(int code) { ASSERT_EQ(sim::input::click(dev.root(), code), ""); }

  sim::Device dev;
};

TEST_F(Widgets, RootMenuPagesMovedByKeys) {
  menu m{};
  set_menu(&m, ROOT_MENU);
  ASSERT_EQ(m.page_total, 2);
  draw_menu(&m);
  Frame f = shown();
  // Written out instead of read from ui_metric, so that wrong metrics cannot hide a wrong drawing.
  // The samples at the right edge stay clear of the row text.
  const int W = 480, H = 680, T = 79, I = 52;
  EXPECT_EQ(sim::display::compare(
                f, {{W - 1, 0, kTitleBar},          // title bar
                    {W - 1, T + 3, kHighlight},     // row 0 highlighted
                    {W - 1, T + I + 3, kBackground}, // row 1 not
                    {W - 1, T + 9 * I + 2, kWhite}, // separator under nine rows
                    {W - 1, T + 9 * I + 4, kBackground},
                    {W / 2, H - 2, kBlue},          // "Next": two pages
                    {W - 2, H - 2, kBackground},    // no Back on the root menu
                    {1, H - 2, kBackground}}),      // no pass button
            "");
  EXPECT_GT(sim::display::count_colour(f, kTitleText, 0, 0, W, T), 200);  // title and "1/2P"
  EXPECT_GT(not_colour(f, kTitleBar, W - 60, 0, W, T), 10);  // "1/2P"
  for (int d = 0; d < 9; d++) EXPECT_GT(in_row(f, d, kTitleText), 50) << "row " << d;

  // Power on the root menu leaves the view as it is.
  menu before = m;
  press(KEY_POWER);
  int key = ui_wait_key();
  EXPECT_EQ(key, KEY_POWER);
  // Power maps to leaving, reported as -2; menu_change leaves the view alone and the caller
  // decides what leaving the root menu means.
  EXPECT_EQ(menu_change(&m, device_handle_key(key)), -2);
  EXPECT_EQ(memcmp(&before, &m, sizeof(m)), 0);

  // Nine presses of volume-down reach row 9 on page 2.
  for (int i = 0; i < 9; i++) press(KEY_VOLUMEDOWN);
  for (int i = 0; i < 9; i++) {
    key = ui_wait_key();
    ASSERT_EQ(key, KEY_VOLUMEDOWN) << i;
    EXPECT_EQ(menu_change(&m, device_handle_key(key)), -1);
  }
  EXPECT_EQ(m.highlight, 9);
  EXPECT_EQ(m.page_num, 2);
  draw_menu(&m);
  f = shown();
  EXPECT_EQ(sim::display::compare(f, {{W - 1, T + 3, kHighlight},
                                      {W - 1, T + 2 * I + 2, kWhite},  // two rows on page 2
                                      {W - 1, T + 3 * I, kBackground}}),
            "");
  EXPECT_EQ(in_row(f, 2, kTitleText), 0);
  // Volume-up selects the highlighted row.
  press(KEY_VOLUMEUP);
  EXPECT_EQ(menu_change(&m, device_handle_key(ui_wait_key())), 9);
  // The logged number is the row being left, 8, not the row reached.
  EXPECT_NE(dev.log().find("menu_change: HIGHLIGHT_DOWN item No = 8"), std::string::npos);
}

TEST_F(Widgets, ReportRowsInTheirVerdictColours) {
  static const menu_info rows[] = {
      {0, "- Test TP:PASS", test_func(1)},
      {0, "- Test Lcd:FAIL", test_func(1)},
      {0, "- Test Key:NA", test_func(1)},
      {0, nullptr, nullptr},
  };
  menu m{};
  m.title = "> Phone Test Report";
  m.items = rows;
  m.item_total = 3;
  m.page_total = 1;
  m.page_num = 1;
  m.page_end = 3;
  m.highlight = 2;
  m.type = PHONE_RESULT_MENU;
  draw_menu(&m);
  Frame f = shown();
  // The colour follows the verdict word at the end of the title; NA keeps the normal text colour.
  EXPECT_GT(in_row(f, 0, kGreen), 50);
  EXPECT_EQ(in_row(f, 0, kRed), 0);
  EXPECT_GT(in_row(f, 1, kRed), 50);
  EXPECT_EQ(in_row(f, 1, kGreen), 0);
  EXPECT_GT(in_row(f, 2, kTitleText), 50);
  EXPECT_EQ(in_row(f, 2, kGreen) + in_row(f, 2, kRed), 0);
  // Back on the right, no Next with a single page.
  EXPECT_EQ(sim::display::compare(f, {{479, 678, kRed}, {240, 678, kBackground}}), "");
  EXPECT_GT(sim::display::count_colour(f, kWhite, 360, 584, 480, 680), 20);  // "Back"
}

TEST_F(Widgets, TextRowsWrapAndClear) {
  ui_fill_locked();
  ui_set_color(CL_WHITE);
  // 80 wide letters at font size 24 do not fit in 480 pixels, so the text takes more than one row
  // and the returned next row is above 3.
  std::string long_text(80, 'W');
  int next = ui_show_text(2, 0, long_text.c_str());
  EXPECT_GT(next, 3);
  EXPECT_EQ(ui_show_text(next, 0, nullptr), next);
  EXPECT_EQ(ui_show_text(next, 0, "x"), next + 1);
  gr_flip();
  Frame f = shown();
  // Text row 2 starts directly under the title, so row r begins at 79 + 31 * (r - 2).
  const int T = 79, R = 31;
  for (int r = 2; r < next; r++) {
    EXPECT_GT(sim::display::count_colour(f, kWhite, 0, T + R * (r - 2), 480, T + R * (r - 1)), 20)
        << "row " << r;
  }
  // The second argument is a number of rows, not the last row.
  ui_clear_rows(2, next - 2);
  gr_flip();
  f = shown();
  EXPECT_EQ(sim::display::count_colour(f, kWhite, 0, T, 480, T + R * (next - 2)), 0);
  // A clear that runs past the bottom still clears what is on the screen.
  ui_set_color(CL_WHITE);
  ui_show_text(19, 0, "bottom");
  // Row 19 starts at 79 + 31 * 17 = 606, and 40 rows from there end far below the 680 lines of the
  // panel.
  ui_clear_rows(19, 40);
  gr_flip();
  EXPECT_EQ(sim::display::count_colour(shown(), kWhite, 0, T + R * 17, 480, 680), 0);
}

TEST_F(Widgets, LineLeavesOutItsFirstPoint) {
  // The line steps along its longer axis and rounds the other coordinate down: from 10,10 to 13,11
  // the offsets 1/3 and 2/3 give y 10, and 3/3 gives 11. A line whose ends coincide draws nothing.
  struct Row {
    int x1, y1, x2, y2;
    std::vector<std::pair<int, int>> points;
  } rows[] = {
      {10, 10, 13, 11, {{11, 10}, {12, 10}, {13, 11}}},
      {13, 11, 10, 10, {{11, 10}, {12, 10}}},  // backwards: second point up to one short
      {5, 5, 6, 9, {{5, 6}, {5, 7}, {5, 8}, {6, 9}}},
      {5, 5, 8, 8, {{6, 6}, {7, 7}, {8, 8}}},
      {5, 5, 5, 5, {}},
  };
  for (const Row& r : rows) {
    ui_fill_screen(0, 0, 0);
    gr_color(255, 255, 255, 255);
    ui_draw_line_mid(r.x1, r.y1, r.x2, r.y2);
    gr_flip();
    Frame f = shown();
    SCOPED_TRACE(std::to_string(r.x1) + "," + std::to_string(r.y1) + " -> " +
                 std::to_string(r.x2) + "," + std::to_string(r.y2));
    EXPECT_EQ(sim::display::count_colour(f, kWhite, 0, 0, 480, 680), (long)r.points.size());
    for (auto& p : r.points) EXPECT_EQ(f.at(p.first, p.second), kWhite) << p.first << "," << p.second;
  }
}

// How a prompt is answered: physical keys, virtual button keys as the touch
// interpreter queues them, or worker judgements.
struct Answer {
  // KEY goes through the simulated input device, VIRTUAL straight into the key queue, and PUSH
  // through ui_push_result with 1 for pass, 2 for fail and 0 for NA. LOCK_OFF ignores its value.
  enum Kind { KEY, VIRTUAL, PUSH, LOCK_OFF } kind;
  int value;
};

// A null label means that the button is absent. expect is a result code for ui_handle_button but a
// key code for ui_wait_button, and log is searched as a substring.
struct PromptCase {
  const char* name;
  const char* left;
  const char* middle;
  const char* right;
  bool pass_lock;
  std::vector<Answer> answers;
  bool wait_button;  // ui_wait_button instead of ui_handle_button
  int expect;
  const char* log;
};

class Prompt : public Widgets, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(Prompt, Answered) {
  const PromptCase& c = GetParam();
  ui_set_pass_lock(c.pass_lock);
  std::atomic<bool> done{false};
  std::thread answerer([&] {
    const char* waiting = c.wait_button ? "ui_wait_button: mmitest waite key"
                                        : "ui_handle_button: mmitest waite key";
    // Answers begin only once the prompt reports that it is waiting, so that none is given before
    // it is ready to take it.
    if (!dev.wait_for_log(waiting, 5000)) return;
    for (const Answer& a : c.answers) {
      switch (a.kind) {
        case Answer::KEY:
          sim::input::click(dev.root(), a.value);
          break;
        case Answer::VIRTUAL:
          ui_queue_key(a.value);
          break;
        case Answer::PUSH:
          ui_push_result(a.value);
          break;
        case Answer::LOCK_OFF:
          ui_set_pass_lock(0);
          break;
      }
      // Keys are taken one by one, in order, before the next comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A prompt that took none of them would wait forever: end it.
    for (int i = 0; i < 250 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Reached after at most 250 * 20 ms = 5 s; if there is still no result, the back key makes the
    // prompt return so that the test can finish.
    if (!done) ui_queue_key(KEY_BACK);
  });
  int got = c.wait_button ? ui_wait_button(c.left, c.middle, c.right)
                          : ui_handle_button(c.left, c.middle, c.right);
  // Set before the join, or the answerer would wait out its full five seconds.
  done = true;
  answerer.join();
  EXPECT_EQ(got, c.expect);
  EXPECT_NE(dev.log().find(c.log), std::string::npos) << dev.log();
  // The lock must be off after every prompt, also where the case turned it on and a fail ended it.
  EXPECT_EQ(ui_pass_locked(), 0);
}

using A = Answer;
// A key for an absent button is skipped, as is volume-up without a middle button;
// AbsentButtonsAndOtherKeysSkipped goes on until power ends it. Volume-down and power need no
// button of their own. PassLockIgnoresPassKeys shows that the lock stops the pass button,
// volume-down and a pushed pass alike. The pushed judgements are expected to log the same texts as
// the physical keys, so they end in the same handling.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prompt,
    ::testing::Values(
        PromptCase{"VolumeDownPasses", "PASS", nullptr, "FAIL", false, {{A::KEY, KEY_VOLUMEDOWN}},
                   false, RL_PASS, "ui_handle_button: mmitest keyVD solved"},
        PromptCase{"VolumeDownPassesWithoutPassButton", nullptr, nullptr, "FAIL", false,
                   {{A::KEY, KEY_VOLUMEDOWN}}, false, RL_PASS, "mmitest keyVD solved"},
        PromptCase{"PowerFailsWithoutFailButton", "PASS", nullptr, nullptr, false,
                   {{A::KEY, KEY_POWER}}, false, RL_FAIL, "mmitest keyP solved"},
        PromptCase{"BackLeavesWithNa", "PASS", nullptr, "FAIL", false, {{A::KEY, KEY_BACK}}, false,
                   RL_NA, "mmitest keybk solved"},
        PromptCase{"PassButton", "PASS", nullptr, "FAIL", false, {{A::VIRTUAL, KEY_VIR_PASS}},
                   false, RL_PASS, "mmitest vir pass solved"},
        PromptCase{"FailButton", "PASS", nullptr, "FAIL", false, {{A::VIRTUAL, KEY_VIR_FAIL}},
                   false, RL_FAIL, "mmitest key vir fail solved"},
        PromptCase{"MiddleButton", "PASS", "Next", "FAIL", false,
                   {{A::VIRTUAL, KEY_VIR_NEXT_PAGE}}, false, RL_NEXT,
                   "mmitest key vir next page solved"},
        PromptCase{"VolumeUpWithMiddle", "PASS", "Next", "FAIL", false, {{A::KEY, KEY_VOLUMEUP}},
                   false, RL_NEXT_KEY, "mmitest keyVU solved"},
        PromptCase{"AbsentButtonsAndOtherKeysSkipped", nullptr, nullptr, nullptr, false,
                   {{A::VIRTUAL, KEY_VIR_PASS},
                    {A::VIRTUAL, KEY_VIR_FAIL},
                    {A::VIRTUAL, KEY_VIR_NEXT_PAGE},
                    {A::KEY, KEY_VOLUMEUP},
                    {A::KEY, KEY_HOME},
                    {A::KEY, KEY_POWER}},
                   false, RL_FAIL, "mmitest key=102"},
        PromptCase{"PassLockIgnoresPassKeys", "PASS", nullptr, "FAIL", true,
                   {{A::VIRTUAL, KEY_VIR_PASS}, {A::KEY, KEY_VOLUMEDOWN}, {A::PUSH, 1},
                    {A::KEY, KEY_POWER}},
                   false, RL_FAIL, "mmitest keyP solved"},
        PromptCase{"PassAllowedOnceTheLockIsCleared", "PASS", nullptr, "FAIL", true,
                   {{A::KEY, KEY_VOLUMEDOWN}, {A::LOCK_OFF, 0}, {A::KEY, KEY_VOLUMEDOWN}}, false,
                   RL_PASS, "mmitest keyVD solved"},
        PromptCase{"WorkerPushesPass", "PASS", nullptr, "FAIL", false, {{A::PUSH, 1}}, false,
                   RL_PASS, "mmitest keyVD solved"},
        PromptCase{"WorkerPushesFail", nullptr, nullptr, "FAIL", false, {{A::PUSH, 2}}, false,
                   RL_FAIL, "mmitest keyP solved"},
        PromptCase{"WorkerPushesNa", nullptr, nullptr, nullptr, false, {{A::PUSH, 0}}, false,
                   RL_NA, "mmitest keybk solved"},
        PromptCase{"WaitButtonReturnsTheKey", "PASS", nullptr, "FAIL", false,
                   {{A::KEY, KEY_VOLUMEDOWN}}, true, KEY_VOLUMEDOWN,
                   "ui_wait_button: mmitest KEY_VOLUMEDOWN solved"},
        PromptCase{"WaitButtonSkipsLikeThePrompt", nullptr, "Next", nullptr, true,
                   {{A::VIRTUAL, KEY_VIR_PASS}, {A::KEY, KEY_VOLUMEDOWN},
                    {A::VIRTUAL, KEY_VIR_FAIL}, {A::VIRTUAL, KEY_VIR_NEXT_PAGE}},
                   true, KEY_VIR_NEXT_PAGE, "mmitest VIR_NEXT_PAGE solved"}),
    [](const ::testing::TestParamInfo<PromptCase>& i) { return std::string(i.param.name); });

TEST_F(Widgets, ButtonsAndThePassLockOnScreen) {
  const int W = 480, H = 680, BW = 120;
  ui_fill_locked();
  ui_show_button("PASS", "Next", "FAIL");
  gr_flip();
  Frame f = shown();
  EXPECT_EQ(sim::display::compare(f, {{1, H - 2, kGreen},
                                      {W / 2, H - 2, kBlue},
                                      {W - 2, H - 2, kRed},
                                      {BW + 2, H - 2, kBackground}}),
            "");
  EXPECT_GT(sim::display::count_colour(f, kWhite, 0, H - 96, BW, H), 20);  // "PASS"

  // The pass lock hides the pass button of a prompt.
  ui_set_pass_lock(1);
  std::thread answer([&] {
    if (dev.wait_for_log("ui_handle_button: mmitest waite key", 5000)) ui_push_result(2);
  });
  EXPECT_EQ(ui_handle_button("PASS", nullptr, "FAIL"), RL_FAIL);
  answer.join();
  f = shown();
  EXPECT_EQ(sim::display::compare(f, {{1, H - 2, kBackground}, {W - 2, H - 2, kRed}}), "");
  EXPECT_EQ(sim::display::count_colour(f, kGreen, 0, H - 96, BW, H), 0);
}

TEST_F(Widgets, TitleAndPageIndicator) {
  ui_fill_locked();
  ui_show_title("* Wendelmark Factory Test ");
  gr_flip();
  Frame f = shown();
  long title = sim::display::count_colour(f, kTitleText, 0, 0, 480, 79);
  EXPECT_GT(title, 200);
  // The title has to end before column 400, which leaves the corner free for the page indicator.
  EXPECT_EQ(not_colour(f, kTitleBar, 400, 0, 480, 79), 0);
  ui_show_page(1, 2);
  gr_flip();
  f = shown();
  EXPECT_GT(not_colour(f, kTitleBar, 400, 0, 480, 79), 10);
  // Above 9 nothing is drawn.
  ui_show_title("x");
  ui_show_page(10, 2);
  ui_show_page(1, 12);
  gr_flip();
  EXPECT_EQ(not_colour(shown(), kTitleBar, 400, 0, 480, 79), 0);
}

}  // namespace

namespace {

int run(const std::string& cmd, std::string* out) { return sim::run_shell(cmd, out); }

// The root menu program on the default 720 x 1280 panel, keys from devsim.
TEST(RootMenuScenario, ElevenRowsMovedByDevsimKeys) {
  sim::Device dev;
  ASSERT_EQ(sim::input::add_default_devices(dev.root()), "");
  sim::Process p(dev, {MENU_DEMO_PATH, "5"});
  // Carried from wait to wait, so that each looks past the line the previous one matched.
  size_t cursor = 0;
  ASSERT_TRUE(dev.wait_for_log("show_root_menu: native mmi: show root menu", 10000, &cursor))
      << dev.log() << p.output();
  ASSERT_TRUE(dev.wait_for_log("menu drawn, highlight 0", 10000, &cursor)) << dev.log();
  // The title and item height for a panel 720 wide. Twelve items would fit, so all eleven rows
  // share one page.
  const int T = 118, I = 79;
  Frame f;
  ASSERT_EQ(sim::display::last_frame(dev.root(), &f), "");
  ASSERT_EQ(f.width, 720);
  EXPECT_EQ(sim::display::compare(f, {{719, 0, kTitleBar},
                                      {719, T + 3, kHighlight},
                                      {719, T + I + 3, kBackground},
                                      {719, T + 11 * I + 2, kWhite},
                                      {360, 1279, kBackground},   // one page: no Next
                                      {719, 1279, kBackground}}),  // root: no Back
            "");
  for (int d = 0; d < 11; d++) {
    int y = T + d * I;
    EXPECT_GT(not_colour(f, d == 0 ? kHighlight : kBackground, 0, y + 2, 720, y + I - 2), 100)
        << "row " << d;
  }
  EXPECT_EQ(not_colour(f, kBackground, 0, T + 11 * I + 4, 720, 1280), 0);
  std::string out;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(run(std::string(DEVSIM_PATH) + " key " + dev.root() + " volumedown", &out), 0) << out;
    // Waiting for each step gives every press time to take effect. The lines name the rows 0, 1
    // and 2 that are left, so the highlight ends on row 3.
    ASSERT_TRUE(dev.wait_for_log("HIGHLIGHT_DOWN item No = " + std::to_string(i), 10000, &cursor));
  }
  ASSERT_EQ(run(std::string(DEVSIM_PATH) + " key " + dev.root() + " volumeup", &out), 0) << out;
  ASSERT_TRUE(dev.wait_for_log("row 3 chosen: > Phone Single Test Item", 10000, &cursor))
      << dev.log();
  ASSERT_EQ(run(std::string(DEVSIM_PATH) + " key " + dev.root() + " power", &out), 0) << out;
  ASSERT_EQ(p.wait(10000), 0) << p.output();
  std::string png = dev.root() + "/root-menu.png";
  // Taken after the program has ended, so it shows the last frame left in the device tree.
  ASSERT_EQ(run(std::string(DEVSIM_PATH) + " screenshot " + dev.root() + " " + png, &out), 0)
      << out;
  Frame shot;
  ASSERT_EQ(sim::display::read_png(png, &shot), "");
  EXPECT_EQ(sim::display::compare(shot, {{719, T + 3, kBackground},
                                         {719, T + 3 * I + 3, kHighlight}}),
            "");
  // Both record files were created on the way up.
  EXPECT_EQ(dev.read("/productinfo/PCBAtest.txt").size(), 256u);
  EXPECT_EQ(dev.read("/productinfo/wholephonetest.txt").size(), 256u);
}

}  // namespace
