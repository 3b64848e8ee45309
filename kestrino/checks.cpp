// The on-device operator checks (display, backlight, key light, RGB LED,
// vibrator, touch panel) and command 3, which reads their result cells back.
// The checks draw with the grid widgets and wait for the operator's
// judgement on the key queue.
#define LOG_TAG "KESTRINO"
#include "kestrino/checks.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "kestrino/board.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "kestrino/widgets.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr int kKeyPass = 114;   // volume down
constexpr int kKeyAgain = 115;  // volume up
constexpr int kKeyFail = 116;   // power

constexpr int kColourStepMs = 500;
constexpr int kJudgeWaitS = 10;
// The display and backlight checks wait for a judging key in periods of
// this many seconds, without end.
constexpr int kUnboundedPeriodS = 5000;

constexpr char kPassText[] = "成功";
constexpr char kFailText[] = "失败";
constexpr char kAgainText[] = "重试";
constexpr char kTestEnded[] = "测试结束!!!";

// ---- result cells

struct Cell {
  int id;  // command 3 id
  std::atomic<int> value;
};
Cell g_cells[] = {
    {5, {2}},   // skd_lcd
    {6, {2}},   // skd_backlight
    {7, {2}},   // skd_fcamare
    {8, {2}},   // skd_bcamare
    {9, {2}},   // skd_flash_r
    {11, {1}},  // skd_tp_r
    {21, {2}},  // skd_fm_status_r
    {28, {1}},  // skd_asensor_result
    {32, {1}},  // skd_lsensor_result
    {33, {1}},  // skd_gsensor_result
    {34, {1}},  // skd_msensor_result
    {35, {1}},  // skd_psensor_result
    {36, {1}},  // skd_pfsensor_result
};
std::atomic<int> g_fm_freq{0};
std::atomic<int> g_fm_rssi{0};

Cell* cell(int id) {
  for (Cell& c : g_cells)
    if (c.id == id) return &c;
  return nullptr;
}

enum { kCellLcd = 5, kCellBacklight = 6, kCellTouch = 11, kCellFm = 21 };

// ---- judging

// Judgement code of a judging key, -1 for any other key.
int judgement_of(int key) {
  switch (key) {
    case kKeyPass: return 0;
    case kKeyAgain: return 2;
    case kKeyFail: return 1;
    default: return -1;
  }
}

// Waits on keypad access for one of the three judging keys, in periods of
// kUnboundedPeriodS seconds, and returns its judgement. `name` is the
// check's name in its log lines.
int judge_unbounded(const char* name) {
  for (;;) {
    KLOGD("%s waits %d s for a judging key\n", name, kUnboundedPeriodS);
    kpd_info info;
    int key = inputKPDWaitKeyPress(&info, kUnboundedPeriodS);
    if (key < 0) {
      KLOGD("%s kpdinfo.key read fail\n", name);
      continue;
    }
    switch (key) {
      case kKeyFail:
        KLOGD("%s pressed power fail\n", name);
        return 1;
      case kKeyAgain:
        KLOGD("%s pressed vol up test again\n", name);
        return 2;
      case kKeyPass:
        KLOGD("%s pressed vol down pass\n", name);
        return 0;
      default:
        break;
    }
  }
}

// Draws the page of a check: background, title and the first text.
void check_page(const char* title, int row, const char* text) {
  test_result_init();
  ui_fill_locked();
  ui_show_title(title);
  ui_set_color(UI_WHITE);
  ui_show_text(row, 0, text);
  gr_flip();
}

// The judging of the key light, RGB LED and vibrator checks: up to 10 s
// for a key; 2 for volume down, 1 for power, 0 otherwise. `what` names the
// check in its log line.
int judge_timed(const char* what, int row) {
  ui_clear_key_queue();
  KLOGD("%s waits %d s for a judging key\n", what, kJudgeWaitS);
  int key = ui_wait_key_simp();
  KLOGD("%s test, key = %d\n\n", what, key);
  int result;
  if (key == kKeyFail) {
    ui_set_color(UI_RED);
    ui_show_text(row, 0, kFailText);
    result = 1;
  } else if (key == kKeyPass) {
    ui_set_color(UI_GREEN);
    ui_show_text(row, 0, kPassText);
    result = 2;
  } else {
    ui_set_color(UI_BLUE);
    ui_show_text(row, 0, kAgainText);
    result = 0;
  }
  gr_flip();
  return result;
}

