// The audio items: the microphone-to-speaker and microphone-to-receiver
// loops, playback on the receiver, and the headset jack with its key. The
// modem routes the loops unless an extension library takes the audio
// commands; the audio service plays through its control pipe.
#define LOG_TAG "FACTORY"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/eng_modules.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/audio.h"
#include "quarrybench/items/items.h"
#include "quarrybench/services/sensors.h"
#include "screen/screen.h"

namespace {

// ------------------------------------------------------------- loops

struct loop_item {
  uint8_t id;
  const char* title;
  const char* text;
  // Run-time routing values for the modem path only; the extension path has the same numbers
  // inside its command strings.
  int out_device, in_device;  // modem devices while the loop is on
  int off_mode;               // mode of the modem's loop-off command
  // The on and off commands differ in their first number, 1 or 0. The other two repeat out_device
  // and in_device, so all of them must be changed together.
  const char* ext_on;
  const char* ext_off;
};

const loop_item kMainLoop = {ITEM_MAIN_LOOPBACK, TITLE_MAIN_LOOPBACK,
                             "Please Test the Mic&Speaker Loop...", 2, 1, 1,
                             "AT+AUDIONPILOOP=1,2,1\r", "AT+AUDIONPILOOP=0,2,1\r"};
const loop_item kAssisLoop = {ITEM_ASSIS_LOOPBACK, TITLE_ASSIS_LOOPBACK,
                              "Please Test the Mic&Receiver Loop...", 2, 2, 3,
                              "AT+AUDIONPILOOP=1,2,2\r", "AT+AUDIONPILOOP=0,2,2\r"};

// Runs one loop item from start to finish on the calling thread: switch the sound path on, let the
// operator judge, switch it off, store the result. No worker is involved, so the verdict comes
// from a key.
int run_loop(const loop_item& l) {
  // An extension that reaches the modem itself takes the loop commands.
  const bool ext = chnl_is_support(ENG_SEND_AT_DESC) != 0;
  if (ext) chnl_callback(ENG_SEND_AT_DESC);
  ui_fill_locked();
  ui_show_title(l.title);
  ui_clear_rows(2, 2);
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, l.text);
  gr_flip();
  LOGD("mmitest %s\n", l.text);
  if (ext) {
    audio_ext_send(l.ext_on);
  } else {
    // Ends a loop that may still be running, with a 5 ms pause before the new one is started and
    // routed.
    at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
    item_sleep_ms(5);
    at_cmd_audio_loop(1, 1, 8, 2, 3, 0);
    at_cmd_change_outindevice(l.out_device, l.in_device);
  }
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  // Uses the choice made at the top, so the loop is switched off over the same path that switched
  // it on, whatever the verdict was.
  if (ext) {
    audio_ext_send(l.ext_off);
  } else {
    at_cmd_audio_loop(0, l.off_mode, 8, 2, 3, 0);
  }
  save_result(l.id, (char)ret);
  return ret;
}

// ---------------------------------------------------------- receiver

const char kReceiverSample[] = "/system/media/engtest_sample.pcm";
// The sample path is written out here and again in kReceiverSample; the two workers play the same
// file only while both agree.
const char kReceiverPlay[] = "AT+AUDIOPLAY=1,1,44100,2,\"/system/media/engtest_sample.pcm\"\r";
const char kReceiverStop[] = "AT+AUDIOPLAY=0\r";

// Posted once, when the operator has judged: the worker then stops playing.
sem_t receiver_sem;

// Used when an extension supports the play command. If the command fails, the worker leaves
// without waiting; the later post then stays unused and the join returns at once.
void* receiver_thread(void*) {
  if (audio_ext_send(kReceiverPlay) < 0) return nullptr;
  sem_wait(&receiver_sem);
  audio_ext_send(kReceiverStop);
  return nullptr;
}

// The same play, wait and stop sequence through the audio service's text commands. The semaphore
// keeps the worker idle until the operator has judged.
void* receiver_thread_default(void*) {
  char cmd[256];
  text_format(cmd, sizeof cmd,
              "out_devices_test=1;test_stream_route=%d;samplerate=44100;channels=2;filepath=%s;", 1,
              kReceiverSample);
  audio_send_text(cmd);
  sem_wait(&receiver_sem);
  audio_send_text("out_devices_test=0");
  return nullptr;
}

// ----------------------------------------------------------- headset

// Run flag of the headset workers.
std::atomic<int> headset_run{0};

