// The LED item: a worker blinks blue, red and green in turn until the
// operator judges.
#define LOG_TAG "FACTORY"

#include <pthread.h>

#include <atomic>

#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

namespace {
// Blinks the LEDs from a worker thread while the calling thread waits in the operator's prompt.
// The two share only led_run: the test sets it before creating the worker, clears it once the
// verdict is in, and joins the worker before saving.
enum { BLINK_MS = 500, BLINK_ROW = 6, BLINK_COLUMN = 3 };

struct led {
  const char* name;
  const char* node;
  const char* text;
  int colour;
};
const led kLeds[] = {
    {"blue", "/sys/class/leds/blue/brightness", "The Blue LED is Blinking", CL_BLUE},
    {"red", "/sys/class/leds/red/brightness", "The Red LED is Blinking", CL_RED},
    {"green", "/sys/class/leds/green/brightness", "The Green LED is Blinking", CL_GREEN},
};

// Run flag of the worker: set before it starts, cleared after the verdict.
std::atomic<int> led_run{0};

void* led_worker(void*) {
  item_sleep_ms(BLINK_MS);
  while (led_run) {
    for (const led& l : kLeds) {
      // Looked at before each LED, so a cleared flag ends the worker after the current blink at
      // the latest. That blink has already written 0 to its node, so no LED stays lit.
      if (!led_run) break;
      item_write_node(l.node, "200");
      LOGD("mmitest %s LED on\n", l.name);
      ui_set_color(l.colour);
      ui_show_text(BLINK_ROW, BLINK_COLUMN, l.text);
      gr_flip();
      item_sleep_ms(BLINK_MS);
      item_write_node(l.node, "0");
      ui_clear_rows(BLINK_ROW, 2);
    }
  }
  return nullptr;
}
}  // namespace

extern "C" int test_led_start(void) {
  item_show_title(TITLE_LED);
  ui_set_color(CL_GREEN);
  ui_show_text(2, 0, "The LED is Flickering!");
  gr_flip();
  led_run = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, led_worker, nullptr) == 0;
  if (!started) LOGE("mmitest led thread start failed.\n");
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  led_run = 0;
  // After the join nothing else draws or writes nodes. Without a started thread the handle is
  // unset and must not be joined.
  if (started) pthread_join(worker, nullptr);
  save_result(ITEM_LED, (char)ret);
  item_sleep_ms(500);
  return ret;
}