// Reply byte of a timed check: its result 0, 1, 2 as 2, 1, 0.
uint8_t timed_reply(int result) { return static_cast<uint8_t>(result == 0 ? 2 : result == 1 ? 1 : 0); }

// ---- display checks

// White, black, red, green and blue, kColourStepMs each (indexes of
// test_lcd_splitdisp).
void colour_sequence() {
  static const int kOrder[] = {0, 4, 1, 2, 3};
  for (int n : kOrder) {
    test_lcd_splitdisp(n);
    board_sleep_ms(kColourStepMs);
  }
}

int display_check() {
  test_result_init();
  colour_sequence();
  ui_show_title("- 屏幕");
  ui_set_color(UI_WHITE);
  ui_show_text(3, 0, kTestEnded);
  ui_set_color(UI_GREEN);
  ui_show_text(4, 0, "是否看到了白黑红绿蓝5种颜色？");
  ui_handle_button(kPassText, kFailText);
  if (inputOpen() < 0) KLOGE("skdLcdTest, input fail !!\n\n");
  int judged = judge_unbounded("testLcd");
  // The cell holds the judgement as command 3 reports it: 1 fail, 2 again,
  // 0 pass.
  skd_result_set(kCellLcd, judged);
  test_lcd_uinit();
  KLOGD("testLcd close.........\n");
  inputClose();
  return 0;
}

int backlight_check() {
  static const int kLevels[] = {255, 127, 63, 31, 15};
  test_result_init();
  test_bl_lcd_start();
  lightOpen();
  for (int level : kLevels) {
    lightSetLCD(level);
    board_sleep_ms(kColourStepMs);
  }
  lightSetLCD(255);
  if (inputOpen() < 0) KLOGE("skdBacklightTest, input fail !!\n\n");
  skd_result_set(kCellBacklight, judge_unbounded("testBacklight"));
  lightSetLCD(127);
  lightClose();
  KLOGD("testBacklight close.........\n");
  inputClose();
  return 0;
}

// ---- touch checks

struct Rect {
  int x1, y1, x2, y2;  // corners, inclusive
  bool touched;
};

constexpr int kGridRows = 11;
constexpr int kGridCols = 5;
constexpr int kGridCells = 2 * kGridRows + 2 * kGridCols;  // 32
constexpr int kGridTimeS = 20;
constexpr int kPointTimeMs = 5000;
constexpr int kPointPollMs = 6;
constexpr int kReaderPollMs = 1000;

struct TouchState {
  int W = 0, H = 0;    // screen
  int w = 0, h = 0;    // grid cell
  int xmax = 0, ymax = 0;  // axis maxima of the touch panel
  Rect rects[kGridCells];
  int touched = 0;
  std::atomic<bool> done{false};
  std::atomic<bool> running{false};
  std::atomic<bool> reader_done{true};
  // Distinct points of the touch-point check.
  int points = 0;
  int cur_x = 0, cur_y = 0, prev_x = 0, prev_y = 0;
};
TouchState g_tp;

void set_tp(int value) { skd_result_set(kCellTouch, value); }
int tp() { return skd_result_get(kCellTouch); }

// Indexes: 0..10 left column, 11..21 right column, 22..26 top row,
// 27..31 lower row.
void build_grid() {
  TouchState& t = g_tp;
  for (int i = 0; i < kGridRows; i++) {
    t.rects[i] = {0, i * t.h, t.w, (i + 1) * t.h, false};
    t.rects[kGridRows + i] = {t.W - t.w, i * t.h, t.W - 1, (i + 1) * t.h, false};
  }
  for (int j = 0; j < kGridCols; j++) {
    bool corner = j == 0 || j == kGridCols - 1;
    t.rects[2 * kGridRows + j] = {j * t.w, 0, (j + 1) * t.w, t.h, corner};
    t.rects[2 * kGridRows + kGridCols + j] = {j * t.w, 10 * t.h, (j + 1) * t.w, 11 * t.h, corner};
  }
  t.touched = 4;
}