enum {
  // Press and release count separately, so press, release, press is enough.
  HEADSET_KEY_CHANGES = 3,  // key-state changes the jack variants want
  HEADSET_EXT_PRESSES = 2,  // key presses the extension variant wants
  HEADSET_BLOCK_ROWS = 6,   // rows 2 to 7: the headset's text block
  // Longest wait for an event before the run flag, and in the node variant the headset state, is
  // looked at again.
  HEADSET_KEY_WAIT_MS = 500,
  HEADSET_OUT_PAUSE_MS = 200,
};
const char kKeyLine[] = "Key State on Headset:";
const char kHeadsetLoopText[] = "Please Test the HD&Speaker Loop...";

// Callers pass 0 or 1 only. The row is cleared first, because the old and the new word differ in
// width.
void show_key_line(int row, int value) {
  char line[64];
  text_format(line, sizeof line, "%s%s", kKeyLine, value == 1 ? "Pressed!" : "Release!");
  ui_clear_rows(row, 1);
  ui_set_color(CL_WHITE);
  ui_show_text(row, 0, line);
  gr_flip();
  LOGD("mmitest %s\n", line);
}

// The "Headset Uninsert!" screen: only FAIL is offered.
void show_headset_out() {
  // The lock must be set before the buttons are drawn: ui_show_button erases an absent pass button
  // only while it is on.
  ui_set_pass_lock(1);
  ui_clear_rows(2, HEADSET_BLOCK_ROWS);
  ui_set_color(CL_RED);
  ui_show_text(2, 0, "Headset Uninsert!");
  ui_show_button(nullptr, nullptr, "FAIL");
  gr_flip();
  LOGD("mmitest headset out\n");
}

// One whole input event from `fd`; false for anything else.
bool read_event(int fd, input_event* ev) {
  return dev_read(fd, ev, sizeof *ev) == static_cast<ssize_t>(sizeof *ev);
}

// The headset state node with the key device found by name.
void check_headset_by_node() {
  int key_fd = get_sensor_name(HEADSET_KEY_DEVICE);
  int state_fd = dev_open(HEADSET_STATE_NODE, O_RDONLY);
  if (key_fd < 0) LOGE("mmitest no input device %s\n", HEADSET_KEY_DEVICE);
  int last_state = -1, key_value = -1, changes = 0, key_row = 5;
  // Without a key device the loop is skipped, and the worker goes straight to its clean-up without
  // pushing a verdict.
  while (key_fd >= 0 && headset_run && changes < HEADSET_KEY_CHANGES) {
    const int state = headset_read_state(state_fd);
    if (state != last_state) {
      last_state = state;
      if (state == HEADSET_NONE) {
        show_headset_out();
        at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
      } else {
        ui_set_pass_lock(0);
        ui_clear_rows(2, HEADSET_BLOCK_ROWS);
        ui_set_color(CL_WHITE);
        int row = ui_show_text(2, 0, "Headset Inserted!");
        row = ui_show_text(row, 0, state == HEADSET_NO_MIC ? "No Mic on Headset" : "Mic on Headset");
        // ui_show_text returns the next free row, so the key line follows the text even if it
        // wraps. With one row per text, rows 2 to 4 are used and key_row is 5.
        key_row = ui_show_text(row, 0, kHeadsetLoopText);
        char line[64];
        text_format(line, sizeof line, "%s%s", kKeyLine, "Release!");
        ui_show_text(key_row, 0, line);
        ui_show_button("PASS", nullptr, "FAIL");
        gr_flip();
        LOGD("mmitest headset in, state %d\n", state);
        if (state == HEADSET_NO_MIC) {
          at_cmd_audio_loop(1, 4, 8, 2, 3, 0);
          at_cmd_change_outindevice(4, 1);
        } else {
          at_cmd_audio_loop(1, 2, 8, 2, 3, 0);
          at_cmd_change_outindevice(4, 4);
        }
      }
    }
    // With no headset the key device is not read. Forgetting the last key value lets the first
    // event after an insertion count, whichever it is; changes already counted are kept.
    if (state == HEADSET_NONE) {
      key_value = -1;
      item_sleep_ms(HEADSET_OUT_PAUSE_MS);
      continue;
    }
    pollfd p = {key_fd, POLLIN, 0};
    if (platform_poll(&p, 1, HEADSET_KEY_WAIT_MS) <= 0) continue;
    input_event ev;
    if (!read_event(key_fd, &ev) || ev.type != EV_KEY) continue;
    if (ev.code != KEY_MEDIA && ev.code != KEY_VIR_NEXT_PAGE) continue;
    // Drops auto-repeat (value 2) and a value equal to the last one shown, so holding the key down
    // counts once.
    if ((ev.value != 0 && ev.value != 1) || ev.value == key_value) continue;
    key_value = ev.value;
    show_key_line(key_row, key_value);
    changes++;
  }
  // The mode is the one the loop was started with above: 4 without a microphone, otherwise 2.
  at_cmd_audio_loop(0, last_state == HEADSET_NO_MIC ? 4 : 2, 8, 2, 3, 0);
  if (key_fd >= 0) dev_close(key_fd);
  if (state_fd >= 0) dev_close(state_fd);
  // Only a finished key check passes; a worker stopped by the operator's
  // verdict leaves the key queue alone.
  if (changes >= HEADSET_KEY_CHANGES) item_push_verdict(RL_PASS, &headset_run);
}

