// The voice-trigger item: loads the wake-word DSP's firmware, plays the
// trigger sample through the audio service and waits for the DSP's
// wake-up; the operator confirms or fails.
#define LOG_TAG "FACTORY"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/mixer.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/audio.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

namespace {

const char kDspNode[] = "/dev/rt5512";
const char kFirmware[] = "/system/etc/quarrybench/SMicTD1.dat";
const char kTriggerSample[] = "/system/etc/quarrybench/sleep.pcm";
const char kMicBias[] = "micbias2 power";
enum : unsigned long { DSP_STOP_RECOGNITION = 2 };
enum {
  RECOGNITION_LIMIT_S = 31,
  // A reader looks at its stop mark this often while no event comes.
  READER_SLICE_MS = 200,
  // How long a stopped recognition may take to end the reader's read.
  READER_STOP_MS = 2000,
  DSP_WAKE_UP = 1,
};

int st_fd = -1;
struct mixer* st_mixer = nullptr;
struct mixer_ctl* st_ctl = nullptr;
int st_row = 2;

// Run flag of the timer; set and cleared under st_mu so that the timer's
// wait ends as soon as the operator has judged.
std::atomic<int> st_run{0};
pthread_mutex_t st_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t st_cond = PTHREAD_COND_INITIALIZER;
// The reader: `reader_done` once it left, `reader_abandon` when the item
// gave up waiting for that and closed the device under it.
bool reader_done = false;
std::atomic<int> reader_abandon{0};

void set_run(int on) {
  pthread_mutex_lock(&st_mu);
  st_run = on;
  pthread_cond_broadcast(&st_cond);
  pthread_mutex_unlock(&st_mu);
}

int show_line(int colour, const char* text) {
  ui_set_color(colour);
  st_row = ui_show_text(st_row, 0, text);
  LOGD("mmitest %s\n", text);
  return st_row;
}

// Reads the DSP's event bytes from the descriptor it was given (the item
// may close it): each wake-up pushes PASS; any other byte (the stop
// request's answer), an error or the item's abandon mark ends it.
void* callback_thread_loop(void* arg) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  while (!reader_abandon) {
    pollfd p = {fd, POLLIN, 0};
    int r = platform_poll(&p, 1, READER_SLICE_MS);
    if (reader_abandon) break;
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    if (r < 0 || !(p.revents & POLLIN)) break;
    unsigned char event = 0;
    if (dev_read(fd, &event, 1) != 1) break;
    LOGD("mmitest dsp event %d\n", event);
    if (event != DSP_WAKE_UP) break;
    item_push_verdict(RL_PASS, &st_run);
  }
  pthread_mutex_lock(&st_mu);
  reader_done = true;
  pthread_cond_broadcast(&st_cond);
  pthread_mutex_unlock(&st_mu);
  return nullptr;
}

timespec deadline_after_ms(long ms) {
  timespec t;
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec++;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// The recognition limit: a timed wait on the run flag, so that a verdict
// ends it at once.
void* tik_tok(void*) {
  const timespec deadline = deadline_after_ms(RECOGNITION_LIMIT_S * 1000L);
  pthread_mutex_lock(&st_mu);
  int r = 0;
  while (st_run && r != ETIMEDOUT) r = platform_cond_clockwait(&st_cond, &st_mu, CLOCK_MONOTONIC, &deadline);
  const bool timed_out = st_run != 0;
  pthread_mutex_unlock(&st_mu);
  if (!timed_out) return nullptr;
  show_line(CL_RED, "Recognition Timeout!");
  gr_flip();
  item_sleep_ms(1000);
  item_push_verdict(RL_FAIL, &st_run);
  return nullptr;
}

bool load_firmware() {
  int fw = dev_open(kFirmware, O_RDONLY);
  if (fw < 0) {
    LOGE("mmitest open %s failed\n", kFirmware);
    return false;
  }
  off_t size = dev_lseek(fw, 0, SEEK_END);
  if (size <= 0 || dev_lseek(fw, 0, SEEK_SET) != 0) {
    LOGE("mmitest size of %s unknown\n", kFirmware);
    dev_close(fw);
    return false;
  }
  unsigned char* image = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
  if (!image) {
    LOGE("mmitest no memory for %ld firmware bytes\n", static_cast<long>(size));
    dev_close(fw);
    return false;
  }
  off_t got = 0;
  while (got < size) {
    ssize_t n = dev_read(fw, image + got, static_cast<size_t>(size - got));
    if (n <= 0) break;
    got += n;
  }
  dev_close(fw);
  if (got != size) {
    LOGE("mmitest read %ld of %ld firmware bytes\n", static_cast<long>(got), static_cast<long>(size));
    free(image);
    return false;
  }
  LOGD("mmitest firmware size %ld: %02x %02x %02x %02x %02x %02x\n", static_cast<long>(size),
       image[0], size > 1 ? image[1] : 0, size > 2 ? image[2] : 0, size > 3 ? image[3] : 0,
       size > 4 ? image[4] : 0, size > 5 ? image[5] : 0);
  ssize_t written = st_fd < 0 ? -1 : dev_write(st_fd, image, static_cast<size_t>(size));
  free(image);
  if (written != size) {
    LOGE("mmitest firmware write %ld of %ld bytes\n", static_cast<long>(written), static_cast<long>(size));
    return false;
  }
  return true;
}

void write_command(const char* cmd) {
  if (st_fd < 0 || dev_write(st_fd, cmd, 1) != 1) LOGE("write dsp  error! %d IN\n", __LINE__);
}

}  // namespace

