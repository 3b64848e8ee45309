// quarrybench with the radio items and a stand-in touch panel item (id 1)
// that offers a middle button, so that a sequence can be stopped while its
// background scans still run.
//
// The radio items are pulled from the items library by the references in
// radio_stand_in_main.cpp; this unit holds the stand-in.
#define LOG_TAG "FACTORY"

#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "screen/screen.h"

extern "C" int test_tp_start(void) {
  ui_fill_locked();
  ui_show_title(TITLE_TP);
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "stand-in item");
  gr_flip();
  int ret = ui_handle_button("PASS", "Next", "FAIL");
  LOGD("stand-in item %d answered %d\n", ITEM_TP, ret);
  save_result(ITEM_TP, (char)ret);
  return ret;
}
