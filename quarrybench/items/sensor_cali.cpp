// The sensor calibration items: accelerometer, gyroscope, magnetometer and
// proximity (automatic and manual) through the sensor hub's calibration
// nodes, and the accelerometer one through an extension module when one
// claims "AT+SENSORCALI".
//
// The hub protocol: a command written to "calibrator_cmd" (one per open),
// then the answer read back from "calibrator_data" as a decimal number. Op 0
// starts a calibration, op 1 asks for its state (2: a result is ready), op 3
// asks for the result (0: success).
#define LOG_TAG "FACTORY"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/eng_modules.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "quarrybench/items/sensor_run.h"
#include "quarrybench/services/sensors.h"
#include "screen/screen.h"

extern "C" int SenCaliCmd(const char* cmd);

namespace {

const char kCaliCmdNode[] = "/sys/class/wdmk_sensorhub/sensor_hub/calibrator_cmd";
const char kCaliDataNode[] = "/sys/class/wdmk_sensorhub/sensor_hub/calibrator_data";
const char kProximityName[] = "Proximity Sensor";
const char kLightName[] = "Light Sensor";

// Sensor types of the hub's calibration commands.
enum { CALI_ACC = 1, CALI_MAG = 2, CALI_GYRO = 4, CALI_PROX = 8 };

enum {
  EVENTS_PER_POLL = 16,
  CALI_DATA_MAX = 128,
  SETTLE_MS = 4000,        // between the start command and the state query
  STOP_BOUND_MS = 3000,    // how long the item waits for a worker it stopped
  EXT_RESPONSE_SIZE = 64,
};

long long item_started_ms;

long elapsed_s(void) { return (long)((sensor_run_now_ms() - item_started_ms) / 1000); }

// Formats and writes one command. False when it could not be written.
bool cali_command(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool cali_command(const char* fmt, ...) {
  char cmd[32];
  va_list ap;
  va_start(ap, fmt);
  int cut = text_vformat(cmd, sizeof cmd, fmt, ap);
  va_end(ap);
  if (cut < 0) return false;
  return SenCaliCmd(cmd) == 0;
}

// Reads the hub's answer into `value`. False (logged) when the node cannot
// be opened or gives nothing.
bool cali_read_data(int* value) {
  int fd = dev_open(kCaliDataNode, O_RDONLY);
  if (fd < 0) {
    LOGE("open sensor cali data: %s faild\n", kCaliDataNode);
    return false;
  }
  char buf[CALI_DATA_MAX + 1];
  ssize_t n = dev_read(fd, buf, CALI_DATA_MAX);
  if (n <= 0) {
    LOGE("mmitest [fp:%d] read calibrator_data length error\n", fd);
    dev_close(fd);
    return false;
  }
  dev_close(fd);
  buf[n] = 0;
  *value = atoi(buf);
  LOGD("mmitest calibrator_data is %d\n", *value);
  return true;
}

// Op 1, then op 3 when the hub has a result: 1 for success, 2 otherwise.
// The manual proximity calibration sends its queries as "OP TYPE", the
// others as "OP TYPE 1". A command that could not be written fails the
// calibration, since the data node would still hold an earlier answer.
int cali_query(int type, bool manual, bool* no_result) {
  int value = -1;
  bool sent = manual ? cali_command("%d %d", 1, type) : cali_command("%d %d 1", 1, type);
  if (!sent || !cali_read_data(&value)) return 2;
  if (value != 2) {
    if (no_result) *no_result = true;
    return 2;
  }
  sent = manual ? cali_command("%d %d", 3, type) : cali_command("%d %d 1", 3, type);
  if (!sent || !cali_read_data(&value)) return 2;
  return value == 0 ? 1 : 2;
}

// The common opening: "The Info of the Sensor:" at row 2 and `name` under
// it, the service loaded once per process. The next free row; `*loaded` is
// false when the service could not be reached (shown, after the 1 s pause).
int cali_opening(const char* title, const char* name, bool* loaded) {
  item_started_ms = sensor_run_now_ms();
  item_show_title(title);
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "The Info of the Sensor:");
  row = ui_show_text(row, 0, name);
  if (senloaded < 0) {
    ui_show_text(row, 0, "Sensor is Opening, Please Wait...");
    gr_flip();
    senloaded = sensor_load();
    ui_clear_rows(row, 1);
  }
  *loaded = senloaded >= 0;
  if (!*loaded) {
    ui_set_color(CL_RED);
    row = ui_show_text(row, 0, "Open Sensor Failed!!");
    gr_flip();
    item_sleep_ms(1000);
  }
  return row;
}

void show_cali_verdict(int row, int verdict) {
  if (verdict == 1) {
    ui_set_color(CL_GREEN);
    ui_show_text(row, 0, "Sensor Cali Success!");
  } else if (verdict == 2) {
    ui_set_color(CL_RED);
    ui_show_text(row, 0, "Sensor Cali Failed!");
  } else {
    ui_set_color(CL_WHITE);
    ui_show_text(row, 0, "Sensor Cali Unfinish!");
  }
  gr_flip();
}

// Records the verdict under `id` (an unfinished one changes nothing).
void finish_cali(int id, int verdict) {
  save_result((uint8_t)id, (char)verdict);
  LOGD("mmitest cali %d verdict %d\n", id, verdict);
}

// ---- the value worker ----

// Written by the item before the worker starts; read by the worker only.
struct cali_view {
  int index;          // list index of the sensor whose values are shown
  int row;            // first value row
  bool proximity;     // one distance line instead of three values
  const char* labels[3];
  float distance;     // last shown distance; starts as far
};
cali_view view;

void draw_values(const sensors_event_t& e) {
  ui_clear_rows(view.row, 3);
  ui_set_color(CL_GREEN);
  char line[64];
  for (int i = 0; i < 3; i++) {
    text_format(line, sizeof line, "%s %5.1f", view.labels[i], e.data[i]);
    ui_show_text(view.row + i, 0, line);
  }
  gr_flip();
}

void draw_distance(void) {
  ui_clear_rows(view.row, 1);
  ui_set_color(CL_GREEN);
  ui_show_text(view.row, 0, view.distance == 0 ? "Proximity Sensor Near" : "Proximity Sensor Far");
  gr_flip();
}

void cali_value_thread(sensor_run* ctx, int slot) {
  sensors_event_t* buf = ctx->buf[slot];
  int type = view.index >= 0 && view.index < sensor_count ? sensor_list[view.index].type : -1;
  while (ctx->run) {
    int n = sensor_poll(buf, EVENTS_PER_POLL);
    if (!ctx->run) return;  // stopped while polling: only the context is ours
    if (n < 0) break;
    for (int i = 0; i < n; i++) {
      if (buf[i].type != type) continue;
      if (!view.proximity) {
        draw_values(buf[i]);
      } else if (buf[i].data[0] != view.distance) {
        view.distance = buf[i].data[0];
        draw_distance();
      }
      item_sleep_ms(2);
    }
  }
}

// ---- the automatic protocol ----

struct auto_cali {
  const char* title;
  int id;
  int type;
  const char* name;         // sensor switched on (proximity: after the light)
  const char* instruction;
  const char* labels[3];    // empty for proximity
  const char* tag;          // of the casetime line; NULL: not logged
  int pause_after_ms;
};

int run_auto_cali(const auto_cali& c) {
  bool loaded;
  int row = cali_opening(c.title, c.name, &loaded);
  int verdict = 0;
  bool proximity = c.type == CALI_PROX;
  int index = -1, light = -1;
  if (loaded) {
    ui_set_color(CL_GREEN);
    row = ui_show_text(row, 0, c.instruction);
    gr_flip();
    bool started = cali_command("%d %d 1", 0, c.type);
    if (proximity) light = sensor_enable(kLightName);
    index = sensor_enable(c.name);
    if (index < 0 || (proximity && light < 0)) {
      ui_set_color(CL_RED);
      row = ui_show_text(row, 0, "Open Sensor Failed!!");
      gr_flip();
    } else {
      view = cali_view{index, row, proximity, {c.labels[0], c.labels[1], c.labels[2]}, 1};
      if (proximity) draw_distance();
      int value_rows = proximity ? 1 : 3;
      sensor_run* ctx = sensor_run_new();
      if (ctx) sensor_run_start(ctx, 0, cali_value_thread);
      item_sleep_ms(SETTLE_MS);
      bool no_result = false;
      verdict = cali_query(c.type, false, &no_result);
      if (!started) verdict = 2;
      if (ctx) sensor_run_stop(ctx, STOP_BOUND_MS);
      row += value_rows;
      if (no_result && c.type == CALI_MAG) {
        ui_set_color(CL_RED);
        row = ui_show_text(row, 0, "Please Import Cali Data or Recali again!");
      }
    }
  }
  show_cali_verdict(row, verdict);
  item_sleep_ms(1000);
  if (index >= 0) sensor_disable(c.name);
  if (light >= 0) sensor_disable(kLightName);
  finish_cali(c.id, verdict);
  if (c.tag) LOGD("mmitest casetime %s is %ld s\n", c.tag, elapsed_s());
  if (c.pause_after_ms) item_sleep_ms(c.pause_after_ms);
  return verdict;
}

// ---- the accelerometer through an extension module ----

// Sends the calibration command to the module that claims it. 0 when it was
// delivered and the module's reply reports no error.
int do_cali_work(void) {
  char cmd[64];
  char resp[EXT_RESPONSE_SIZE];
  memset(resp, 0, sizeof resp);
  text_format(cmd, sizeof cmd, "%s%d,%d,%d", "AT+SENSORCALI=", 1, 0, 2);
  int ret = chnl_send(1, cmd, (int)strlen(cmd), resp, (int)sizeof resp);
  resp[sizeof resp - 1] = 0;
  LOGD("mmitest %s answered %d [%s]\n", cmd, ret, resp);
  if (ret == 0 && strstr(resp, "ERROR")) ret = -1;
  return ret;
}

int cali_asensor_start_extern(void) {
  item_show_title(TITLE_ACCELER_CALI);
  ui_clear_rows(2, 2);
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "The Info of the Sensor:");
  row = ui_show_text(row, 0, "Accelerometer Sensor");
  gr_flip();
  item_sleep_ms(1000);
  ui_set_color(CL_GREEN);
  row = ui_show_text(row, 0, "Put Phone on the Level, Acceler Caling...");
  gr_flip();
  item_sleep_ms(2000);
  int ret = do_cali_work();
  item_sleep_ms(2000);
  int verdict = ret == 0 ? 1 : 2;
  show_cali_verdict(row, verdict);
  item_sleep_ms(2000);
  finish_cali(ITEM_ACCELER_CALI, verdict);
  return verdict;
}

