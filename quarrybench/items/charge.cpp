// The charger item: a worker waits for a USB or AC charger, then measures
// the charging current from the power-supply nodes and pushes the verdict;
// the operator can only fail. Charging is switched through the charger's
// stop node: stopped after each measurement, allowed again when the item
// returns.
#define LOG_TAG "FACTORY"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/charge.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

int charge_node_int(const char* text) {
  // Read wide and then limited: the device's 32-bit long already stops at
  // the int limits, and a 64-bit long cut to int would wrap a reading far
  // out of range into any value, a passing one among them.
  long long v = strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int)v;
}

int charge_current_mode(const char* current_text) {
  if (strstr(current_text, "ext charge ic")) return CHARGE_MODE_EXTERNAL_IC;
  if (strstr(current_text, "discharging")) return CHARGE_MODE_DISCHARGING;
  return CHARGE_MODE_SAMPLED;
}

void charge_judge(const charge_texts* t, charge_figures* f) {
  *f = charge_figures{};
  f->mode = charge_current_mode(t->current);
  f->battery_mv = charge_node_int(t->battery_voltage);
  if (f->mode == CHARGE_MODE_SAMPLED) {
    int v[CHARGE_SAMPLES];
    for (int i = 0; i < CHARGE_SAMPLES; i++) v[i] = charge_node_int(t->samples[i]);
    std::sort(v, v + CHARGE_SAMPLES);
    // 30 readings of up to INT_MAX: wider than the 32-bit long of the device.
    long long sum = 0;
    for (int i = CHARGE_SAMPLE_FIRST; i < CHARGE_SAMPLE_FIRST + CHARGE_SAMPLE_COUNT; i++) sum += v[i];
    f->current_ma = (int)(sum / CHARGE_SAMPLE_COUNT);
    f->verdict = f->current_ma >= CHARGE_PASS_MA ? RL_PASS : RL_FAIL;
    f->battery_full = f->verdict == RL_FAIL && f->battery_mv >= CHARGE_FULL_MV;
    return;
  }
  if (f->mode != CHARGE_MODE_EXTERNAL_IC) return;
  const int n = std::min(std::max(t->fgu_count, 0), (int)CHARGE_FGU_READINGS);
  for (int i = 0; i < n; i++) f->fgu_ma[i] = charge_node_int(t->fgu[i]);
  if (n >= 1 && f->fgu_ma[0] >= CHARGE_FGU_PASS_MA) {
    f->verdict = RL_PASS;
    return;
  }
  if (n < CHARGE_FGU_READINGS) return;
  const int i1 = f->fgu_ma[0], i2 = f->fgu_ma[1], i3 = f->fgu_ma[2];
  // Differences of two int readings need more than an int.
  f->diff1 = (long long)i1 - i2;
  f->diff2 = (long long)i3 - i2;
  const bool swing = f->diff1 > CHARGE_FGU_SWING_MA && f->diff2 > CHARGE_FGU_SWING_MA;
  f->verdict = i3 > CHARGE_FGU_PASS_MA || swing ? RL_PASS : RL_FAIL;
}

float charge_get_batvol(void);
float charge_get_chrvol(void);
int charge_get_chrcur(char* buf, int size);
int charge_get_usbin(void);
int charge_get_acin(void);
int battery_current(void);
void enable_charge(void);
void disable_charge(void);