void outline(const Rect& r) {
  gr_fill(r.x1, r.y1, r.x2 + 1, r.y1 + 1);
  gr_fill(r.x1, r.y2, r.x2 + 1, r.y2 + 1);
  gr_fill(r.x1, r.y1, r.x1 + 1, r.y2 + 1);
  gr_fill(r.x2, r.y1, r.x2 + 1, r.y2 + 1);
}

// The grid cell holding (x, y), or -1.
int rect_at(int x, int y) {
  const TouchState& t = g_tp;
  if (t.w <= 0 || t.h <= 0 || x < 0 || y < 0) return -1;
  int row = y / t.h;
  if (x <= t.w) return row < kGridRows ? row : -1;
  if (x >= t.W - t.w) return row < kGridRows ? kGridRows + row : -1;
  int col = x / t.w;
  if (col >= kGridCols) return -1;
  if (y <= t.h) return 2 * kGridRows + col;
  if (y >= 10 * t.h && y <= 11 * t.h) return 2 * kGridRows + kGridCols + col;
  return -1;
}

// Opens the touch device and reads its position ranges; -1 (logged, cell
// failed) when either cannot be had. A range whose maximum is not positive
// cannot scale positions and counts as unreadable.
int open_touch() {
  int fd = find_input_dev();
  if (fd < 0) return -1;
  input_absinfo ax, ay;
  if (dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &ax) < 0 ||
      dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &ay) < 0 || ax.maximum <= 0 || ay.maximum <= 0) {
    KLOGE("mmitest can not get absinfo\n");
    dev_close(fd);
    return -1;
  }
  g_tp.xmax = ax.maximum;
  g_tp.ymax = ay.maximum;
  return fd;
}

// Reads touch events while running; `on_point` gets every completed point
// that differs from the last one. Returns when stopped or when `on_point`
// returns false.
void read_points(int fd, bool (*on_point)(int x, int y)) {
  int x = 0, last_x = -1, last_y = -1;
  input_event evs[16];
  while (g_tp.running) {
    pollfd p = {fd, POLLIN, 0};
    int n = dev_poll(&p, 1, kReaderPollMs);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (!(p.revents & POLLIN)) break;
    ssize_t got = dev_read(fd, evs, sizeof evs);
    if (got <= 0) break;
    for (size_t i = 0; i < static_cast<size_t>(got) / sizeof evs[0]; i++) {
      const input_event& ev = evs[i];
      if (ev.type != EV_ABS) continue;
      if (ev.code == ABS_MT_POSITION_X) {
        x = static_cast<int>(static_cast<long long>(ev.value) * g_tp.W / g_tp.xmax);
      } else if (ev.code == ABS_MT_POSITION_Y) {
        int y = static_cast<int>(static_cast<long long>(ev.value) * g_tp.H / g_tp.ymax);
        if (x == last_x && y == last_y) continue;
        bool more = on_point(x, y);
        last_x = x;
        last_y = y;
        if (!more) return;
      }
    }
  }
}

bool grid_point(int x, int y) {
  TouchState& t = g_tp;
  if (t.points > 0) {
    ui_set_color(UI_WHITE);
    ui_draw_line_mid(t.cur_x, t.cur_y, x, y);
  }
  t.points++;
  t.cur_x = x;
  t.cur_y = y;
  int i = rect_at(x, y);
  if (i >= 0 && !t.rects[i].touched) {
    t.rects[i].touched = true;
    ui_set_color(UI_GREEN);
    outline(t.rects[i]);
    t.touched++;
    KLOGD("rect_cnt=%d\n", t.touched);
    if (t.touched == kGridCells && !t.done) {
      set_tp(0);
      t.done = true;
    }
  }
  gr_flip();
  return true;
}

void* grid_reader(void*) {
  int fd = open_touch();
  if (fd < 0) {
    set_tp(1);
    g_tp.done = true;
    return nullptr;
  }
  read_points(fd, grid_point);
  dev_close(fd);
  return nullptr;
}