// A configured input device by name: its descriptor; -1 when it is not
// configured (logged) or not found (verdict 2 pushed, its name shown red
// for 1 s).
int open_configured_device(int slot, const char* shown) {
  const char* name = sensor_name[slot];
  if (!name[0]) {
    LOGD("mmitest no %s configured\n", shown);
    return -1;
  }
  int fd = get_sensor_name(name);
  if (fd >= 0) return fd;
  LOGE("mmitest input device %s not found\n", name);
  item_push_verdict(RL_FAIL, &headset_run);
  ui_clear_rows(2, 1);
  ui_set_color(CL_RED);
  ui_show_text(2, 0, shown);
  gr_flip();
  // test_headset_start joins this worker before it returns, so the name stays on the screen for
  // this pause even after the verdict has ended the prompt.
  item_sleep_ms(1000);
  return -1;
}

// The headset's key device and jack device found by their configured
// names. Without either of them the headset cannot be judged: the worker
// ends at once (a missing configured device has pushed FAIL).
void check_headset_by_event() {
  int key_fd = open_configured_device(SENSOR_HDK, HEADSET_KEY_DEVICE);
  // The jack device is not looked up when the key device is missing, so a missing device is
  // reported once.
  int jack_fd = key_fd < 0 ? -1 : open_configured_device(SENSOR_HDE, HEADSET_JACK_DEVICE);
  if (key_fd < 0 || jack_fd < 0) {
    if (key_fd >= 0) dev_close(key_fd);
    return;
  }
  ui_set_color(CL_RED);
  ui_clear_rows(2, 1);
  ui_show_text(2, 0, "Please Reinsert the Headset!");
  gr_flip();
  LOGD("mmitest Please Reinsert the Headset!\n");
  enum { GROUP_NONE, GROUP_KEY, GROUP_JACK };
  // Values are gathered from key and switch events and acted on only at the EV_SYN that closes
  // them, so the jack and microphone switches of one insertion are judged together. -1 means not
  // reported since the last EV_SYN.
  int group = GROUP_NONE, key_value = -1, jack_state = -1, mic_state = -1;
  int changes = 0, key_row = 5;
  while (headset_run && changes < HEADSET_KEY_CHANGES) {
    pollfd p[2] = {{key_fd, POLLIN, 0}, {jack_fd, POLLIN, 0}};
    if (platform_poll(p, 2, HEADSET_KEY_WAIT_MS) <= 0) continue;
    input_event ev;
    // When both devices have data the key device is read first; the other is still ready at the
    // next poll.
    const int fd = (p[0].revents & POLLIN) ? key_fd : jack_fd;
    if (!read_event(fd, &ev)) continue;
    if (ev.type == EV_KEY) {
      if (ev.code == KEY_VIR_NEXT_PAGE || ev.code == KEY_VOLUMEDOWN || ev.code == KEY_VOLUMEUP ||
          ev.code == KEY_MEDIA) {
        key_value = ev.value;
        group = GROUP_KEY;
      }
    } else if (ev.type == EV_SW) {
      if (ev.code == SW_HEADPHONE_INSERT) jack_state = ev.value;
      if (ev.code == SW_MICROPHONE_INSERT) mic_state = ev.value;
      group = GROUP_JACK;
    } else if (ev.type == EV_SYN && group == GROUP_JACK) {
      ui_clear_rows(2, HEADSET_BLOCK_ROWS);
      if (jack_state == 1) {
        // Opens the pass judgement as soon as a headset is in; the key check can still end the
        // prompt by itself.
        ui_set_pass_lock(0);
        ui_show_button("PASS", nullptr, "FAIL");
        ui_set_color(CL_WHITE);
        int row = ui_show_text(2, 0, "Headset Inserted!");
        if (mic_state == 1) {
          row = ui_show_text(row, 0, "Mic on Headset");
          key_row = ui_show_text(row, 0, kHeadsetLoopText);
          char line[64];
          text_format(line, sizeof line, "%s%s", kKeyLine, "Release!");
          ui_show_text(key_row, 0, line);
        } else {
          ui_set_color(CL_RED);
          row = ui_show_text(row, 0, "No Mic on Headset");
          ui_set_color(CL_WHITE);
          key_row = ui_show_text(row, 0, kHeadsetLoopText);
        }
        gr_flip();
        LOGD("mmitest headset in, microphone %d\n", mic_state == 1);
        // Stops the old loop and pauses before starting a new one, since the headset may have been
        // inserted with a different kind of plug. The input device is 4 with a microphone and 1
        // without.
        at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
        item_sleep_ms(5);
        at_cmd_audio_loop(1, 1, 8, 2, 3, 0);
        at_cmd_change_outindevice(4, mic_state == 1 ? 4 : 1);
      } else if (jack_state != 0) {
        ui_set_color(CL_RED);
        ui_show_text(2, 0, "Please Reinsert the Headset!");
        gr_flip();
      } else {
        show_headset_out();
        at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
        item_sleep_ms(5);
      }
      // Reset after each group, so that an old jack value is not taken as part of the next report.
      jack_state = mic_state = -1;
      group = GROUP_NONE;
    } else if (ev.type == EV_SYN && group == GROUP_KEY) {
      // Each reported 0 or 1 counts, without a comparison to the value before. An auto-repeat
      // value of 2 is not counted.
      if (key_value == 0 || key_value == 1) {
        show_key_line(key_row, key_value);
        changes++;
      } else {
        gr_flip();
      }
      key_value = -1;
      group = GROUP_NONE;
    }
  }
  at_cmd_audio_loop(0, 1, 8, 2, 3, 0);
  // Both devices, not only the one that spoke last: the item may run again
  // and every run opens them anew.
  dev_close(key_fd);
  dev_close(jack_fd);
  LOGD("mmitest headset devices closed\n");
  if (changes >= HEADSET_KEY_CHANGES) item_push_verdict(RL_PASS, &headset_run);
}