namespace {

const char kHealth[] = "/sys/class/power_supply/battery/health";
const char kUsbOnline[] = "/sys/class/power_supply/usb/online";
const char kAcOnline[] = "/sys/class/power_supply/ac/online";
const char kBatteryVoltage[] = "/sys/class/power_supply/battery/real_time_voltage";
const char kChargerVoltage[] = "/sys/class/power_supply/battery/charger_voltage";
const char kCurrent[] = "/sys/class/power_supply/battery/real_time_current";
const char kFuelGaugeCurrent[] = "/sys/class/power_supply/wdmkfgu/fgu_current";
const char kStopCharge[] = "/sys/class/power_supply/battery/stop_charge";

enum {
  NODE_TEXT = 16,       // bytes read from a number node
  LONG_TEXT = 32,       // the health and current texts
  // Pause before the next look when there is nothing to measure; the worker
  // would otherwise redraw the screen as fast as it can.
  RETRY_MS = 500,
};

std::atomic<int> charge_run{0};

// Reads up to `size` bytes of a node into `buf` (terminated). The count, or
// -1 when the node cannot be opened (then `buf` is empty).
int read_node(const char* path, char* buf, int size) {
  buf[0] = 0;
  int fd = dev_open(path, O_RDONLY);
  if (fd < 0) {
    LOGD("mmitest open %s failed\n", path);
    return -1;
  }
  ssize_t n = dev_read(fd, buf, (size_t)size);
  dev_close(fd);
  if (n < 0) n = 0;
  buf[n] = 0;
  return (int)n;
}

int read_number(const char* path) {
  char buf[NODE_TEXT + 1];
  read_node(path, buf, NODE_TEXT);
  return charge_node_int(buf);
}

void write_stop_node(const char* digit) {
  int fd = dev_open(kStopCharge, O_WRONLY);
  if (fd < 0) {
    LOGE("mmitest open %s failed!\n", kStopCharge);
    return;
  }
  // The digit and its terminating NUL, as the driver expects.
  if (dev_write(fd, digit, 2) != 2) LOGE("mmitest write %s failed!\n", kStopCharge);
  dev_close(fd);
}

bool charger_online() { return charge_get_usbin() || charge_get_acin(); }

// The current node read CHARGE_SAMPLES times, 10 microseconds apart.
void sample_current(char (*texts)[LONG_TEXT + 1]) {
  for (int i = 0; i < CHARGE_SAMPLES; i++) {
    charge_get_chrcur(texts[i], LONG_TEXT);
    platform_usleep(10);
  }
}

int show_line(int row, int colour, const char* text) {
  ui_set_color(colour);
  return ui_show_text(row, 0, text);
}

void not_in_charging(int row) {
  LOGD("mmitest not in charging\n");
  show_line(row, CL_RED, "Not in Charging!");
  gr_flip();
  item_sleep_ms(RETRY_MS);
}

// Phase 1: waits for a charger (or a battery reported good). False when the
// item was left meanwhile.
bool wait_for_charger() {
  char health[LONG_TEXT + 1];
  for (;;) {
    read_node(kHealth, health, LONG_TEXT);
    if (strncmp(health, "Good", 4) == 0 || !charge_run) break;
    if (charger_online()) {
      enable_charge();
      ui_set_pass_lock(0);
      break;
    }
    int next = show_line(2, CL_RED, "Not in Charging!");
    gr_flip();
    item_sleep_ms(100);
    ui_clear_rows(2, next - 2);
    if (!ui_pass_locked()) {
      ui_set_pass_lock(1);
      LOGD("mmitest no charger online, pass locked\n");
    }
  }
  item_sleep_ms(100);
  return charge_run != 0;
}

// The external charger IC rule on the fuel gauge; the verdict. `t` holds
// the measurement's texts so far.
int external_ic_verdict(int row, charge_texts* t) {
  char text[128];
  char fgu[CHARGE_FGU_READINGS][NODE_TEXT + 1];
  charge_figures f;
  item_sleep_ms(2000);
  read_node(kFuelGaugeCurrent, fgu[0], NODE_TEXT);
  t->fgu[0] = fgu[0];
  t->fgu_count = 1;
  charge_judge(t, &f);
  text_format(text, sizeof text, "%s%d %s", "Battery Charging Current:", f.fgu_ma[0], "mA");
  int next = show_line(row, CL_GREEN, text);
  if (f.verdict == RL_PASS) {
    show_line(next, CL_GREEN, "Test Pass!");
    gr_flip();
    item_sleep_ms(1000);
    item_push_verdict(RL_PASS, &charge_run);
    disable_charge();
    return RL_PASS;
  }
  gr_flip();
  disable_charge();
  item_sleep_ms(2000);
  read_node(kFuelGaugeCurrent, fgu[1], NODE_TEXT);
  ui_clear_rows(row, next - row);
  text_format(text, sizeof text, "%s%d %s", "Battery Charging Current:", charge_node_int(fgu[1]),
              "mA");
  show_line(row, CL_GREEN, text);
  gr_flip();
  enable_charge();
  item_sleep_ms(2000);
  read_node(kFuelGaugeCurrent, fgu[2], NODE_TEXT);
  ui_clear_rows(row, next - row);
  text_format(text, sizeof text, "%s%d %s", "Battery Charging Current:", charge_node_int(fgu[2]),
              "mA");
  show_line(row, CL_GREEN, text);
  gr_flip();
  disable_charge();
  t->fgu[1] = fgu[1];
  t->fgu[2] = fgu[2];
  t->fgu_count = 3;
  charge_judge(t, &f);
  LOGD("mmitest cur_diff1=%lld,cur_diff2=%lld\n", f.diff1, f.diff2);
  if (f.verdict == RL_PASS) {
    show_line(next, CL_GREEN, "Test Pass!");
    gr_flip();
    item_sleep_ms(1000);
    item_push_verdict(RL_PASS, &charge_run);
    return RL_PASS;
  }
  show_line(next, CL_RED, "Test Fail!");
  gr_flip();
  item_sleep_ms(1000);
  item_push_verdict(RL_FAIL, &charge_run);
  return RL_FAIL;
}

void* charge_thread(void*) {
  if (!wait_for_charger()) return nullptr;
  char text[128];
  char mv_text[NODE_TEXT + 1];
  char current_text[LONG_TEXT + 1];
  char samples[CHARGE_SAMPLES][LONG_TEXT + 1];
  while (charge_run) {
    charge_texts t = {};
    read_node(kBatteryVoltage, mv_text, NODE_TEXT);
    t.battery_voltage = mv_text;
    // Millivolts, so that the 4.15 V limit is compared exactly.
    int mv = charge_node_int(mv_text);
    ui_clear_rows(2, 5);
    text_format(text, sizeof text, "%s%.2f %s", "The Voltage of the Battery", mv * 0.001, "V");
    int row = show_line(2, CL_WHITE, text);
    bool online = charger_online();
    if (online) {
      ui_set_pass_lock(0);
      enable_charge();
    } else {
      ui_set_pass_lock(1);
    }
    charge_get_chrcur(current_text, LONG_TEXT);
    t.current = current_text;
    const int mode = charge_current_mode(current_text);
    if (mode == CHARGE_MODE_DISCHARGING) {
      not_in_charging(row);
      continue;
    }
    if (mode == CHARGE_MODE_SAMPLED) {
      sample_current(samples);
      for (int i = 0; i < CHARGE_SAMPLES; i++) t.samples[i] = samples[i];
    }
    if (!online) {
      not_in_charging(row);
      continue;
    }
    row = show_line(row, CL_GREEN, "In Charging...");
    gr_flip();
    text_format(text, sizeof text, "%s%s", "Charging Type:", charge_get_usbin() ? "USB" : "AC");
    row = show_line(row, CL_WHITE, text);
    text_format(text, sizeof text, "%s%.2f %s", "Charging Voltage:", charge_get_chrvol(), "V");
    row = show_line(row, CL_WHITE, text);
    gr_flip();
    if (mode == CHARGE_MODE_EXTERNAL_IC) {
      external_ic_verdict(row, &t);
      return nullptr;
    }
    charge_figures f;
    charge_judge(&t, &f);
    text_format(text, sizeof text, "%s%d%s", "Charging Current:", f.current_ma, "mA");
    row = show_line(row, CL_WHITE, text);
    disable_charge();
    LOGD("mmitest charging current %d mA, battery %d mV\n", f.current_ma, f.battery_mv);
    if (f.verdict == RL_PASS) {
      item_push_verdict(RL_PASS, &charge_run);
      show_line(row, CL_GREEN, "Test Pass!");
      gr_flip();
      item_sleep_ms(1000);
      return nullptr;
    }
    if (f.battery_full) {
      LOGD("mmitest battery full\n");
      row = show_line(row, CL_RED, "Battery is Full!");
    }
    show_line(row, CL_RED, "Test Fail!");
    gr_flip();
    item_sleep_ms(1000);
    item_push_verdict(RL_FAIL, &charge_run);
    return nullptr;
  }
  return nullptr;
}

}  // namespace

