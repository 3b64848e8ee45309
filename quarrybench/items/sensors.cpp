// The sensor items: accelerometer, gyroscope, magnetometer, pressure, and
// light and proximity, over the sensor service client. Each finds its
// sensor by the name configured for its type, switches it on, lets workers
// poll and judge, and switches it off before it returns.
#define LOG_TAG "FACTORY"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "common/text.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "quarrybench/items/sensor_run.h"
#include "quarrybench/services/sensors.h"
#include "screen/screen.h"

namespace {

enum {
  EVENTS_PER_POLL = 16,
  AXIS_LIMIT_MS = 20000,  // accelerometer and gyroscope
  // How long an item waits for workers to come back once it has stopped
  // them; one still blocked in a poll then is left behind.
  STOP_BOUND_MS = 3000,
  MAG_WATCHDOG_MS = 5000,
  MAG_PASS_ROW = 12,
  PASS_COLUMN = 6,
};

// Set when an item opens the service, so the logged case time includes loading it. elapsed_s drops
// the fraction: 2999 ms logs as 2 s.
long long item_started_ms;

// The common opening: "The Info of the Sensor:" at row 2, the service
// loaded once per process. The next free row, or -1 when the service could
// not be reached (shown, after the 1 s pause).
int open_sensor_service(void) {
  item_started_ms = sensor_run_now_ms();
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "The Info of the Sensor:");
  // A negative senloaded means not loaded yet. The value is global, so once a load succeeds later
  // items skip this step, and after a failed one the next item tries again.
  if (senloaded < 0) {
    ui_show_text(row, 0, "Sensor is Opening, Please Wait...");
    gr_flip();
    senloaded = sensor_load();
    ui_clear_rows(row, 1);
  }
  if (senloaded < 0) {
    ui_set_color(CL_RED);
    ui_show_text(row, 0, "Open Sensor Failed!!");
    gr_flip();
    item_sleep_ms(1000);
    return -1;
  }
  return row;
}

void show_open_failed(int row) {
  ui_set_color(CL_RED);
  ui_show_text(row, 0, "Open Sensor Failed!!");
  gr_flip();
}

long elapsed_s(void) { return (long)((sensor_run_now_ms() - item_started_ms) / 1000); }

int list_type(int index) {
  return index >= 0 && index < sensor_count ? sensor_list[index].type : -1;
}

// ---- accelerometer and gyroscope ----

// State of one axis item, written by its worker, read after the stop.
struct axis_state {
  int index;          // list index of the sensor
  int rows[3];        // screen rows of "X-axis:" .. "Z-axis:"
  unsigned char pass[3];
  int verdict;
  // gyroscope
  int metas;
  bool have_base;
  float base[3];
};
axis_state axis;

void axis_mark(int i) {
  axis.pass[i] = 1;
  ui_set_color(CL_GREEN);
  ui_show_text(axis.rows[i], PASS_COLUMN, "Pass!");
  gr_flip();
}

bool axes_passed(void) { return axis.pass[0] && axis.pass[1] && axis.pass[2]; }

// Accelerometer: an axis passes beyond +-8.5 (exclusive).
bool asensor_event(const sensors_event_t& e) {
  // With gravity along Z, a reading of (0.1, 0.3, 9.8) marks index 2 alone; the other axes need
  // the phone turned. Exactly 8.5 doesn't count.
  for (int i = 0; i < 3; i++)
    if (!axis.pass[i] && (e.data[i] < -8.5f || e.data[i] > 8.5f)) axis_mark(i);
  return true;
}

// Gyroscope: an axis passes at 4 or more in magnitude (truncated), after a
// flush completion, away from the first all-non-zero reading.
bool gsensor_event(const sensors_event_t& e) {
  // The reading that becomes the base can't pass an axis itself, as it equals the base in the test
  // below. With a base of (5, 1, 1), a sensor stuck at 5 doesn't pass X, while a later 6 can.
  if (!axis.have_base && e.data[0] != 0 && e.data[1] != 0 && e.data[2] != 0) {
    memcpy(axis.base, e.data, sizeof axis.base);
    axis.have_base = true;
  }
  for (int i = 0; i < 3; i++) {
    // The cast truncates toward zero: 3.9 becomes 3 and fails, -4.2 becomes -4 and passes.
    int whole = (int)e.data[i];
    if (!axis.pass[i] && abs(whole) >= 4 && axis.metas > 0 && e.data[i] != axis.base[i])
      axis_mark(i);
  }
  return true;
}