bool record_point(int x, int y) {
  TouchState& t = g_tp;
  if (x < 0 || y < 0 || x >= t.W || y >= t.H) return true;
  if (t.points > 0) {
    if (x == t.cur_x && y == t.cur_y) return true;
    t.prev_x = t.cur_x;
    t.prev_y = t.cur_y;
  }
  t.cur_x = x;
  t.cur_y = y;
  t.points++;
  return t.points < 2;
}

void* point_reader(void*) {
  int fd = open_touch();
  if (fd >= 0) {
    KLOGD("touch points reader has the panel open\n");
    read_points(fd, record_point);
    dev_close(fd);
  }
  g_tp.reader_done = true;
  return nullptr;
}

// Starts `fn` as the touch reader, joinable, with SIGHUP and SIGABRT
// blocked in it like every helper thread. False when it did not start.
bool start_reader(void* (*fn)(void*), pthread_t* thread) {
  g_tp.running = true;
  g_tp.reader_done = false;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGHUP);
  sigaddset(&block, SIGABRT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  int rc = pthread_create(thread, nullptr, fn, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    KLOGE("can't start the touch reader\n");
    g_tp.running = false;
    g_tp.reader_done = true;
    return false;
  }
  return true;
}

void stop_reader(pthread_t thread) {
  g_tp.running = false;
  pthread_join(thread, nullptr);
}

void screen_size() {
  test_result_init();
  g_tp.W = gr_fb_width();
  g_tp.H = gr_fb_height();
}

// Blue page with the touch title and the text of `result`.
void touch_result_page(int result) {
  ui_fill_screen(0, 0, 255);
  ui_show_title("- 触摸屏");
  if (result == 0) {
    ui_set_color(UI_GREEN);
    ui_show_text(3, 0, "测试成功!");
  } else if (result == 1) {
    ui_set_color(UI_RED);
    ui_show_text(3, 0, "测试失败!");
  } else {
    ui_set_color(UI_WHITE);
    ui_show_text(3, 0, "未测");
  }
  gr_flip();
}

void put_point(uint8_t* out, int x, int y) {
  out[0] = static_cast<uint8_t>(x >> 8);
  out[1] = static_cast<uint8_t>(x);
  out[2] = static_cast<uint8_t>(y >> 8);
  out[3] = static_cast<uint8_t>(y);
}

}  // namespace

extern "C" void skd_result_set(int id, int value) {
  if (Cell* c = cell(id)) c->value = value;
}

extern "C" int skd_result_get(int id) {
  const Cell* c = cell(id);
  return c ? c->value.load() : -1;
}

extern "C" void skd_fm_result_set(int status, uint16_t freq, int32_t rssi) {
  g_fm_freq = freq;
  g_fm_rssi = rssi;
  skd_result_set(kCellFm, status);
}

extern "C" int testKeyBL(void) {
  check_page("- 按键灯", 3, "请观察按键灯是否闪烁！");
  lightOpen();
  static const int kSteps[] = {255, 0, 255, 0};
  for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; i++) {
    if (i > 0) board_sleep_ms(200);
    lightSetKeypad(kSteps[i]);
  }
  ui_set_color(UI_WHITE);
  ui_show_text(4, 0, "闪烁结束！！");
  gr_flip();
  return judge_timed("keybacklight", 6);
}

extern "C" int testRGB(void) {
  check_page("- 三色灯", 3, "请观察三色灯是否交替被点亮！");
  lightOpen();
  for (int colour = 0; colour < 3; colour++) {
    lightSetRgb(colour, 1);
    board_sleep_ms(1000);
    lightSetRgb(colour, 0);
  }
  ui_set_color(UI_WHITE);
  ui_show_text(4, 0, "三色灯测试结束！！");
  gr_flip();
  return judge_timed("RGB", 6);
}

