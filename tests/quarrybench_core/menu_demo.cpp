// The root menu on the device, as the runner's start-up brings it up: the
// configuration, the record files and the supported lists, then the root
// menu moved by keys. Rows are not run (their screens come with their
// items); a chosen row is logged. Ends after `argv[1]` keys (default:
// never) or when the key limit passes without a key.
#define LOG_TAG "FACTORY"

#include <stdlib.h>

#include "platform/device_root.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/results.h"
#include "quarrybench/core/ui.h"
#include "screen/screen.h"

int main(int argc, char** argv) {
  platform_start("quarrybench_menu_demo");
  long keys_left = argc > 1 ? strtol(argv[1], nullptr, 10) : -1;
  ui_init();
  parse_config();
  test_result_mkdir();
  read_bin();
  config_supported_item();
  static menu root{};
  set_menu(&root, ROOT_MENU);
  PLOG_FN(ANDROID_LOG_DEBUG, "show_root_menu", 0, "native mmi: show root menu\n");
  while (keys_left != 0) {
    draw_menu(&root);
    LOGD("menu drawn, highlight %d\n", root.highlight);
    int key = ui_wait_key();
    if (key == KEY_WAIT_TIMEOUT) break;
    LOGD("the pressed key = %d\n", key);
    int row = menu_change(&root, device_handle_key(key));
    if (row >= 0) {
      root.root_index = root.highlight;
      LOGD("row %d chosen: %s\n", row, root.items[row].title);
      ui_clear_key_queue();
    }
    if (keys_left > 0) keys_left--;
  }
  draw_menu(&root);
  LOGD("menu demo done\n");
  input_thread_stop();
  ev_exit();
  gr_exit();
  return 0;
}