// Shared loop of both axis items. It ends when the run flag clears, a poll fails, the three axes
// have passed or the time limit is reached. The limit is tested between polls, so it can't end a
// poll that gets no events. A stop noticed right after a poll returns without writing a verdict,
// since axis may by then belong to a later item.
void axis_worker(sensor_run* ctx, int slot, bool (*on_event)(const sensors_event_t&),
                 bool count_metas) {
  sensors_event_t* buf = ctx->buf[slot];
  long long start = sensor_run_now_ms();
  int type = list_type(axis.index);
  while (ctx->run) {
    int n = sensor_poll(buf, EVENTS_PER_POLL);
    if (!ctx->run) return;  // stopped while polling: only the context is ours
    if (n < 0) break;
    for (int i = 0; i < n; i++) {
      // Counted ahead of the type filter, which would drop these events; the gyroscope test needs
      // at least one before an axis may pass.
      if (count_metas && buf[i].type == SENSOR_TYPE_META_DATA) axis.metas++;
      if (buf[i].type != type) continue;
      on_event(buf[i]);
      item_sleep_ms(2);
    }
    if (axes_passed() || sensor_run_now_ms() - start >= AXIS_LIMIT_MS) break;
  }
  // A failed poll also lands here and counts as a fail unless the three axes had already passed.
  axis.verdict = axes_passed() ? 1 : 2;
}

void asensor_thread(sensor_run* ctx, int slot) { axis_worker(ctx, slot, asensor_event, false); }
void gsensor_thread(sensor_run* ctx, int slot) { axis_worker(ctx, slot, gsensor_event, true); }

// The accelerometer and gyroscope items: self-judged within 20 s.
int axis_item(const char* title, int id, const char* name, const char* testing,
              const char* hint, const char* tag, sensor_run_fn worker) {
  item_show_title(title);
  memset(&axis, 0, sizeof axis);
  int row = open_sensor_service();
  if (row < 0) return 0;
  axis.index = sensor_enable(name);
  if (axis.index < 0) {
    show_open_failed(row);
    return 0;
  }
  ui_set_color(CL_WHITE);
  row = ui_show_text(row, 0, testing);
  row = ui_show_text(row, 0, hint);
  ui_set_color(CL_GREEN);
  const char* labels[3] = {"X-axis:", "Y-axis:", "Z-axis:"};
  for (int i = 0; i < 3; i++) {
    axis.rows[i] = row;
    row = ui_show_text(row, 0, labels[i]);
  }
  gr_flip();

  sensor_run* ctx = sensor_run_new();
  bool started = ctx && sensor_run_start(ctx, 0, worker);
  // The worker judges within its limit once events come; a sensor that
  // sends none leaves it in a poll, so the wait has a bound of its own.
  bool ended = started && sensor_run_wait(ctx, AXIS_LIMIT_MS + STOP_BOUND_MS);
  // Needed even when the worker ended or failed to start, because it drops the item's reference.
  // With a silent sensor the waits add up: 23000 ms above plus 3000 ms here, about 26 s.
  if (ctx) sensor_run_stop(ctx, STOP_BOUND_MS);
  // A worker still in its poll has written no verdict, so the axis flags decide instead: 1 if the
  // three are set, otherwise 2. Without a worker the result is 0, shown as unfinished.
  int verdict = started ? (ended ? axis.verdict : (axes_passed() ? 1 : 2)) : 0;
  if (!ended && started) LOGE("mmitest %s sent no events within the limit\n", name);

  if (verdict == 1) {
    ui_set_color(CL_GREEN);
    ui_show_text(row, 0, "Test Pass!");
  } else if (verdict == 2) {
    ui_set_color(CL_RED);
    ui_show_text(row, 0, "Test Fail!");
  } else {
    ui_set_color(CL_WHITE);
    ui_show_text(row, 0, "Test Unfinish!");
  }
  gr_flip();
  sensor_disable(name);
  save_result((uint8_t)id, (char)verdict);
  LOGD("mmitest casetime %s is %ld s\n", tag, elapsed_s());
  item_sleep_ms(500);
  return verdict;
}

// ---- pressure ----

struct pressure_state {
  int index;
  int row;
  unsigned char pass;
};
pressure_state pres;
float pressure_previous = 0;  // survives between runs

