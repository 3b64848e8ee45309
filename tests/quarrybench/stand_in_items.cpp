// quarrybench with stand-in items for the sequence scenarios: ids 0, 1 and
// 2 each show "PASS", "Next" and "FAIL" and record what the operator chose,
// so a sequence can be stopped by the middle button or volume-up.
#define LOG_TAG "FACTORY"

#include "platform/device_root.h"
#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/runner.h"
#include "screen/screen.h"

namespace {
int stand_in(uint8_t id, const char* title) {
  ui_fill_locked();
  ui_show_title(title);
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "stand-in item");
  gr_flip();
  int ret = ui_handle_button("PASS", "Next", "FAIL");
  LOGD("stand-in item %d answered %d\n", id, ret);
  save_result(id, (char)ret);
  return ret;
}
}  // namespace

extern "C" {
int test_lcd_start(void) { return stand_in(ITEM_LCD, TITLE_LCD); }
int test_tp_start(void) { return stand_in(ITEM_TP, TITLE_TP); }
int test_multi_touch_start(void) { return stand_in(ITEM_MULTI_TP, TITLE_MULTI_TP); }
}

int main() {
  platform_start("quarrybench");
  quarrybench_run();
}
