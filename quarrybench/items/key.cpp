// The key item: every key of the configuration's key table pressed, with
// 20 s at most between two keys.
#define LOG_TAG "FACTORY"

#include <string.h>

#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

namespace {
// Redraws the whole key list on each pass, green for pressed and red for missing, then decides
// whether to stop before it waits for another key. The press flags collected at the end of one
// pass drive the next pass's drawing and count, so the last key turns green before the pass
// verdict shows.
enum { FIRST_KEY_ROW = 4 };
}

extern "C" int test_key_start(void) {
  item_show_title(TITLE_KEY);
  ui_set_color(CL_GREEN);
  ui_show_text(2, 0, "Please Press the Keys!");
  int count = key_count < KEY_INFO_MAX ? key_count : KEY_INFO_MAX;
  static bool pressed[KEY_INFO_MAX];
  // The array is static and keeps the previous run's presses, so each run clears it.
  memset(pressed, 0, sizeof pressed);
  int key = 0;
  int row = FIRST_KEY_ROW;
  int ret = RL_FAIL;
  for (;;) {
    ui_clear_rows(FIRST_KEY_ROW, count);
    row = FIRST_KEY_ROW;
    int left = 0;
    for (int i = 0; i < count; i++) {
      ui_set_color(pressed[i] ? CL_GREEN : CL_RED);
      const char* name = key_info[i].show_name[0] ? key_info[i].show_name : key_info[i].key_name;
      row = ui_show_text(row, 0, name);
      if (!pressed[i]) left++;
    }
    gr_flip();
    // An empty table leaves nothing to press and passes on the first pass.
    if (left == 0) {
      ret = RL_PASS;
      break;
    }
    if (key == KEY_WAIT_TIMEOUT) {
      LOGD("mmitest no key within the limit\n");
      break;
    }
    LOGD("mmitest waite key\n");
    key = ui_wait_key();
    LOGD("mmitest key=%d\n", key);
    // The search runs on after a match, so rows sharing one key code are all marked by a single
    // press.
    for (int i = 0; i < count; i++)
      if (key_info[i].key == key) pressed[i] = true;
  }
  item_show_verdict(row + 2, ret);
  item_sleep_ms(1000);
  save_result(ITEM_KEY, (char)ret);
  item_sleep_ms(500);
  return ret;
}
