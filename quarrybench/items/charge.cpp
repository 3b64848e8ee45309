// The charger item: a worker waits for a USB or AC charger, then measures
// the charging current from the power-supply nodes and pushes the verdict;
// the operator can only fail. Charging is switched through the charger's
// stop node: stopped after each measurement, allowed again when the item
// returns.
#define LOG_TAG "FACTORY"

#include <fcntl.h>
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
#include "quarrybench/items/items.h"
#include "screen/screen.h"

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
  SAMPLES = 50,         // current readings per measurement ...
  SAMPLE_FIRST = 10,    // ... of which the sorted readings 10 to 39 count
  SAMPLE_COUNT = 30,
  PASS_CURRENT_MA = 200,
  FULL_BATTERY_MV = 4150,
  FGU_PASS_MA = -40,    // a fuel-gauge reading at or above this: charging
  FGU_SWING_MA = 300,   // the current swing that shows the charger switching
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
  return atoi(buf);
}

// Millivolts, so that the 4.15 V limit is compared exactly.
int battery_mv() { return read_number(kBatteryVoltage); }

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

// The integer average of the middle 30 of 50 sorted current readings.
int sample_current() {
  int v[SAMPLES];
  char buf[LONG_TEXT + 1];
  for (int i = 0; i < SAMPLES; i++) {
    charge_get_chrcur(buf, LONG_TEXT);
    v[i] = atoi(buf);
    platform_usleep(10);
  }
  std::sort(v, v + SAMPLES);
  // 30 readings of up to INT_MAX: wider than the 32-bit long of the device.
  long long sum = 0;
  for (int i = SAMPLE_FIRST; i < SAMPLE_FIRST + SAMPLE_COUNT; i++) sum += v[i];
  return (int)(sum / SAMPLE_COUNT);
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

// The external charger IC rule on the fuel gauge; the verdict.
int external_ic_verdict(int row) {
  char text[128];
  item_sleep_ms(2000);
  int i1 = battery_current();
  text_format(text, sizeof text, "%s%d %s", "Battery Charging Current:", i1, "mA");
  int next = show_line(row, CL_GREEN, text);
  if (i1 >= FGU_PASS_MA) {
    show_line(next, CL_GREEN, "Test Pass!");
    gr_flip();
    item_sleep_ms(1000);
    ui_push_result(RL_PASS);
    disable_charge();
    return RL_PASS;
  }
  gr_flip();
  disable_charge();
  item_sleep_ms(2000);
  int i2 = battery_current();
  ui_clear_rows(row, next - row);
  text_format(text, sizeof text, "%s%d %s", "Battery Charging Current:", i2, "mA");
  show_line(row, CL_GREEN, text);
  gr_flip();
  enable_charge();
  item_sleep_ms(2000);
  int i3 = battery_current();
  ui_clear_rows(row, next - row);
  text_format(text, sizeof text, "%s%d %s", "Battery Charging Current:", i3, "mA");
  show_line(row, CL_GREEN, text);
  gr_flip();
  disable_charge();
  // Differences of two int readings need more than an int.
  long long diff1 = (long long)i1 - i2, diff2 = (long long)i3 - i2;
  LOGD("mmitest cur_diff1=%lld,cur_diff2=%lld\n", diff1, diff2);
  if (i3 > FGU_PASS_MA || (diff1 > FGU_SWING_MA && diff2 > FGU_SWING_MA)) {
    show_line(next, CL_GREEN, "Test Pass!");
    gr_flip();
    item_sleep_ms(1000);
    ui_push_result(RL_PASS);
    return RL_PASS;
  }
  show_line(next, CL_RED, "Test Fail!");
  gr_flip();
  item_sleep_ms(1000);
  ui_push_result(RL_FAIL);
  return RL_FAIL;
}

void* charge_thread(void*) {
  if (!wait_for_charger()) return nullptr;
  char text[128];
  char current_text[LONG_TEXT + 1];
  while (charge_run) {
    int mv = battery_mv();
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
    bool external_ic = strstr(current_text, "ext charge ic") != nullptr;
    int current = 0;
    if (!external_ic) {
      if (strstr(current_text, "discharging")) {
        not_in_charging(row);
        continue;
      }
      current = sample_current();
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
    if (external_ic) {
      external_ic_verdict(row);
      return nullptr;
    }
    text_format(text, sizeof text, "%s%d%s", "Charging Current:", current, "mA");
    row = show_line(row, CL_WHITE, text);
    disable_charge();
    LOGD("mmitest charging current %d mA, battery %d mV\n", current, mv);
    if (current >= PASS_CURRENT_MA) {
      ui_push_result(RL_PASS);
      show_line(row, CL_GREEN, "Test Pass!");
      gr_flip();
      item_sleep_ms(1000);
      return nullptr;
    }
    if (mv >= FULL_BATTERY_MV) {
      LOGD("mmitest battery full\n");
      row = show_line(row, CL_RED, "Battery is Full!");
    }
    show_line(row, CL_RED, "Test Fail!");
    gr_flip();
    item_sleep_ms(1000);
    ui_push_result(RL_FAIL);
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