// Polls and displays pressure while the item's own thread waits in ui_handle_button. On a pass it
// pushes verdict 1 and ends; a failed poll ends it without a verdict, so the item goes on waiting.
void psensor_thread(sensor_run* ctx, int slot) {
  sensors_event_t* buf = ctx->buf[slot];
  int type = list_type(pres.index);
  while (ctx->run) {
    int n = sensor_poll(buf, EVENTS_PER_POLL);
    if (!ctx->run) return;
    if (n < 0) break;
    for (int i = 0; i < n; i++) {
      if (buf[i].type != type) continue;
      float v = buf[i].pressure;
      if (v >= 900.0f && v <= 1100.0f && v != pressure_previous) pres.pass = 1;
      pressure_previous = v;
      char line[64];
      text_format(line, sizeof line, "%s %5.1f hPa", "Pressure Sensor Value:", v);
      ui_clear_rows(pres.row, 2);
      ui_set_color(pres.pass ? CL_GREEN : CL_RED);
      ui_show_text(pres.row, 0, line);
      gr_flip();
    }
    if (pres.pass) {
      item_push_verdict(1, &ctx->run);
      ui_set_color(CL_GREEN);
      ui_show_text(pres.row + 2, 0, "Test Pass!");
      gr_flip();
      item_sleep_ms(1000);
      break;
    }
  }
}

// ---- light and proximity ----

struct light_state {
  int prox_index;
  int light_index;  // -1 without a configured light sensor
  int row;
  float distance;
  int changes;
  int lux;
  int lux_changes;
  bool light_pass;
  int flushes;
};
light_state lsen;

void lsensor_show(void) {
  ui_clear_rows(lsen.row, 2);
  ui_set_color(lsen.changes >= 2 ? CL_GREEN : CL_RED);
  int next = ui_show_text(lsen.row, 0,
                          lsen.distance != 0 ? "Proximity Sensor Far" : "Proximity Sensor Near");
  if (lsen.light_index >= 0) {
    char line[64];
    text_format(line, sizeof line, "%s %d", "Light Sensor Lux: ", lsen.lux);
    ui_set_color(lsen.light_pass ? CL_GREEN : CL_RED);
    ui_show_text(next, 0, line);
  }
  gr_flip();
}

// Judges changes rather than values: proximity passes after two changes, light after five, and
// verdict 1 is pushed when both hold. A failed poll ends the worker without a verdict.
void lsensor_thread(sensor_run* ctx, int slot) {
  sensors_event_t* buf = ctx->buf[slot];
  while (ctx->run) {
    int n = sensor_poll(buf, EVENTS_PER_POLL);
    if (!ctx->run) return;
    if (n < 0) break;
    // Without a light sensor each successful poll counts as a flush, so the gate below opens by
    // the second poll even if no flush event arrives.
    if (lsen.light_index < 0) lsen.flushes++;
    for (int i = 0; i < n; i++) {
      const sensors_event_t& e = buf[i];
      if (e.type == SENSOR_TYPE_META_DATA) {
        if (e.meta_data.what == META_DATA_FLUSH_COMPLETE) lsen.flushes++;
        continue;
      }
      // Drops readings until two flushes are counted. The counter moves in event order, so a
      // reading behind the second flush in the same batch is already used.
      if (lsen.flushes <= 1) continue;
      if (e.type == SENSOR_TYPE_PROXIMITY) {
        if (e.distance != lsen.distance) {
          lsen.distance = e.distance;
          lsen.changes++;
          lsensor_show();
        }
      } else if (e.type == SENSOR_TYPE_LIGHT && lsen.light_index >= 0) {
        int lux = (int)e.light;
        if (lux - lsen.lux != 0) {
          // Tested before the increment: the first four changes bring the count from 0 to 4, and
          // the fifth finds 4 > 3 and passes. As lux starts at 0, a first reading of 1 or more is
          // already a change.
          if (lsen.lux_changes > 3) lsen.light_pass = true;
          lsen.lux_changes++;
          lsen.lux = lux;
          lsensor_show();
        }
      }
    }
    if (lsen.light_pass && lsen.changes >= 2) {
      item_push_verdict(1, &ctx->run);
      ui_set_color(CL_GREEN);
      ui_show_text(lsen.row + 3, 0, "Test Pass!");
      gr_flip();
      item_sleep_ms(1000);
      break;
    }
  }
}

// ---- magnetometer ----

struct mag_state {
  int index;
  int row;  // first value row
  unsigned bits;
  bool pass;
  bool received;
  bool pushed;
};
mag_state mag;  // under the context's lock while the workers run

enum { MAG_SAMPLER = 0, MAG_SHOW = 1, MAG_WATCHDOG = 2 };