// Starts recognition: the microphone bias on, the DSP started, the reader
// on its events.
int soundtrigger_test_start_recognition(pthread_t* reader) {
  if (st_ctl && mixer_ctl_set_value(st_ctl, 0, 1) != 0) LOGE("mmitest %s on failed\n", kMicBias);
  write_command("1");
  reader_done = false;
  reader_abandon = 0;
  if (pthread_create(reader, nullptr, callback_thread_loop,
                     reinterpret_cast<void*>(static_cast<intptr_t>(st_fd))) != 0) {
    LOGE("mmitest reader start failed\n");
    return -1;
  }
  return 0;
}

extern "C" int test_soundtrigger_start(void) {
  st_row = 2;
  item_show_title(TITLE_SOUNDTRIGGER);
  show_line(CL_WHITE, "Soundtrigger being Initializing...");
  gr_flip();

  st_fd = dev_open(kDspNode, O_RDWR);
  if (st_fd < 0) LOGE("can't open dev! %d IN\n", __LINE__);
  st_mixer = mixer_open(0);
  if (!st_mixer) LOGE("can't open mixer! %d IN\n", __LINE__);
  st_ctl = mixer_get_ctl_by_name(st_mixer, kMicBias);
  if (!st_ctl) LOGE("can't get mixer name! %d IN\n", __LINE__);
  write_command("0");

  int ret = RL_FAIL;
  if (!load_firmware()) {
    st_row--;
    ui_clear_rows(st_row, 1);
    show_line(CL_RED, "Initialization Failed! Please Try Again!");
    gr_flip();
    item_sleep_ms(1000);
  } else {
    show_line(CL_GREEN, "Initialization Complete, Press \"Start\" to Start Recognition...");
    gr_flip();
    int key;
    do {
      key = ui_handle_button(nullptr, "Start", nullptr);
    } while (key == RL_PASS);
    if (key == RL_NEXT) {
      show_line(CL_GREEN, "Recognition Starting...");
      gr_flip();
      char cmd[256];
      text_format(cmd, sizeof cmd,
                  "out_devices_test=%d;test_stream_route=0x1;samplerate=48000;channels=2;filepath=%s;",
                  1, kTriggerSample);
      audio_send_text(cmd);
      set_run(1);
      pthread_t reader, timer;
      bool reading = soundtrigger_test_start_recognition(&reader) == 0;
      bool timing = pthread_create(&timer, nullptr, tik_tok, nullptr) == 0;
      if (!timing) LOGE("mmitest timer start failed\n");
      ret = ui_handle_button("PASS", nullptr, "FAIL");
      set_run(0);
      if (st_fd >= 0 && dev_ioctl(st_fd, DSP_STOP_RECOGNITION, nullptr) < 0)
        LOGE("mmitest stop recognition failed\n");
      audio_send_text("out_devices_test=0");
      if (reading) {
        const timespec deadline = deadline_after_ms(READER_STOP_MS);
        pthread_mutex_lock(&st_mu);
        int r = 0;
        while (!reader_done && r != ETIMEDOUT)
          r = platform_cond_clockwait(&st_cond, &st_mu, CLOCK_MONOTONIC, &deadline);
        const bool stuck = !reader_done;
        pthread_mutex_unlock(&st_mu);
        if (stuck) {
          // The DSP did not answer the stop: take the device away from the
          // reader instead of waiting on it for ever.
          LOGE("mmitest reader still reading after the stop, closing %s\n", kDspNode);
          reader_abandon = 1;
          dev_close(st_fd);
          st_fd = -1;
        }
        pthread_join(reader, nullptr);
      }
      if (timing) pthread_join(timer, nullptr);
    }
  }
  item_show_verdict(st_row, ret);
  LOGD("mmitest %s\n", ret == RL_PASS ? "Test Pass!" : "Test Fail!");
  item_sleep_ms(1000);
  if (st_ctl && mixer_ctl_set_value(st_ctl, 0, 0) != 0) LOGE("mmitest %s off failed\n", kMicBias);
  if (st_fd >= 0) {
    write_command("0");
    dev_close(st_fd);
    st_fd = -1;
  }
  mixer_close(st_mixer);
  st_mixer = nullptr;
  st_ctl = nullptr;
  save_result(ITEM_SOUNDTRIGGER, (char)ret);
  item_sleep_ms(500);
  return ret;
}