// ---- manual proximity calibration ----

int prosensor_index = -1;  // remembered while enabled

int prosensor_enable(void) {
  if (prosensor_index < 0) {
    sensor_enable(kLightName);
    prosensor_index = sensor_enable(kProximityName);
  }
  return prosensor_index;
}

void prosensor_disable(void) {
  sensor_disable(kProximityName);
  sensor_disable(kLightName);
  prosensor_index = -1;
}

int prosensor_row;

int prosensor_cali(int step) {
  bool written = cali_command("%d %d %d", 0, CALI_PROX, step);
  if (prosensor_enable() < 0) {
    ui_set_color(CL_RED);
    prosensor_row = ui_show_text(prosensor_row, 0, "Open Sensor Failed!!");
    gr_flip();
    item_sleep_ms(1000);
    return 2;
  }
  ui_set_color(CL_WHITE);
  ui_show_text(prosensor_row, 0, "Sensor on Cali, Please Wait...");
  gr_flip();
  item_sleep_ms(SETTLE_MS);
  int verdict = cali_query(CALI_PROX, true, nullptr);
  return written ? verdict : 2;
}

// One prompt: the operator places the shelter and presses Start. RL_NEXT
// when Start was pressed, otherwise what the prompt gave.
int prosensor_prompt(const char* text) {
  ui_clear_rows(prosensor_row, 1);
  ui_set_color(CL_GREEN);
  ui_show_text(prosensor_row, 0, text);
  gr_flip();
  int ret;
  do {
    ret = ui_handle_button(nullptr, "Start", nullptr);
  } while (ret == RL_PASS);
  return ret;
}

