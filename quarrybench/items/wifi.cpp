// The Wi-Fi item and its pretest: the chip must see access points, on both
// bands when it supports 5 GHz.
#define LOG_TAG "FACTORY"

#include "quarrybench/services/wifi.h"

#include <stdio.h>

#include "common/text.h"
#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "quarrybench/services/modem.h"
#include "screen/screen.h"

namespace {

enum {
  SHOWN_APS = 5,
  FIRST_AP_ROW = 3,
  BAND_SPLIT_MHZ = 4000,  // above: 5 GHz
};

// The verdict's place: the middle of the page.
void show_centre_verdict(int ret) {
  int f = ui_metric.font_size > 0 ? ui_metric.font_size : 1;
  int row = max_rows / 2;
  int col = ui_metric.width / f / 2 - 5;
  if (col < 0) col = 0;
  set_render_mode(1);
  ui_set_color(ret == RL_PASS ? CL_GREEN : CL_RED);
  ui_show_text(row, col, ret == RL_PASS ? "Test Pass!" : "Test Fail!");
  set_render_mode(0);
  gr_flip();
}

// Judges the stored scan and, when it passes, shows the first access
// points above the verdict's row.
int judge_and_show(void) {
  static wifi_ap aps[WIFI_SCAN_LINES];
  const int n = wifi_ap_count();
  int high = 0, low = 0;
  for (int i = 0; i < n; i++) {
    if (wifi_parse_line(wifi_scan_line(i), &aps[i]) != 0)
      LOGD("scan line %d has no frequency\n", i);
    if (aps[i].frequency > BAND_SPLIT_MHZ) {
      high++;
    } else {
      low++;
    }
  }
  LOGD("wifi aps = %d, 5G = %d, 2.4G = %d, 5G capable = %d\n", n, high, low, wifi_5g_capable());
  if (n == 0) return RL_FAIL;
  if (wifi_5g_capable() && (high == 0 || low == 0)) {
    LOGD("wifi5G test failed\n");
    return RL_FAIL;
  }
  ui_clear_rows(2, 2);
  set_render_mode(1);
  ui_set_color(CL_YELLOW);
  ui_show_text(2, 0, "bssid  freq  signal  ssid");
  set_render_mode(0);
  gr_flip();
  const int last_row = max_rows / 2 - 1;
  int row = FIRST_AP_ROW;
  char line[WIFI_SSID_SIZE + 16];
  for (int i = 0; i < n && i < SHOWN_APS && row + 1 <= last_row; i++) {
    ui_set_color(CL_RED);
    text_format(line, sizeof line, "%s %d", aps[i].bssid, aps[i].frequency);
    row = ui_show_text(row, 0, line);
    ui_set_color(CL_BLUE);
    text_format(line, sizeof line, "%d %s", aps[i].sig_level, aps[i].ssid);
    row = ui_show_text(row, 0, line);
  }
  gr_flip();
  return RL_PASS;
}

}  // namespace

extern "C" int test_wifi_start(void) {
  item_show_title(TITLE_WIFI);
  if (wifi_scan_running()) {
    // The sequence's background scan holds the supplicant.
    LOGD("wifi background scan still runs: not tested\n");
    ui_set_color(CL_RED);
    ui_show_text(3, 0, "WIFI is Testing, Please Wait!");
    gr_flip();
    item_sleep_ms(1000);
    return RL_NA;
  }
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "WIFI Scaning...");
  gr_flip();
  int ret = RL_FAIL;
  if (eng_wifi_scan_start() == 0) {
    ret = judge_and_show();
  } else {
    LOGD("wifi scan failed\n");
  }
  show_centre_verdict(ret);
  flush_wcn_log();
  wifiClose();
  save_result(ITEM_WIFI, (char)ret);
  return ret;
}

extern "C" int test_wifi_pretest(void) {
  if (wifi_scan_running()) {
    // Closing now would pull the supplicant from under the scan.
    LOGD("wifi background scan still runs: FAIL\n");
    save_result(ITEM_WIFI, RL_FAIL);
    return RL_FAIL;
  }
  int ret = wifi_ap_count() >= 1 ? RL_PASS : RL_FAIL;
  LOGD("wifi pretest: %d access points, result %d\n", wifi_ap_count(), ret);
  flush_wcn_log();
  wifiClose();
  save_result(ITEM_WIFI, (char)ret);
  return ret;
}