extern "C" int testVIB(void) {
  check_page("- 震动", 3, "震动开始");
  if (vibOpen() < 0) KLOGE("the vib open fail !!!\n\n");
  for (int i = 0; i < 3; i++) {
    vibTurnOn(2);
    board_sleep_ms(100);
    vibTurnOff();
    if (i < 2) board_sleep_ms(100);
  }
  ui_set_color(UI_GREEN);
  int row = ui_show_text(4, 0, "震动结束");
  ui_show_text(row, 0, kTestEnded);
  gr_flip();
  return judge_timed("vibrator", 7);
}

extern "C" int testTpStart(void) {
  TouchState& t = g_tp;
  set_tp(1);
  t.done = false;
  time_t deadline = platform_time(nullptr) + kGridTimeS;
  screen_size();
  t.w = t.W / kGridCols;
  t.h = t.H / kGridRows;
  t.points = 0;
  gr_tp_flag(1);
  ui_fill_locked();
  build_grid();
  ui_set_color(UI_RED);
  for (const Rect& r : t.rects) outline(r);
  gr_flip();
  pthread_t reader;
  bool started = start_reader(grid_reader, &reader);
  ui_clear_key_queue();
  KLOGD("touch grid waits %d s for a judging key\n", kGridTimeS);
  int key = ui_wait_key(deadline);
  if (started) stop_reader(reader);
  if (!t.done) set_tp(key == kKeyPass ? 0 : 1);
  t.done = true;
  touch_result_page(tp());
  KLOGD("[%s]--test result is %d\n", __func__, tp());
  gr_tp_flag(0);
  return key;
}

extern "C" int TouchPanel_Id(void) {
  int fd = find_input_dev();
  if (fd < 0) {
    KLOGE("kestrino [%s]: open tp dev fail", __func__);
    if (!g_tp.done) set_tp(1);
    return -1;
  }
  input_absinfo ax;
  // An axis that cannot be read is no working touch panel: a failure, not
  // the pass a result of 0 would report.
  int result = dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &ax) < 0 ? 1 : (ax.maximum > 0 ? 0 : 1);
  dev_close(fd);
  if (!g_tp.done) set_tp(result);
  test_result_init();
  touch_result_page(result);
  return result;
}

extern "C" int TouchPanel_Point(uint8_t* rsp) {
  TouchState& t = g_tp;
  screen_size();
  ui_fill_screen(0, 0, 255);
  ui_show_title("- 触摸屏");
  gr_flip();
  set_tp(1);
  t.points = 0;
  pthread_t reader;
  bool started = start_reader(point_reader, &reader);
  ui_clear_key_queue();
  KLOGD("touch points waits %d ms for a judging key\n", kPointTimeMs);
  int key = -1;
  for (int waited = 0; waited < kPointTimeMs && !t.reader_done; waited += kPointPollMs) {
    key = ui_read_key();
    if (key >= 0) break;
    platform_usleep(kPointPollMs * 1000);
  }
  if (started) stop_reader(reader);
  int j = judgement_of(key);
  if (j >= 0) {
    set_tp(j);
  } else if (!t.done) {
    set_tp(t.points > 0 ? 0 : 1);
  }
  int n;
  if (t.points >= 2) {
    put_point(rsp, t.prev_x, t.prev_y);
    put_point(rsp + 4, t.cur_x, t.cur_y);
    KLOGD("X1=0x%02X%02X, Y1=0x%02X%02X\n", rsp[0], rsp[1], rsp[2], rsp[3]);
    KLOGD("X2=0x%02X%02X, Y2=0x%02X%02X\n", rsp[4], rsp[5], rsp[6], rsp[7]);
    n = 8;
  } else if (t.points == 1) {
    put_point(rsp, t.cur_x, t.cur_y);
    KLOGD("X1=0x%02X%02X, Y1=0x%02X%02X\n", rsp[0], rsp[1], rsp[2], rsp[3]);
    n = 4;
  } else {
    rsp[0] = static_cast<uint8_t>(tp());
    n = 1;
  }
  touch_result_page(tp());
  return n;
}

