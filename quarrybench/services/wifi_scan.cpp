// The access point scan over the supplicant layer, and its results.
#define LOG_TAG "FACTORY"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "quarrybench/services/wifi.h"

namespace {

const char kCmdCapability[] = "IFNAME=wlan0 GET_CAPABILITY channels";
const char kCmdRemoveAll[] = "IFNAME=wlan0 REMOVE_NETWORK all";
const char kCmdScan[] = "IFNAME=wlan0 SCAN";
const char kCmdScanResults[] = "IFNAME=wlan0 SCAN_RESULTS";

enum {
  OPEN_SETTLE_S = 2,
  SCAN_SETTLE_S = 3,
  SPLIT_LINES = WIFI_SCAN_LINES + 1,  // the header and the stored lines
};

std::atomic<int> s_wifi_5g{0};
std::atomic<int> s_scanning{0};
// Lines of the last SCAN_RESULTS reply, the header counted; the stored
// lines leave the header out.
int s_line_count;
int s_ap_num;
char s_scan_lines[WIFI_SCAN_LINES][WIFI_SCAN_LINE_SIZE];

void forget_results() {
  s_line_count = 0;
  s_ap_num = 0;
  memset(s_scan_lines, 0, sizeof s_scan_lines);
}

// Runs a command, logging its outcome; returns its result.
int logged_command(const char* cmd, char* reply, size_t size) {
  size_t len = size;
  int ret = wifi_command(cmd, reply, &len);
  if (ret != 0) reply[0] = 0;
  LOGD("'%s' ret = %d reply = %s\n", cmd, ret, reply);
  return ret;
}

// Splits the reply into lines: the header is counted and skipped, at most
// WIFI_SCAN_LINES follow it into their slots. A final newline ends the last
// line; what follows it is no line.
void store_lines(const char* reply) {
  const char* p = reply;
  while (*p && s_line_count < SPLIT_LINES) {
    const char* nl = strchr(p, '\n');
    size_t len = nl ? (size_t)(nl - p) : strlen(p);
    if (s_line_count > 0) {
      char* slot = s_scan_lines[s_line_count - 1];
      if (text_copy_n(slot, WIFI_SCAN_LINE_SIZE, p, len) < 0)
        LOGD("scan line %d cut to %d bytes\n", s_line_count, WIFI_SCAN_LINE_SIZE - 1);
    }
    s_line_count++;
    if (!nl) break;
    p = nl + 1;
  }
}

// Copies field text [from, to) into `out`, cut to its size.
void copy_field(char* out, size_t size, const char* from, const char* to) {
  text_copy_n(out, size, from, (size_t)(to - from));
}

// The decimal at the start of field text [from, to): blanks, a sign,
// digits; 0 when there is none, held to the int range. The field's own end
// stops it: an empty field must not read the next one's number.
int field_int(const char* from, const char* to) {
  while (from < to && isspace((unsigned char)*from)) from++;
  bool neg = false;
  if (from < to && (*from == '-' || *from == '+')) neg = *from++ == '-';
  long long v = 0;
  for (; from < to && isdigit((unsigned char)*from); from++) {
    v = v * 10 + (*from - '0');
    if (v > INT_MAX) v = (long long)INT_MAX + 1;
  }
  if (neg) v = -v;
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

}  // namespace

extern "C" int wifiOpen(void) {
  int status = platform_system("insmod " WIFI_DRIVER_MODULE_PATH);
  if (status != 0) {
    LOGD("insmod %s failed, status = %d\n", WIFI_DRIVER_MODULE_PATH, status);
    return -1;
  }
  if (wifi_start_supplicant(0) != 0) LOGD("wifi_start_supplicant failed\n");
  platform_sleep(OPEN_SETTLE_S);
  int ret = wifi_connect_to_supplicant();
  LOGD("wifi_connect_to_supplicant ret = %d\n", ret);
  return 0;
}

extern "C" int wifi_ScanAP(void) {
  static char reply[WIFI_REPLY_SIZE];
  s_line_count = 0;
  if (logged_command(kCmdCapability, reply, sizeof reply) == 0) wifi_take_capability_reply(reply);
  logged_command(kCmdRemoveAll, reply, sizeof reply);
  logged_command(kCmdScan, reply, sizeof reply);
  platform_sleep(SCAN_SETTLE_S);
  size_t len = sizeof reply;
  int ret = wifi_command(kCmdScanResults, reply, &len);
  if (ret != 0) {
    LOGD("'%s' failed, ret = %d\n", kCmdScanResults, ret);
    return ret;
  }
  wifi_take_scan_reply(reply);
  return 0;
}

extern "C" int wifi_take_capability_reply(const char* reply) {
  if (strstr(reply, "Mode[A]")) {
    s_wifi_5g = 1;
    LOGD("wifi chip supports 5G\n");
  }
  return s_wifi_5g;
}

extern "C" int wifi_take_scan_reply(const char* reply) {
  s_line_count = 0;
  store_lines(reply);
  int aps = s_line_count - 1;
  s_ap_num = aps < 0 ? 0 : aps > WIFI_SCAN_LINES ? WIFI_SCAN_LINES : aps;
  return s_ap_num;
}

extern "C" int wifiClose(void) {
  int ret = wifi_stop_supplicant(0);
  if (ret != 0) LOGD("wifi_stop_supplicant failed\n");
  wifi_close_supplicant_connection();
  int status = platform_system("rmmod " WIFI_DRIVER_MODULE_NAME);
  if (status != 0) {
    LOGD("rmmod %s failed, status = %d\n", WIFI_DRIVER_MODULE_NAME, status);
    return -1;
  }
  return ret;
}

extern "C" int eng_wifi_scan_start(void) {
  s_scanning = 1;
  // A scan that fails must not leave the previous scan's access points to
  // be judged.
  forget_results();
  int ret = -1;
  if (wifiOpen() < 0) {
    LOGD("wifiOpen failed\n");
  } else if (wifi_ScanAP() < 0) {
    LOGD("wifi_ScanAP failed\n");
  } else {
    LOGD("sAPNum = %d;line-1  =%d \n", s_ap_num, s_line_count - 1);
    ret = 0;
  }
  s_scanning = 0;
  return ret;
}

extern "C" int wifi_scan_running(void) { return s_scanning; }

extern "C" int wifi_ap_count(void) { return s_ap_num; }

extern "C" const char* wifi_scan_line(int i) {
  return i >= 0 && i < s_ap_num ? s_scan_lines[i] : nullptr;
}

extern "C" int wifi_5g_capable(void) { return s_wifi_5g; }

extern "C" int wifi_parse_line(const char* line, struct wifi_ap* ap) {
  memset(ap, 0, sizeof *ap);
  // Fields: bssid, frequency, signal level, flags, ssid (which may hold
  // tabs of its own: it runs to the end of the line).
  const char* f[5] = {line, nullptr, nullptr, nullptr, nullptr};
  const char* end[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  int n = 1;
  for (const char* p = line; *p && n < 5; p++) {
    if (*p != '\t') continue;
    end[n - 1] = p;
    f[n++] = p + 1;
  }
  const char* line_end = line + strlen(line);
  end[n - 1] = line_end;
  copy_field(ap->bssid, sizeof ap->bssid, f[0], end[0]);
  if (n < 2) return -1;
  ap->frequency = field_int(f[1], end[1]);
  if (n > 2) ap->sig_level = field_int(f[2], end[2]);
  if (n > 4) copy_field(ap->ssid, sizeof ap->ssid, f[4], end[4]);
  return 0;
}