// Takes a base from the first matching event, then marks an axis once it has moved more than 20
// from it. Results go to mag and ctx under the lock, and a new cycle count tells Msensor_show to
// redraw.
void msensor_thread(sensor_run* ctx, int slot) {
  sensors_event_t* buf = ctx->buf[slot];
  int type = list_type(mag.index);
  bool have_base = false;
  float base[3] = {0, 0, 0};
  while (ctx->run) {
    if (!have_base) {
      // Until a matching event came, what is pending is stale: dropped.
      item_sleep_ms(1000);
      if (sensor_poll(buf, SENSOR_RUN_EVENTS) < 0 || !ctx->run) break;
    }
    int n = sensor_poll(buf, SENSOR_RUN_EVENTS);
    if (!ctx->run || n < 0) break;
    // Taken after the poll, so a silent sensor doesn't keep the display and the watchdog from the
    // lock.
    pthread_mutex_lock(&ctx->lock);
    for (int i = 0; i < n; i++) {
      ctx->latest = buf[i];
      if (buf[i].type != type) continue;
      if (!have_base) {
        memcpy(base, buf[i].data, sizeof base);
        have_base = true;
        continue;
      }
      // Bits add up across batches, so the axes needn't move together; 1, 2 and 4 make the 7
      // tested below. With a base of 30, a reading of 51 differs by 21 and sets its bit, while 50
      // doesn't.
      for (int k = 0; k < 3; k++)
        if (fabsf(buf[i].data[k] - base[k]) > 20.0f) mag.bits |= 1u << k;
    }
    if (n > 0) mag.received = true;
    if (mag.bits == 7) mag.pass = true;
    // Counts empty polls as well. The broadcast also wakes the watchdog, which goes back to
    // waiting for its deadline.
    ctx->cycles++;
    pthread_cond_broadcast(&ctx->cond);
    pthread_mutex_unlock(&ctx->lock);
  }
  sensor_run_wake(ctx);
}

// Draws the newest values and, on a pass, pushes the verdict. It compares the cycle counter
// instead of relying on the wakeup itself, so a cycle that finished while it was drawing isn't
// missed.
void Msensor_show(sensor_run* ctx, int) {
  unsigned seen = 0;
  for (;;) {
    pthread_mutex_lock(&ctx->lock);
    while (ctx->run && ctx->cycles == seen) pthread_cond_wait(&ctx->cond, &ctx->lock);
    if (!ctx->run) {
      pthread_mutex_unlock(&ctx->lock);
      return;
    }
    // Several cycles may have finished since the last drawing; one redraw covers them. Copies are
    // taken so that drawing runs without the lock and doesn't hold up the sampler.
    seen = ctx->cycles;
    sensors_event_t e = ctx->latest;
    unsigned bits = mag.bits;
    bool pass = mag.pass;
    pthread_mutex_unlock(&ctx->lock);

    const char* labels[3] = {"Azimuth:", "Pitch:", "Roll:"};
    ui_clear_rows(mag.row, 3);
    for (int k = 0; k < 3; k++) {
      char line[64];
      text_format(line, sizeof line, "%s  %5.1f", labels[k], e.data[k]);
      ui_set_color(bits & (1u << k) ? CL_GREEN : CL_WHITE);
      ui_show_text(mag.row + k, 0, line);
    }
    gr_flip();
    if (pass) {
      ui_set_color(CL_GREEN);
      ui_show_text(MAG_PASS_ROW, 0, "Test Pass!");
      gr_flip();
      item_sleep_ms(1000);
      item_push_verdict(1, &ctx->run);
      return;
    }
  }
}

// The watchdog: a timed wait, not a signal handler (a verdict push takes
// the key queue's lock). After 5 s without any event it fails the item.
void sigalrm_func(sensor_run* ctx, int) {
  long long deadline = sensor_run_now_ms() + MAG_WATCHDOG_MS;
  pthread_mutex_lock(&ctx->lock);
  while (ctx->run && sensor_run_now_ms() < deadline) sensor_run_wait_locked(ctx, deadline);
  // Reached at the deadline or after a stop, and a cleared run flag rules out firing. Events don't
  // shorten the wait, and the sampler's opening 1 s sleep falls within these 5 s.
  bool fire = ctx->run && !mag.pass && !mag.received;
  pthread_mutex_unlock(&ctx->lock);
  if (!fire) return;
  LOGE("mmitest no magnetic data within %d ms\n", MAG_WATCHDOG_MS);
  item_push_verdict(2, &ctx->run);
}

}  // namespace

extern "C" int test_asensor_start(void) {
  return axis_item(TITLE_ACCELEROMETER, ITEM_ACCELEROMETER, sensor_name[SENSOR_ACC],
                   "Accelerometer Sensor Testing...", "Please Put the Phone in X/Y/Z!", "asensor",
                   asensor_thread);
}

