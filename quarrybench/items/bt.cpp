// The Bluetooth item and its pretest: discovery must find another device.
#define LOG_TAG "FACTORY"

#include "quarrybench/services/bt.h"

#include "common/text.h"
#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

namespace {

// Turns the number of discovered Bluetooth devices into a verdict saved under ITEM_BLUETOOTH. The
// item starts a scan, collects its result, lists the devices and then clears them; the pretest
// starts no scan and judges the count it finds. While a background scan runs, the item records
// RL_NA but the pretest records RL_FAIL.
enum { SHOWN_DEVICES = 5, FIRST_DEVICE_ROW = 4 };

// Shows the devices found and the verdict; 0 when there is one, else -1.
int eng_bt_display(void) {
  const int n = eng_bt_device_count();
  int row = FIRST_DEVICE_ROW;
  for (int i = 0; i < n && i < SHOWN_DEVICES; i++) {
    bt_device d;
    // An entry that cannot be read ends the list early, but the verdict still follows the count n.
    if (eng_bt_device(i, &d) != 0) break;
    ui_set_color(CL_GREEN);
    row = ui_show_text(row, 0, d.addr_text);
    ui_set_color(CL_WHITE);
    row = ui_show_text(row, 0, d.name);
  }
  // With 7 devices, five are listed and this one line stands for the other two.
  if (n > SHOWN_DEVICES) {
    ui_set_color(CL_WHITE);
    row = ui_show_text(row, 0, "... ...");
  }
  item_show_verdict(row, n > 0 ? RL_PASS : RL_FAIL);
  return n > 0 ? 0 : -1;
}

}  // namespace

extern "C" int test_bt_start(void) {
  item_show_title(TITLE_BLUETOOTH);
  int ret;
  if (eng_bt_scan_running()) {
    LOGD("bt background scan still runs: not tested\n");
    ui_set_color(CL_RED);
    ui_show_text(3, 0, "BT is Testing, Please Wait!");
    gr_flip();
    ret = RL_NA;
  } else {
    ui_set_color(CL_WHITE);
    ui_show_text(2, 0, "BT Scaning...");
    gr_flip();
    eng_bt_scan_start();
    eng_bt_get_discovery_result(1);
    ret = eng_bt_display() == 0 ? RL_PASS : RL_FAIL;
    // Clearing comes after the display, which still reads the count and the entries.
    eng_bt_clear_devices();
  }
  item_sleep_ms(1000);
  save_result(ITEM_BLUETOOTH, (char)ret);
  return ret;
}

extern "C" int test_bt_pretest(void) {
  int ret;
  if (eng_bt_scan_running()) {
    LOGD("bt background scan still runs: FAIL\n");
    ret = RL_FAIL;
  } else {
    ret = eng_bt_device_count() >= 1 ? RL_PASS : RL_FAIL;
  }
  LOGD("bt pretest: %d device(s), result %d\n", eng_bt_device_count(), ret);
  save_result(ITEM_BLUETOOTH, (char)ret);
  return ret;
}
