// The Wi-Fi client: the driver module, the supplicant started through init,
// its control interface, and the access point scan. Shared with kestrino:
// nothing here draws or touches the item registry.
//
// Returns: 0 on success, -1 on failure; wifi_send_command also -2 when the
// supplicant did not answer in time. All functions log their failures (tag
// "WifiHW" for the supplicant layer, "FACTORY" for the scan).
//
// Threads: one thread at a time drives the client (a sequence's background
// starter, later the item or pretest on the runner thread, never both at
// once: wifi_scan_running tells the runner the starter is still at it). The
// scan results are process-wide and written before they are read.
//
// Nothing here ends the process.
#pragma once

#include <sys/types.h>

#define WIFI_DRIVER_MODULE_PATH "/lib/modules/wdmkwl_ng.ko"
#define WIFI_DRIVER_MODULE_NAME "wdmkwl_ng"
#define WIFI_SUPPLICANT_NAME "wpa_supplicant"
#define WIFI_SUPPLICANT_PROP "init.svc.wpa_supplicant"
#define WIFI_P2P_SUPPLICANT_NAME "p2p_supplicant"
#define WIFI_P2P_SUPPLICANT_PROP "init.svc.p2p_supplicant"
#define WIFI_SUPP_CONFIG_FILE "/data/misc/wifi/wpa_supplicant.conf"
#define WIFI_P2P_CONFIG_FILE "/data/misc/wifi/p2p_supplicant.conf"
#define WIFI_SUPP_CONFIG_TEMPLATE "/vendor/etc/wifi/wpa_supplicant.conf"
#define WIFI_ENTROPY_FILE "/data/misc/wifi/entropy.bin"
#define WIFI_IFACE_DIR "/data/system/wpa_supplicant"
#define WIFI_IFACE_PROP "wifi.interface"
#define WIFI_IFACE_DEFAULT "sta"
// Who may serve the control socket: a comma-separated list of decimal user
// ids; root, system (1000) and wifi (1010) when it is empty.
#define WIFI_SUPPLICANT_UIDS_PROP "ro.wifi.supplicant_uids"

enum {
  WIFI_FILE_UID = 1000,   // system
  WIFI_FILE_GID = 1010,   // wifi
  WIFI_ENTROPY_BYTES = 21,
  WIFI_REPLY_SIZE = 4096,
  WIFI_SCAN_LINES = 15,      // stored result lines (the header not counted)
  WIFI_SCAN_LINE_SIZE = 200, // bytes per stored line, its zero included
  WIFI_BSSID_SIZE = 32,
  WIFI_SSID_SIZE = 256,
};

// One parsed scan result line.
struct wifi_ap {
  char bssid[WIFI_BSSID_SIZE];
  char ssid[WIFI_SSID_SIZE];
  int sig_level;
  int frequency;  // MHz
};

#ifdef __cplusplus
extern "C" {
#endif

// ---- the supplicant (tag "WifiHW")
int ensure_entropy_file_exists(void);
int ensure_config_file_exists(const char* config_file);
int wifi_start_supplicant(int p2p);
int wifi_stop_supplicant(int p2p);
int wifi_connect_on_socket_path(const char* path);
// Connects to the supplicant of the interface "wifi.interface" names
// (default "sta"): "<WIFI_IFACE_DIR>/<iface>" when that folder exists, else
// "@android:wpa_<iface>". An interface name that is not one plain path
// component fails.
int wifi_connect_to_supplicant(void);
// Sends `command`; the reply goes to `reply`, whose size *reply_len gives;
// afterwards *reply_len holds the reply's length and a zero follows it (the
// reply is cut to the size less one). 0, -1 (no connection, failure, a
// reply starting with "FAIL"), -2 (no answer in time).
int wifi_send_command(const char* command, char* reply, size_t* reply_len);
int wifi_command(const char* command, char* reply, size_t* reply_len);
void wifi_close_sockets(void);
// Closes the connection, then waits up to 5 s for the supplicant to stop.
void wifi_close_supplicant_connection(void);
// True when `uid` may serve the control socket (WIFI_SUPPLICANT_UIDS_PROP).
int wifi_supplicant_uid_allowed(uid_t uid);

// ---- the scan (tag "FACTORY")
// Loads the driver, starts the supplicant, waits 2 s, connects.
int wifiOpen(void);
// Asks the capabilities, removes the networks, scans, waits 3 s and stores
// the result lines. 0, or the failing command's result.
int wifi_ScanAP(void);
// Stops the supplicant, closes the connection, unloads the driver.
int wifiClose(void);
// The whole scan: the results of an earlier scan are dropped first. 0 or -1.
int eng_wifi_scan_start(void);
// 1 while eng_wifi_scan_start runs.
int wifi_scan_running(void);

// The results of the last scan: access points (the result lines but the
// header, at most WIFI_SCAN_LINES) and the stored lines.
int wifi_ap_count(void);
const char* wifi_scan_line(int i);  // NULL outside 0 .. count - 1
// Splits a result line "bssid\tfrequency\tsignal\tflags\tssid" into `ap`;
// fields cut to their sizes. 0, or -1 when the line has no frequency field.
int wifi_parse_line(const char* line, struct wifi_ap* ap);
// The readers of the supplicant's replies the scan uses (a test can hand
// them replies of its own). A GET_CAPABILITY reply naming "Mode[A]" sets the
// 5 GHz flag; returns the flag. A SCAN_RESULTS reply replaces the stored
// lines and the access point count; returns the count.
int wifi_take_capability_reply(const char* reply);
int wifi_take_scan_reply(const char* reply);
// 1 once a capability reply named the 5 GHz band ("Mode[A]"); never
// cleared.
int wifi_5g_capable(void);

#ifdef __cplusplus
}
#endif