int prosensorcali_dialogue(void) {
  int ret = prosensor_prompt("Put Shelter 3cm away from the Sensor, and Press Start Button");
  if (ret != RL_NEXT) return ret;
  prosensor_row++;
  if (prosensor_cali(5) == 2) return 2;
  ret = prosensor_prompt("Put Shelter 5cm away from the Sensor, and Press Start Button");
  if (ret != RL_NEXT) return ret;
  prosensor_row++;
  return prosensor_cali(6);
}

}  // namespace

extern "C" int SenCaliCmd(const char* cmd) {
  if (!cmd) return -1;
  int fd = dev_open(kCaliCmdNode, O_WRONLY | O_NONBLOCK);
  if (fd < 0) {
    LOGE("mmitest open %s failed\n", kCaliCmdNode);
    return -1;
  }
  size_t len = strlen(cmd);
  ssize_t ret = dev_write(fd, cmd, len);
  dev_close(fd);
  LOGD("mmitest cali cmd [%s]\n", cmd);
  if (ret != (ssize_t)len) {
    LOGE("%s: cali_write_cmd ret is %d, byte is %d\n", __func__, (int)ret, (int)len);
    return -1;
  }
  return 0;
}

extern "C" int cali_asensor_start(void) {
  if (chnl_is_support("AT+SENSORCALI")) return cali_asensor_start_extern();
  return run_auto_cali({TITLE_ACCELER_CALI, ITEM_ACCELER_CALI, CALI_ACC, sensor_name[SENSOR_ACC],
                        "Put Phone on the Level, Acceler Caling...",
                        {"X-axis:", "Y-axis:", "Z-axis:"}, "asensorcali", 500});
}

