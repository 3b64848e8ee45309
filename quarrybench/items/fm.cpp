// The FM radio item: with the headset cable as antenna, a worker powers the
// radio up, seeks upward from 87.5 MHz and judges the station's signal
// strength; the operator confirms or fails.
#define LOG_TAG "FACTORY"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/audio.h"
#include "quarrybench/items/items.h"
#include "quarrybench/services/sensors.h"
#include "screen/screen.h"

namespace {

// The radio driver's requests (magic 0xF5) and their argument records.
enum : unsigned long {
  // In the Linux request encoding these codes carry a size of 4, while the tune and seek records
  // are 6 and 8 bytes. Rebuilding the codes with _IOWR from the structs would therefore change
  // their numbers.
  FM_IOCTL_POWERUP = 0xc004f500,
  FM_IOCTL_POWERDOWN = 0xc004f501,
  FM_IOCTL_TUNE = 0xc004f502,
  FM_IOCTL_SEEK = 0xc004f503,
  FM_IOCTL_GETRSSI = 0xc004f507,
};
struct fm_tune_parm {
  uint8_t err;
  uint8_t band;
  uint8_t space;
  uint8_t hilo;
  uint16_t freq;  // units of 100 kHz
};
struct fm_seek_parm {
  uint8_t err;
  uint8_t band;
  uint8_t space;
  uint8_t hilo;
  uint8_t seekdir;
  uint8_t seekth;
  uint16_t freq;  // in: where to start; out: the station found
};
// Four single bytes plus the 16-bit frequency make 6, and six plus the frequency make 8, with no
// padding. A changed field that alters either size stops the build.
static_assert(sizeof(fm_tune_parm) == 6 && sizeof(fm_seek_parm) == 8, "driver record sizes");

enum {
  FM_START_FREQ = 875,  // 87.5 MHz
  FM_BAND = 1,
  FM_SPACE = 1,
  FM_SEEK_UP = 1,
  FM_SEEK_THRESHOLD = 4,
  FM_RSSI_LIMIT = 105,  // the driver's magnitude: -105 dBm is the weakest that passes
  FM_HEADSET_POLL_MS = 200,
  FM_JACK_WAIT_MS = 500,
};
const char kIntensity[] = "Signal Intensity";

// Cleared by test_fm_start when the prompt ends. It stops the headset waits and makes a pending
// verdict be dropped.
std::atomic<int> fm_run{0};
// The headset state node while detection runs; -1 otherwise.
int fm_headset_fd = -1;
int fm_row = 2;

int show_line(int colour, const char* text) {
  // Each line moves fm_row on, so successive calls stack downwards. The caller must flip to make
  // them visible.
  ui_set_color(colour);
  fm_row = ui_show_text(fm_row, 0, text);
  LOGD("mmitest %s\n", text);
  return fm_row;
}

}  // namespace

// Shows the headset as out (1: "Headset Uninsert!", only FAIL) or in.
void fm_show_headset(int out) {
  // Uses row 2 directly and leaves fm_row alone, so the worker's first progress line can later
  // take this row.
  ui_clear_rows(2, 1);
  if (out) {
    ui_set_pass_lock(1);
    ui_set_color(CL_RED);
    ui_show_text(2, 0, "Headset Uninsert!");
    ui_show_button(nullptr, nullptr, "FAIL");
    LOGD("mmitest Headset Uninsert!\n");
  } else {
    ui_set_pass_lock(0);
    ui_show_button("PASS", nullptr, "FAIL");
  }
  gr_flip();
}

