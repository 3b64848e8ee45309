// The display item: full-screen colour fills, judged by the operator.
#define LOG_TAG "FACTORY"

#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

namespace {
// Shows each colour of a table full screen for a fixed time, then asks the operator for a verdict
// and saves it. The fills run on the calling thread without reading a button, so the prompt comes
// after the last one.
enum { FILL_SHOW_MS = 500 };
struct fill {
  unsigned char r, g, b;
};
// White, black, red, green, blue.
const fill kFills[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
}  // namespace

extern "C" int test_lcd_start(void) {
  // Five fills of 500 ms each take about 2.5 s.
  for (const fill& f : kFills) {
    ui_fill_screen(f.r, f.g, f.b);
    gr_flip();
    item_sleep_ms(FILL_SHOW_MS);
  }
  ui_fill_locked();
  ui_show_title(TITLE_LCD);
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "Test Finish!!");
  ui_set_color(CL_GREEN);
  ui_show_text(row, 0, "White/black/red/green/blue on Screen!");
  gr_flip();
  item_sleep_ms(10);
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  save_result(ITEM_LCD, (char)ret);
  item_sleep_ms(500);
  return ret;
}
