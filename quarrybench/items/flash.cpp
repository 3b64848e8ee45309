// The flashlight and torch items and the rear flash worker the back camera
// item shares.
#define LOG_TAG "FACTORY"

#include "quarrybench/items/flash.h"

#include <pthread.h>

#include "common/text.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

namespace {

enum {
  FLASH0_ON = 0x10,
  FLASH1_ON = 0x20,
  FLASH0_OFF = 0x11,
  FLASH1_OFF = 0x21,
  FRONT_FLASH_ON = 0x19,
  FRONT_FLASH_OFF = 0x1a,
  TORCH_ON = 0x1b,
  TORCH_OFF = 0x1c,
};

// Flash patterns: item 8's support byte.
enum { FLASH_NONE = 0, FLASH_BLINK = 1, FLASH_STEADY = 2 };

// Code 0x1b runs "echo 0x1b > /sys/class/misc/wdmk_flash/test". The call returns once the shell
// command is done, and its status is not used.
void flash_command(int code) {
  char cmd[64];
  text_format(cmd, sizeof cmd, "echo 0x%x > /sys/class/misc/wdmk_flash/test", code);
  LOGD("mmitest %s\n", cmd);
  platform_system(cmd);
}

// Run flag of the torch worker.
std::atomic<int> thread_run{0};

void* torch_thread(void*) {
  // Without a support byte of 1 the worker ends at once and the torch stays dark, while the
  // operator's prompt still runs.
  if (test_case_support(ITEM_TORCH) != 1) return nullptr;
  // Lit for 500 ms in every 2 s; each cycle ends with the torch off.
  for (int k = 0; thread_run; k++) {
    // Even passes are dark for 1 s and odd ones lit for the first half second, so the torch first
    // lights 1 s after the start. A pass is not cut short, so the join can take about that long.
    if (k % 2) {
      flash_command(TORCH_ON);
      item_sleep_ms(500);
      flash_command(TORCH_OFF);
      item_sleep_ms(500);
    } else {
      item_sleep_ms(500);
      item_sleep_ms(500);
    }
  }
  return nullptr;
}

}  // namespace

std::atomic<int> flashthread_run{0};

void open_flash_light(int which) {
  // Any value other than 0, 1 or -1 sends no command.
  if (which == 0 || which == -1) flash_command(FLASH0_ON);
  if (which == 1 || which == -1) flash_command(FLASH1_ON);
}

void close_flash_light(int which) {
  if (which == 0 || which == -1) flash_command(FLASH0_OFF);
  if (which == 1 || which == -1) flash_command(FLASH1_OFF);
}

void open_front_flash_light(int on) {
  if (on == 1) flash_command(FRONT_FLASH_ON);
}

void close_front_flash_light(int on) {
  if (on == 1) flash_command(FRONT_FLASH_OFF);
}

void* flash_thread(void*) {
  // Read once, so the pattern holds for the whole run.
  int pattern = test_case_support(ITEM_FLASH);
  LOGD("mmitest flash pattern %d\n", pattern);
  for (int k = 0; flashthread_run; k++) {
    if (pattern == FLASH_STEADY) {
      // Nothing is switched off in this branch: flash 0 lights first, flash 1 joins it 500 ms
      // later, and later passes only repeat the commands. Both go dark after the loop.
      open_flash_light(k % 2);
      item_sleep_ms(500);
    } else if (pattern == FLASH_BLINK) {
      // The two flashes take turns, 1 s lit and 1 s dark, so each one lights for 1 s in every 4 s.
      open_flash_light(k % 2);
      item_sleep_ms(1000);
      close_flash_light(k % 2);
      item_sleep_ms(1000);
    } else {
      item_sleep_ms(100);
    }
  }
  close_flash_light(-1);
  return nullptr;
}

extern "C" int test_flashlight_start(void) {
  item_show_title(TITLE_FLASHLIGHT);
  // Set before the thread is created; otherwise the worker could find it 0 and leave at once.
  flashthread_run = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, flash_thread, nullptr) == 0;
  if (!started) LOGE("mmitest flash thread start failed.\n");
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  gr_flip();
  flashthread_run = 0;
  if (started) pthread_join(worker, nullptr);
  // Sent after the join, so the worker can't light a flash again behind it.
  close_flash_light(-1);
  gr_flip();
  save_result(ITEM_FLASHLIGHT, (char)ret);
  item_sleep_ms(500);
  return ret;
}

extern "C" int test_torch_start(void) {
  item_show_title(TITLE_TORCH);
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "The Torch is Flickering!");
  gr_flip();
  thread_run = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, torch_thread, nullptr) == 0;
  if (!started) LOGE("mmitest torch thread start failed.\n");
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  gr_flip();
  // The flag must clear before the join, or a blinking worker would not end and the join would
  // hang.
  thread_run = 0;
  if (started) pthread_join(worker, nullptr);
  gr_flip();
  save_result(ITEM_TORCH, (char)ret);
  item_sleep_ms(500);
  return ret;
}