extern "C" int lkbv_operator_check(int which, uint8_t* rsp) {
  switch (which) {
    case 0:
      return backlight_check();
    case 1:
      rsp[0] = timed_reply(testKeyBL());
      return 1;
    case 3:
      rsp[0] = timed_reply(testVIB());
      return 1;
    case 7: {
      int key = testTpStart();
      int j = judgement_of(key);
      if (j >= 0) set_tp(j);
      rsp[0] = static_cast<uint8_t>(tp());
      KLOGD("TP test rsp[0]=%d\n\n", rsp[0]);
      return 1;
    }
    case 9:
      rsp[0] = timed_reply(testRGB());
      return 1;
    default:
      return 0;
  }
}

extern "C" int touch_panel_command(int which, uint8_t* rsp) {
  switch (which) {
    case 1: {
      int result = TouchPanel_Id();
      rsp[0] = static_cast<uint8_t>(result < 0 ? 1 : result);
      return 1;
    }
    case 2:
      return TouchPanel_Point(rsp);
    default:
      return 0;
  }
}

extern "C" int skd_testCamParal(int which, uint8_t* rsp) {
  KLOG_FN(ANDROID_LOG_DEBUG, "skd_testCamParal", 0, "[ %s ++ ]\n\n", "skd_testCamParal");
  loadlibrary_camera_so();
  if (which == 3) {
    camera_test_deinit_fn deinit = camera_deinit_entry();
    if (deinit) deinit();
    KLOGD("testCamParal close.........\n");
    inputClose();
  } else if (which == 1 || which == 0) {
    KLOGD("testCamParal test camera %d\n", which);
  }
  rsp[0] = 2;
  KLOG_FN(ANDROID_LOG_DEBUG, "skd_testCamParal", 0, "[ %s -- ]\n\n", "skd_testCamParal");
  return 1;
}

extern "C" int testLCD(const uint8_t* data, int len, uint8_t*, int) {
  KLOG_FN(ANDROID_LOG_DEBUG, __func__, 0, "[ %s ++ ]\n\n", __func__);
  int sub = len > 0 ? data[0] : 0;
  int colour = len > 1 ? data[1] : 0;
  KLOGD("data[0] = %d\n\n", sub);
  int result = 0;
  switch (sub) {
    case 0x11:
      test_result_init();
      colour_sequence();
      break;
    case 0x12:
      test_lcd_uinit();
      break;
    case kOperatorCheck:
      result = display_check();
      break;
    case 0x21:
      test_result_init();
      test_lcd_splitdisp(colour);
      break;
    default:
      result = -1;
      break;
  }
  KLOG_FN(ANDROID_LOG_DEBUG, __func__, 0, "[ %s -- ]\n\n", __func__);
  return result;
}

extern "C" int skd_test_result(const uint8_t* data, int len, uint8_t* rsp, int) {
  KLOG_FN(ANDROID_LOG_DEBUG, __func__, 0, "[ %s ++ ]\n\n", __func__);
  int id = len > 0 ? data[0] : 0;
  KLOGD("data[0] = %d\n\n", id);
  int n = 1;
  if (id == kCellFm) {
    int status = skd_result_get(kCellFm);
    if (status == 0) {
      int freq = g_fm_freq;
      uint32_t rssi = static_cast<uint32_t>(g_fm_rssi.load());
      const uint8_t out[7] = {0,
                              static_cast<uint8_t>(freq >> 8),
                              static_cast<uint8_t>(freq),
                              static_cast<uint8_t>(rssi >> 24),
                              static_cast<uint8_t>(rssi >> 16),
                              static_cast<uint8_t>(rssi >> 8),
                              static_cast<uint8_t>(rssi)};
      memcpy(rsp, out, sizeof out);
      n = 7;
    } else {
      rsp[0] = static_cast<uint8_t>(status);
    }
  } else if (const Cell* c = cell(id)) {
    rsp[0] = static_cast<uint8_t>(c->value.load());
    if (id >= 7 && id <= 9) KLOGD("case %d rsp no stick to 0x%0x !\n\n", id, rsp[0]);
  } else {
    KLOGD("data[0] = 0x%x no stick to!\n\n", id);
    // An id without a cell answers "not tested".
    rsp[0] = 2;
  }
  KLOG_FN(ANDROID_LOG_DEBUG, __func__, 0, "[ %s -- ]\n\n", __func__);
  return n;
}