extern "C" int cali_gsensor_start(void) {
  return run_auto_cali({TITLE_GYROSCOPE_CALI, ITEM_GYROSCOPE_CALI, CALI_GYRO,
                        sensor_name[SENSOR_GYROSCOPE], "Put Phone on the Level, Gyroscope Caling...",
                        {"X-axis:", "Y-axis:", "Z-axis:"}, nullptr, 0});
}

extern "C" int cali_msensor_start(void) {
  return run_auto_cali({TITLE_MAGNETIC_CALI, ITEM_MAGNETIC_CALI, CALI_MAG,
                        sensor_name[SENSOR_MAGNETIC], "Reading Magnetic Cali data...",
                        {"Azimuth:", "Pitch:", "Roll:"}, "msensorcali", 0});
}

extern "C" int cali_auto_prosensor_start(void) {
  return run_auto_cali({TITLE_PROXIMITY_AUTO_CALI, ITEM_PROXIMITY_CALI, CALI_PROX, kProximityName,
                        "Put Phone on the Level without shelter", {"", "", ""}, nullptr, 0});
}

extern "C" int cali_prosensor_start(void) {
  bool loaded;
  int row = cali_opening(TITLE_PROXIMITY_MANUAL_CALI, kProximityName, &loaded);
  int verdict = 0;
  if (loaded) {
    prosensor_row = row;
    verdict = prosensorcali_dialogue();
    row = prosensor_row + 1;
    ui_clear_rows(row, 2);
  }
  show_cali_verdict(row, verdict);
  item_sleep_ms(1000);
  if (loaded) prosensor_disable();
  finish_cali(ITEM_PROXIMITY_CALI, verdict);
  return verdict;
}
