// Wi-Fi over the shared supplicant client: the driver module, the scan and
// its stored result lines, and the access-point table parsed from them.
// The lines and the table survive a close; a new scan replaces the lines.
#define LOG_TAG "Kestrno"
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/text.h"
#include "kestrino/klog.h"
#include "kestrino/radio.h"
#include "platform/clock.h"
#include "platform/shell.h"
#include "quarrybench/services/wifi.h"

namespace {

const char kCmdRemoveAll[] = "IFNAME=wlan0 REMOVE_NETWORK all";
const char kCmdScan[] = "IFNAME=wlan0 SCAN";
const char kCmdScanResults[] = "IFNAME=wlan0 SCAN_RESULTS";
constexpr unsigned kOpenSettleS = 2;
constexpr unsigned kScanSettleS = 3;
constexpr int kAddrParts = 6;

// Lines of the last result reply, its header counted.
int g_line_count = 0;
char g_lines[WIFI_STORED_LINES][WIFI_STORED_LINE_SIZE];
kwifi_ap g_aps[WIFI_AP_MAX];

void logged_command(const char* cmd) {
  char reply[WIFI_REPLY_SIZE];
  size_t len = sizeof reply;
  int ret = wifi_command(cmd, reply, &len);
  if (ret != 0) {
    KLOGE("wifi_command failed ret= %d\n", ret);
    return;
  }
  KLOGD("%s: %s\n", cmd, reply);
}

// Splits the reply at '\n': every line counts, the header (line 0) is not
// stored, lines 1..14 go to their slots cut to 199 characters. A final
// newline ends the last line; nothing after it is a line.
void store_lines(const char* reply) {
  memset(g_lines, 0, sizeof g_lines);
  const char* p = reply;
  while (*p) {
    const char* nl = strchr(p, '\n');
    size_t len = nl ? static_cast<size_t>(nl - p) : strlen(p);
    if (g_line_count >= 1 && g_line_count <= WIFI_STORED_LINES &&
        text_copy_n(g_lines[g_line_count - 1], WIFI_STORED_LINE_SIZE, p, len) < 0)
      KLOGD("scan line %d cut to %d bytes\n", g_line_count, WIFI_STORED_LINE_SIZE - 1);
    g_line_count++;
    if (!nl) break;
    p = nl + 1;
  }
}

// "bssid\tfrequency\tsignal\tflags\tname" into `ap`, read by the
// supplicant client's own line reader; fields the line lacks stay empty or
// zero. The address gives at most 6 bytes, each part read as hexadecimal.
void parse_line(const char* line, kwifi_ap* ap) {
  memset(ap, 0, sizeof *ap);
  wifi_ap fields;
  wifi_parse_line(line, &fields);
  text_copy(ap->addr_text, sizeof ap->addr_text, fields.bssid);
  text_copy(ap->name, sizeof ap->name, fields.ssid);
  ap->frequency = fields.frequency;
  ap->sig_level = fields.sig_level;
  const char* part = ap->addr_text;
  for (int i = 0; i < kAddrParts && *part; i++) {
    ap->addr[i] = static_cast<uint8_t>(strtoul(part, nullptr, 16));
    const char* colon = strchr(part, ':');
    if (!colon) break;
    part = colon + 1;
  }
}

}  // namespace

namespace kestrino_radio {

int wifiOpen() {
  int status = platform_system("insmod " WIFI_DRIVER_MODULE_PATH);
  if (status != 0) {
    KLOGE("%s:insmod /system/lib/modules/wdmkwl.ko. flag=%d,err:%s\n", __func__, status,
          strerror(errno));
    return -1;
  }
  KLOGD("load wifi driver success\n");
  if (wifi_start_supplicant(0) != 0) KLOGE("wifi_start_supplicant failed\n");
  platform_sleep(kOpenSettleS);
  int ret = wifi_connect_to_supplicant();
  KLOGD("wifi_connect_to_supplicant ret = %d\n", ret);
  return 0;
}

int wifi_ScanAP() {
  static char reply[WIFI_REPLY_SIZE];
  g_line_count = 0;
  logged_command(kCmdRemoveAll);
  logged_command(kCmdScan);
  platform_sleep(kScanSettleS);
  size_t len = sizeof reply;
  int ret = wifi_command(kCmdScanResults, reply, &len);
  if (ret != 0) {
    KLOGE("wifi_command failed ret= %d\n", ret);
    return ret;
  }
  kwifi_take_scan_reply(reply);
  KLOGD("scan result lines: %d\n", g_line_count);
  return ret;
}

int wifiClose() {
  int ret = wifi_stop_supplicant(0);
  if (ret != 0) KLOGE("wifi_stop_supplicant failed\n");
  wifi_close_supplicant_connection();
  int status = platform_system("rmmod " WIFI_DRIVER_MODULE_NAME);
  if (status != 0) {
    KLOGE("%s:insmod /system/lib/modules/wdmkwl.ko. flag=%d,err:%s\n", __func__, status,
          strerror(errno));
    return -1;
  }
  KLOGD("wificlose ret=%d\n", ret);
  return ret;
}

}  // namespace kestrino_radio

extern "C" int kwifi_take_scan_reply(const char* reply) {
  g_line_count = 0;
  store_lines(reply);
  return g_line_count;
}

extern "C" int kwifi_line_count(void) { return g_line_count; }

extern "C" const char* kwifi_line(int i) {
  return i >= 0 && i < WIFI_STORED_LINES ? g_lines[i] : nullptr;
}

extern "C" int kwifi_ap_num(void) {
  int n = g_line_count - 1;
  if (n < 0) n = 0;
  if (n > WIFI_STORED_LINES) n = WIFI_STORED_LINES;
  return n < WIFI_AP_MAX ? n : WIFI_AP_MAX;
}

extern "C" int kwifi_parse_lines(void) {
  int n = kwifi_ap_num();
  for (int i = 0; i < n; i++) parse_line(g_lines[i], &g_aps[i]);
  return n;
}

extern "C" const kwifi_ap* kwifi_ap_table(void) { return g_aps; }