// Chooses by whether the state node exists: the node reports the current state at any time, while
// the event variant sees only changes and therefore asks for the headset to be reinserted.
void* headset_check_thread_default(void*) {
  if (dev_access(HEADSET_STATE_NODE, F_OK) == 0) {
    check_headset_by_node();
  } else {
    check_headset_by_event();
  }
  return nullptr;
}

// The answer's first decimal number; -1 when it has none.
int answer_number(const char* resp) {
  const char* p = resp;
  while (*p && (*p < '0' || *p > '9')) p++;
  return *p ? atoi(p) : -1;
}

// Extension variant in two phases: ask for the headset type until one is reported, then start the
// loop and count key presses. The operator can end either phase, because both loops test the run
// flag.
void* headset_check_thread(void*) {
  int type = -1;
  while (headset_run) {
    char resp[AUDIO_EXT_ANSWER];
    // Cleared for each request, so that digits left from an earlier answer cannot be read as a new
    // one.
    memset(resp, 0, sizeof resp);
    // 15 is the length of the command with its carriage return and without the terminating zero;
    // it has to follow any change to the text.
    if (chnl_send(CHNL_AT, "AT+HEADSETTYPE\r", 15, resp, sizeof resp) < 0) {
      LOGE("mmitest headset type request failed\n");
      item_push_verdict(RL_FAIL, &headset_run);
      return nullptr;
    }
    type = answer_number(resp);
    if (type == HEADSET_WITH_MIC || type == HEADSET_NO_MIC) break;
    if (type == HEADSET_NONE) {
      ui_clear_rows(2, HEADSET_BLOCK_ROWS);
      ui_set_color(CL_RED);
      ui_show_text(2, 0, "Headset Uninsert!");
      gr_flip();
      ui_set_pass_lock(1);
    } else {
      LOGD("mmitest headset type answer [%s]\n", resp);
    }
    item_sleep_ms(10);
  }
  if (!headset_run) {
    audio_ext_send("AT+AUDIONPILOOP=0,4,4\r");
    return nullptr;
  }
  ui_clear_rows(2, HEADSET_BLOCK_ROWS);
  ui_set_color(CL_GREEN);
  int row = ui_show_text(2, 0, "Headset Inserted!");
  row = ui_show_text(row, 0, type == HEADSET_WITH_MIC ? "Mic on Headset" : "No Mic on Headset");
  ui_set_color(CL_WHITE);
  row = ui_show_text(row, 0, kHeadsetLoopText);
  gr_flip();
  chnl_callback(ENG_SEND_AT_DESC);
  audio_ext_send("AT+AUDIONPILOOP=1,4,4\r");
  item_sleep_ms(10);
  // Unlocked only now that the type is known and the loop is on. The pass button is drawn after
  // that.
  ui_set_pass_lock(0);
  ui_show_button("PASS", nullptr, "FAIL");
  gr_flip();
  LOGD("mmitest waiting for headset key presses\n");
  int presses = 0;
  while (headset_run) {
    // No key press was seen; going round again gives the run flag a chance to end the wait.
    if (!wait_headset_key()) continue;
    presses++;
    char line[64];
    text_format(line, sizeof line, "%s%d", "Key pressed times:", presses);
    ui_clear_rows(row, 1);
    ui_set_color(CL_WHITE);
    ui_show_text(row, 0, line);
    gr_flip();
    LOGD("mmitest %s\n", line);
    if (presses >= HEADSET_EXT_PRESSES) {
      ui_set_color(CL_GREEN);
      ui_show_text(row + 1, 0, "PASS");
      gr_flip();
      item_push_verdict(RL_PASS, &headset_run);
      break;
    }
  }
  audio_ext_send("AT+AUDIONPILOOP=0,4,4\r");
  return nullptr;
}

}  // namespace

