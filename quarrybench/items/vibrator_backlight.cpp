// The vibrator and backlight item: one 2.5 s vibration while the LCD and
// key backlights step down from their maximum, judged by the operator.
#define LOG_TAG "FACTORY"

#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

namespace {
enum { BACKLIGHT_STEPS = 5, STEP_MS = 500 };
const char kKeyMax[] = "/sys/class/leds/keyboard-backlight/max_brightness";
const char kKeyLevel[] = "/sys/class/leds/keyboard-backlight/brightness";
const char kLcdMax[] = "/sys/class/backlight/wdmk_backlight/max_brightness";
const char kLcdLevel[] = "/sys/class/backlight/wdmk_backlight/brightness";
const char kVibrator[] = "/sys/class/timed_output/vibrator/enable";
}  // namespace

extern "C" int test_vb_bl_start(void) {
  int key_max = item_read_number(kKeyMax);
  int lcd_max = item_read_number(kLcdMax);
  LOGD("mmitest lcd max = %d, key max = %d\n", lcd_max, key_max);
  item_show_title(TITLE_VIBRATOR_BACKLIGHT);
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "The Backlight is Changing!");
  row = ui_show_text(row, 0, "Start Shaking");
  gr_flip();
  item_write_node(kVibrator, "2500");  // milliseconds
  for (int i = 0; i < BACKLIGHT_STEPS; i++) {
    item_write_number(kLcdLevel, lcd_max >> i);
    item_write_number(kKeyLevel, key_max >> i);
    item_sleep_ms(STEP_MS);
  }
  ui_set_color(CL_GREEN);
  ui_show_text(row, 0, "Stop Shaking");
  gr_flip();
  item_write_number(kLcdLevel, lcd_max);
  item_write_number(kKeyLevel, 0);
  item_sleep_ms(10);
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  // The board and the whole-phone ids of this item.
  save_result(ITEM_BACKLIGHT, (char)ret);
  save_result(ITEM_VIBRATOR, (char)ret);
  item_sleep_ms(500);
  return ret;
}