extern "C" int test_gsensor_start(void) {
  return axis_item(TITLE_GYROSCOPE, ITEM_GYROSCOPE, sensor_name[SENSOR_GYROSCOPE],
                   "Gyroscope Sensor Testing...", "Please Shaking the Phone!", "gsensor",
                   gsensor_thread);
}

extern "C" int test_psensor_start(void) {
  item_show_title(TITLE_PRESSURE);
  pres.pass = 0;
  int row = open_sensor_service();
  if (row < 0) return 0;
  const char* name = sensor_name[SENSOR_PRESSURE];
  pres.index = sensor_enable(name);
  if (pres.index < 0) {
    show_open_failed(row);
    return 0;
  }
  ui_set_color(CL_WHITE);
  pres.row = ui_show_text(row, 0, "Pressure Sensor Testing...");
  gr_flip();
  sensor_run* ctx = sensor_run_new();
  if (ctx) sensor_run_start(ctx, 0, psensor_thread);
  int ret = ui_handle_button(nullptr, nullptr, nullptr);
  // Comes before the sensor is switched off, so that a worker still polling finds the run flag
  // cleared once its poll returns.
  if (ctx) sensor_run_stop(ctx, STOP_BOUND_MS);
  sensor_disable(name);
  save_result(ITEM_PRESSURE, (char)ret);
  LOGD("mmitest casetime psensor is %ld s\n", elapsed_s());
  item_sleep_ms(500);
  return ret;
}

extern "C" int test_lsensor_start(void) {
  item_show_title(TITLE_LIGHT_PROXIMITY);
  memset(&lsen, 0, sizeof lsen);
  lsen.distance = 1;  // far
  int row = open_sensor_service();
  if (row < 0) return 0;
  const char* prox = sensor_name[SENSOR_PXY];
  const char* light = sensor_name[SENSOR_LUX];
  lsen.prox_index = sensor_enable(prox);
  lsen.light_index = *light ? sensor_enable(light) : -1;
  if (lsen.prox_index < 0 || (*light && lsen.light_index < 0)) {
    show_open_failed(row);
    // One of the two may have been enabled before the other failed; that one is switched off
    // again.
    if (lsen.prox_index >= 0) sensor_disable(prox);
    if (*light && lsen.light_index >= 0) sensor_disable(light);
    return 0;
  }
  // Grants the light half up front, so the proximity changes alone decide.
  if (!*light) lsen.light_pass = true;
  ui_set_color(CL_WHITE);
  lsen.row = ui_show_text(row, 0, "Light Distance Sensor Testing...");
  lsensor_show();
  sensor_run* ctx = sensor_run_new();
  if (ctx) sensor_run_start(ctx, 0, lsensor_thread);
  int ret = ui_handle_button(nullptr, nullptr, nullptr);
  if (ctx) sensor_run_stop(ctx, STOP_BOUND_MS);
  sensor_disable(prox);
  if (*light) sensor_disable(light);
  save_result(ITEM_LIGHT_PROXIMITY, (char)ret);
  LOGD("mmitest casetime lsensor is %ld s\n", elapsed_s());
  item_sleep_ms(500);
  return ret;
}

extern "C" int test_msensor_start(void) {
  item_show_title(TITLE_MAGNETIC);
  memset(&mag, 0, sizeof mag);
  int row = open_sensor_service();
  if (row < 0) return 0;
  const char* name = sensor_name[SENSOR_MAGNETIC];
  ui_set_color(CL_WHITE);
  row = ui_show_text(row, 0, name);
  mag.index = sensor_enable(name);
  if (mag.index < 0) {
    show_open_failed(row);
    return 0;
  }
  row = ui_show_text(row, 0, "Magnetic Sensor Testing...");
  mag.row = ui_show_text(row, 0, "Please Shaking the Phone!");
  gr_flip();
  sensor_run* ctx = sensor_run_new();
  if (ctx) {
    // Separate threads let the watchdog push a fail while the sampler is still blocked in a silent
    // poll, and keep the drawing from delaying the sampling.
    sensor_run_start(ctx, MAG_SAMPLER, msensor_thread);
    sensor_run_start(ctx, MAG_SHOW, Msensor_show);
    sensor_run_start(ctx, MAG_WATCHDOG, sigalrm_func);
  }
  int ret = ui_handle_button(nullptr, nullptr, nullptr);
  if (ctx) sensor_run_stop(ctx, STOP_BOUND_MS);
  sensor_disable(name);
  save_result(ITEM_MAGNETIC, (char)ret);
  LOGD("mmitest casetime msensor is %ld s\n", elapsed_s());
  item_sleep_ms(500);
  return ret;
}