extern "C" int test_mainloopback_start(void) { return run_loop(kMainLoop); }
extern "C" int test_assisloopback_start(void) { return run_loop(kAssisLoop); }

// The worker plays while this thread holds the prompt. The semaphore is made anew for each run and
// must exist before the worker starts.
extern "C" int test_receiver_start(void) {
  sem_init(&receiver_sem, 0, 0);
  item_show_title(TITLE_RECEIVER);
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "Audio is Playing on the Receiver...");
  gr_flip();
  LOGD("mmitest Audio is Playing on the Receiver...\n");
  // Both workers wait on the same semaphore, so the stop sequence below does not depend on which
  // one runs.
  void* (*worker_fn)(void*) = chnl_is_support(kReceiverPlay) ? receiver_thread : receiver_thread_default;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, worker_fn, nullptr) == 0;
  if (!started) LOGE("mmitest receiver thread start failed\n");
  item_sleep_ms(10);
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  // Must come before the join, since the worker sleeps on the semaphore until it is posted. The
  // join in turn must come before the destroy, so that the worker is done with it.
  sem_post(&receiver_sem);
  if (started) pthread_join(worker, nullptr);
  sem_destroy(&receiver_sem);
  save_result(ITEM_RECEIVER, (char)ret);
  item_sleep_ms(500);
  return ret;
}

extern "C" int test_headset_start(void) {
  item_show_title(TITLE_HEADSET);
  headset_run = 1;
  // Locked before the worker starts: a worker that finds the headset at
  // once clears it, and must not have that undone behind it.
  ui_set_pass_lock(1);
  const bool ext = chnl_is_support("AT+HEADSETTYPE\r") != 0;
  pthread_t worker;
  bool started =
      pthread_create(&worker, nullptr, ext ? headset_check_thread : headset_check_thread_default,
                     nullptr) == 0;
  if (!started) LOGE("mmitest headset thread start failed\n");
  item_sleep_ms(200);
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  // Tells the worker to stop before joining it; a worker still looking for a headset or a key
  // would otherwise keep the join waiting.
  headset_run = 0;
  if (started) pthread_join(worker, nullptr);
  save_result(ITEM_HEADSET, (char)ret);
  // The prompt has cleared the lock already, but the worker ran on until the join and may have set
  // it again on seeing the headset pulled out. Clearing it here keeps the next item unlocked.
  ui_set_pass_lock(0);
  item_sleep_ms(500);
  return ret;
}
