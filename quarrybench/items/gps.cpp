// The GPS item and its pretest: within 30 s the receiver must see more than
// three satellites, one of them at 35 dB-Hz or more.
#define LOG_TAG "FACTORY"

#include "quarrybench/services/gps.h"

#include <pthread.h>
#include <time.h>

#include <atomic>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

namespace {

enum {
  GPS_WINDOW_S = 30,
  GPS_MIN_SATELLITES = 4,  // more than three
  GPS_MIN_SNR = 35,        // dB-Hz
  STATE_ROW = 4,
};

enum gps_state { GPS_WAITING = 0, GPS_PASSED = 1, GPS_FAILED = 2 };

std::atomic<int> gps_run{0};
// Set before the worker starts; the worker measures its 30 s from here.
std::atomic<long> open_time{0};
// Only the number shown on the screen; the time limit is worked out from open_time, so a slow pass
// can make the two drift apart.
int countdown;

long now_seconds() {
  timespec t;
  // The monotonic clock does not jump when the wall time is set, which the GPS itself may cause.
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  return (long)t.tv_sec;
}

void gps_show_result(unsigned state) {
  static int snr[GPS_SV_SLOTS];
  int prev = 0;
  int n = gps_sv_snapshot(snr, GPS_SV_SLOTS, &prev);
  ui_set_color(CL_WHITE);
  ui_clear_rows(STATE_ROW, 2);
  char line[64];
  if (state == GPS_FAILED) {
    text_copy(line, sizeof line, "Test Fail!");
  } else if (state == GPS_PASSED) {
    text_copy(line, sizeof line, "Test Pass!");
  } else {
    text_format(line, sizeof line, "Time left: %ds", countdown);
  }
  int row = ui_show_text(STATE_ROW, 0, line);
  // The last report's lines go, however many there were, as far as the page
  // reaches.
  const int last_row = max_rows + 1;
  // One more than the satellite count for the "GPS NUM" line, then cut to the page. With max_rows
  // 20 and row 5, last_row is 21, so a count of 25 asks for 26 rows and clears 17.
  int stale = prev + 1;
  if (stale > last_row - row + 1) stale = last_row - row + 1;
  if (stale > 0) ui_clear_rows(row, stale);
  ui_set_color(CL_WHITE);
  text_format(line, sizeof line, "GPS NUM: %d", n);
  row = ui_show_text(row, 0, line);
  // Satellites that don't fit on the page are left off the screen, but the count line above still
  // includes them.
  for (int i = 0; i < n && row <= last_row; i++) {
    text_format(line, sizeof line, "GPS SNR: %d", snr[i]);
    row = ui_show_text(row, 0, line);
  }
  gr_flip();
}

bool caught_stars() {
  static int snr[GPS_SV_SLOTS];
  int n = gps_sv_snapshot(snr, GPS_SV_SLOTS, nullptr);
  // Both conditions must hold in the same snapshot: 20, 22, 35 and 18 pass, while three satellites
  // at 40 do not.
  if (n < GPS_MIN_SATELLITES) return false;
  for (int i = 0; i < n; i++)
    if (snr[i] >= GPS_MIN_SNR) return true;
  return false;
}

void* processThread_show(void*) {
  // Drops the satellite count left from before, so an earlier run can't decide this one.
  gps_reset_sv_count();
  countdown = GPS_WINDOW_S;
  while (gps_run) {
    // Tested before the time limit, so satellites that show up by the last pass still win.
    if (caught_stars()) {
      gps_show_result(GPS_PASSED);
      LOGD("mmitest GPS Test PASS Catch the Star\n");
      item_push_verdict(RL_PASS, &gps_run);
      platform_sleep(3);
      break;
    }
    // Whole seconds and a strict comparison: 30 elapsed seconds still wait, 31 fail.
    if (now_seconds() - open_time > GPS_WINDOW_S) {
      gps_show_result(GPS_FAILED);
      LOGD("mmitest GPS Test FAIL: no stars in %ds\n", (int)GPS_WINDOW_S);
      item_push_verdict(RL_FAIL, &gps_run);
      platform_sleep(1);
      break;
    }
    gps_show_result(GPS_WAITING);
    platform_sleep(1);
    countdown--;
  }
  return nullptr;
}

}  // namespace

extern "C" int test_gps_start(void) {
  item_show_title(TITLE_GPS);
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "Wait Please...");
  gr_flip();
  int ret = gpsOpen();
  if (ret < 0) {
    LOGD("gps open failed ret = %d\n", ret);
    return -1;
  }
  // Taken after gpsOpen returns, so the time spent opening does not use up the window.
  open_time = now_seconds();
  gps_run = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, processThread_show, nullptr) == 0;
  if (!started) LOGE("mmitest gps thread start failed.\n");
  item_sleep_ms(10);
  ret = ui_handle_button("PASS", nullptr, "FAIL");
  gps_run = 0;
  if (started) pthread_join(worker, nullptr);
  // The receiver is closed only after the join, since the worker takes satellite snapshots until
  // it ends. That join can last through the worker's 3 s sleep after a pass.
  gpsClose();
  save_result(ITEM_GPS, (char)ret);
  item_sleep_ms(500);
  return ret;
}

extern "C" int test_gps_pretest(void) {
  // Judges only the value the service already holds, without a prompt or the 30 s window, and
  // saves under the same item as the full test.
  int value = gps_pretest_value();
  LOGD("pretest:sPreTest = %d\n", value);
  int ret = value > 0 ? RL_PASS : RL_FAIL;
  save_result(ITEM_GPS, (char)ret);
  return ret;
}