float charge_get_batvol(void) { return (float)(read_number(kBatteryVoltage) * 0.001); }
float charge_get_chrvol(void) { return (float)(read_number(kChargerVoltage) * 0.001); }
int charge_get_chrcur(char* buf, int size) { return read_node(kCurrent, buf, size); }
int charge_get_usbin(void) { return read_number(kUsbOnline) == 1; }
int charge_get_acin(void) { return read_number(kAcOnline) == 1; }
int battery_current(void) { return read_number(kFuelGaugeCurrent); }
void enable_charge(void) { write_stop_node("0"); }
void disable_charge(void) { write_stop_node("1"); }

extern "C" int test_charge_start(void) {
  item_show_title(TITLE_CHARGE);
  charge_run = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, charge_thread, nullptr) == 0;
  if (!started) LOGE("mmitest charge thread start failed.\n");
  item_sleep_ms(10);
  int ret = ui_handle_button(nullptr, nullptr, "FAIL");
  charge_run = 0;
  if (started) pthread_join(worker, nullptr);
  // The measurement left charging stopped; the phone leaves the item
  // charging as it came in.
  enable_charge();
  save_result(ITEM_CHARGE, (char)ret);
  ui_set_pass_lock(0);
  item_sleep_ms(500);
  return ret;
}