// 1 once the headset is in, 0 when detection ended without it.
int fm_check_headset(void) {
  // There are two ways to detect the headset: polling the state node or, when that can't be
  // opened, waiting for an insertion event from the configured jack input device.
  fm_headset_fd = dev_open(HEADSET_STATE_NODE, O_RDONLY);
  if (fm_headset_fd < 0) {
    const char* name = sensor_name[SENSOR_HDE];
    if (!name[0]) {
      LOGD("mmitest no headset node and no jack device configured\n");
      return 0;
    }
    int jack = get_sensor_name(name);
    if (jack < 0) {
      LOGE("mmitest input device %s not found\n", name);
      item_push_verdict(RL_FAIL, &fm_run);
      ui_set_color(CL_RED);
      ui_show_text(2, 0, HEADSET_JACK_DEVICE);
      gr_flip();
      item_sleep_ms(1000);
      ui_set_pass_lock(0);
      return 0;
    }
    ui_set_color(CL_RED);
    // This path learns of the headset only from an insertion event, so one that is already plugged
    // in has to be pulled out and put back.
    ui_show_text(2, 0, "Please Reinsert the Headset!");
    gr_flip();
    LOGD("mmitest Please Reinsert the Headset!\n");
    bool in = false;
    while (fm_run && !in) {
      pollfd p = {jack, POLLIN, 0};
      // The timeout brings the loop back to test fm_run, so a finished prompt is noticed within
      // about 500 ms even if the jack stays silent.
      if (platform_poll(&p, 1, FM_JACK_WAIT_MS) <= 0) continue;
      input_event ev;
      if (dev_read(jack, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) continue;
      in = ev.type == EV_SW && ev.code == SW_HEADPHONE_INSERT && ev.value == 1;
    }
    dev_close(jack);
    // The loop ends without a headset only when fm_run was cleared, so the prompt is over and no
    // verdict is needed.
    if (!in) return 0;
    fm_show_headset(0);
    return 1;
  }
  int state = headset_read_state(fm_headset_fd);
  bool shown = false;
  while (state == HEADSET_NONE && fm_run) {
    // The warning is drawn on the first pass only; later passes just poll the node.
    if (!shown) fm_show_headset(1);
    shown = true;
    item_sleep_ms(FM_HEADSET_POLL_MS);
    state = headset_read_state(fm_headset_fd);
  }
  // Still no headset here means fm_run was cleared, as the loop has no other way out in that
  // state.
  if (state == HEADSET_NONE) {
    dev_close(fm_headset_fd);
    fm_headset_fd = -1;
    ui_set_pass_lock(0);
    item_push_verdict(RL_FAIL, &fm_run);
    return 0;
  }
  fm_show_headset(0);
  dev_close(fm_headset_fd);
  fm_headset_fd = -1;
  return 1;
}

void* fm_start(void*) {
  if (!fm_check_headset()) {
    LOGD("mmitest headset check failed\n");
    return nullptr;
  }
  // Removes the headset message from row 2, where fm_row still points, so the progress lines start
  // there.
  ui_clear_rows(2, 1);
  show_line(CL_GREEN, "Headset Inserted!");
  show_line(CL_GREEN, "FM Scaning...");
  gr_flip();

  int fd = dev_open("/dev/fm", O_RDWR);
  if (fd < 0) {
    LOGE("mmitest open /dev/fm failed\n");
    return nullptr;
  }
  // Only the frequency changes later: the record that powers the radio up at 87.5 MHz is reused to
  // tune to the station found.
  fm_tune_parm tune = {0, FM_BAND, FM_SPACE, 0, FM_START_FREQ};
  if (dev_ioctl(fd, FM_IOCTL_POWERUP, &tune) < 0) {
    LOGE("mmitest fm power up failed\n");
    dev_close(fd);
    return nullptr;
  }
  fm_seek_parm seek = {0, FM_BAND, FM_SPACE, 0, FM_SEEK_UP, FM_SEEK_THRESHOLD, FM_START_FREQ};
  if (dev_ioctl(fd, FM_IOCTL_SEEK, &seek) < 0) {
    LOGE("mmitest fm seek failed\n");
    // The radio is powered only within one run, a failed seek included.
    int32_t off = 0;
    if (dev_ioctl(fd, FM_IOCTL_POWERDOWN, &off) < 0) LOGE("mmitest fm power down failed\n");
    dev_close(fd);
    show_line(CL_RED, "Seeking Timeout!");
    show_line(CL_RED, "FM Testing Failed!");
    gr_flip();
    item_sleep_ms(1000);
    item_push_verdict(RL_FAIL, &fm_run);
    return nullptr;
  }
  const int freq = seek.freq;
  // Tuning to the station the seek wrote back comes before the strength reading, so that the
  // reading belongs to that station. A failed tune is only logged.
  tune.freq = seek.freq;
  if (dev_ioctl(fd, FM_IOCTL_TUNE, &tune) < 0) LOGE("mmitest fm tune %d failed\n", freq);
  int32_t rssi = 0;
  if (dev_ioctl(fd, FM_IOCTL_GETRSSI, &rssi) < 0) {
    LOGE("mmitest fm rssi read failed\n");
    // 0 lies outside the passing range, so a failed reading leads to the failure verdict below.
    rssi = 0;
  }
  int32_t off = 0;
  if (dev_ioctl(fd, FM_IOCTL_POWERDOWN, &off) < 0) LOGE("mmitest fm power down failed\n");
  if (dev_close(fd) < 0) {
    LOGE("mmitest close /dev/fm failed\n");
    return nullptr;
  }

  char line[64];
  // Frequencies are in units of 100 kHz: 987 gives 98 and 7 and shows as 98.7MHz.
  text_format(line, sizeof line, "%s:%d.%dMHz", "Searching Freq", freq / 10, freq % 10);
  show_line(CL_GREEN, line);
  text_format(line, sizeof line, "%s:%d(dBm)", kIntensity, -rssi);
  show_line(CL_GREEN, line);
  // rssi is a magnitude, so smaller is stronger: 90 shows as -90 and passes, 105 just passes, 106
  // fails. Zero and negative readings fail too.
  const bool pass = rssi >= 1 && rssi <= FM_RSSI_LIMIT;
  if (pass) {
    text_format(line, sizeof line, "%s>=-105(dBm)", kIntensity);
    show_line(CL_GREEN, line);
    show_line(CL_GREEN, "FM Testing Success!");
  } else {
    text_format(line, sizeof line, "%s<-105(dBm)", kIntensity);
    show_line(CL_RED, line);
    show_line(CL_RED, "FM Testing Failed!");
  }
  // On the screen before the verdict ends the prompt.
  gr_flip();
  // Waits until the prompt is up, then answers it; if the operator has already pressed a button,
  // the verdict is dropped.
  item_push_verdict(pass ? RL_PASS : RL_FAIL, &fm_run);
  item_sleep_ms(1000);
  return nullptr;
}

extern "C" int test_fm_start(void) {
  fm_row = 2;
  item_show_title(TITLE_FM);
  fm_run = 1;
  // Locked before the worker starts, which clears it once the headset is in.
  ui_set_pass_lock(1);
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, fm_start, nullptr) == 0;
  if (!started) LOGE("mmitest fm thread start failed\n");
  item_sleep_ms(500);
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  // Cleared before the join, because a worker waiting for a headset leaves its loop only on this
  // flag.
  fm_run = 0;
  if (started) pthread_join(worker, nullptr);
  // Unlocked after the join, when the worker can no longer set the lock again, so the lock does
  // not carry over into the next item.
  ui_set_pass_lock(0);
  save_result(ITEM_FM, (char)ret);
  item_sleep_ms(500);
  return ret;
}
