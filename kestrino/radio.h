// Internal to the kestrino library: the drivers of the four radios beneath
// commands 13 (FM), 15 (Bluetooth), 16 (Wi-Fi) and 22 (GNSS). Each keeps
// its radio's state between requests, so that the PC opens, polls and
// closes a radio with separate commands.
//
// Every function returns 0 (or a count) on success and a negative value or
// the hardware's non-zero result on failure, logged where it happens. They
// run on the link thread; the Bluetooth and GNSS callbacks run on threads
// of the hardware modules and say so. Nothing here ends the process.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/bluetooth.h"
#include "platform/gps.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- FM radio: "/dev/fm" ---------------------------------------------------

#define FM_DEVICE "/dev/fm"
// Frequencies in 100 kHz units.
#define FM_FREQ_MIN 875
#define FM_FREQ_MAX 1080
// A channel is receivable when its strength value is below this.
#define FM_SEEK_RSSI_LIMIT 106

// Requests on the device and their argument records.
#define FM_IOCTL_POWER_UP 0xC004F500u    // struct fm_tune_parm
#define FM_IOCTL_POWER_DOWN 0xC004F501u  // int32_t, 0
#define FM_IOCTL_TUNE 0xC004F502u        // struct fm_tune_parm
#define FM_IOCTL_SEEK 0xC004F503u        // struct fm_seek_parm
#define FM_IOCTL_GETRSSI 0xC004F507u     // int32_t, filled by the driver
#define FM_IOCTL_STATUS 0xC004F547u      // struct fm_status_parm

struct fm_tune_parm {
  uint32_t zero;
  uint32_t freq;
};
struct fm_seek_parm {
  uint32_t zero;
  uint8_t dir;   // 1 up
  uint8_t pad;
  uint16_t freq; // start frequency in; the frequency found out
};
struct fm_status_parm {
  uint8_t status;
  uint8_t pad[3];
  int32_t rssi;
  int32_t freq;
};

// Routing texts go out as the whole command buffer: text, then zeros.
#define FM_AUDIO_CMD_SIZE 100

// Opens the device and powers it up at `freq` (875..1080); -1 when the
// device won't open or the frequency is outside the band, the driver's
// result when power-up fails (the device is closed again then).
int Radio_Open(int freq);
// Tunes to `freq` and, on success, routes the radio to the loudspeaker.
// The tune result.
int Radio_Play(int freq);
// Tunes only. The tune result; -1 without an open device.
int Radio_Tune(int freq);
// Seeks upward from *freq; on success *freq becomes the frequency found.
int Radio_Seek(int* freq);
// Routes the radio away, powers it down and closes the device. 0, or the
// failing step's result (the device is forgotten either way).
int Radio_Close(void);
// One status read. 0 or the driver's result; -1 without an open device.
int Radio_CheckStatus(uint8_t* status, int* freq, int* rssi);
// One strength read into *rssi.
int Radio_GetRssi(int* rssi);
// Seeks channel after channel upward from *freq until one is receivable.
// 0 with *status 0; -1 with *status 1 when the band ran out. *freq and
// *rssi hold the last channel looked at.
int Radio_Seek_Channels(uint8_t* status, int* freq, int* rssi);
// The seek check: open and tune at *freq, seek a receivable channel, play
// it and close. 0 with *status 0, or -1 with *status 1 on any failure (a
// radio that was opened is closed again).
int Radio_SKD_Test(uint8_t* status, int* freq, int* rssi);
// 1 while the device is open.
int Radio_IsOpen(void);

// ---- Bluetooth: the legacy module "bluetooth" --------------------------------

#define BT_INQ_MAX 12
#define BT_NAME_FIELD 18
// Inquiry status words.
enum { BT_INQ_IDLE = -4, BT_INQ_RUNNING = -1, BT_INQ_END = -2 };

// One found device, 48 bytes as the PC tool's records have them.
struct bt_found_device {
  uint8_t addr[6];            // as reported
  char addr_text[18];         // "%02x:..:%02x"
  char name[BT_NAME_FIELD];   // zero-filled; a longer name is cut
  uint8_t zero[2];
  int32_t rssi;
};

// Loads the module when the adapter is off, hands over the callbacks and
// the OS callouts, enables and waits up to 3 s for the adapter to report
// on. 0 once it reported on (the adapter state is on then), -1 otherwise.
int btOpen(void);
// Disables and waits up to 3 s for the off report. 0, or -1 when it stayed
// on; the adapter state is off afterwards either way.
int btClose(void);
// The adapter state (1 on) when an interface exists, else 0.
int btIsOpened(void);
// Empties the found-device list and starts a discovery. 0, or -1 when the
// adapter is not on.
int btAsyncInquire(void);
int btGetInquireStatus(void);
void btSetInquireStatus(int status);
// Copies min(found, max) records to `dst` and returns that count while a
// discovery runs or has ended; otherwise the inquiry status (negative).
int btGetInquireResult(struct bt_found_device* dst, int max);

// Stack callbacks (threads of the module).
void btAdapterStateChangedCallback(bt_state_t state);
void btDeviceFoundCallback(int num_properties, bt_property_t* properties);
void btDiscoveryStateChangedCallback(bt_discovery_state_t state);

// ---- GNSS: the legacy module "gps" -------------------------------------------

#define GNSS_SV_TABLE 64
// State flags.
enum {
  GNSS_INIT_PENDING = 1,
  GNSS_INIT_FAILED = 2,
  GNSS_INITED = 4,
  GNSS_START_PENDING = 8,
  GNSS_STOP_PENDING = 16,
};

// Loads the module and starts the worker that initialises it. 0 (also when
// already open), -2 when the module or its interface is missing.
int gpsOpen(void);
// Starts navigation from cold, or remembers the start for the worker while
// init is still pending. Start's result, or 0.
int gpsStart(void);
// Stops navigation, or cancels a pending start. Stop's result, or 0.
int gpsStop(void);
// Cleans the interface up, joins the worker, closes the device. 0.
int gpsClose(void);
// Satellites of the last status report (at most GNSS_SV_TABLE).
int gpsGetSVNum(void);
// *num and values[0..*num-1]: the signal-to-noise values of the last
// report; `values` holds GNSS_SV_TABLE entries.
int gpsGet_PRN_SN_Num(int* num, int values[GNSS_SV_TABLE]);
// The satellite status callback (thread of the module).
void gnss_sv_status_callback_test(GnssSvStatus* sv_info);

// ---- Wi-Fi over the shared supplicant client -------------------------------

#define WIFI_STORED_LINES 14
#define WIFI_STORED_LINE_SIZE 200
#define WIFI_AP_MAX 10

// One access point of the table.
struct kwifi_ap {
  char addr_text[32];
  uint8_t addr[32];  // 6 used
  char name[64];
  int32_t sig_level;
  int32_t frequency;
};

// Takes a SCAN_RESULTS reply as the scan does (the stored lines are
// replaced; a test can hand it replies of its own). The lines it counts.
int kwifi_take_scan_reply(const char* reply);
// Lines counted by the last scan (the header included) and the stored
// line i (0..WIFI_STORED_LINES-1; NULL outside).
int kwifi_line_count(void);
const char* kwifi_line(int i);
// Access points the stored lines give: lines less the header, at most
// WIFI_AP_MAX.
int kwifi_ap_num(void);
// Parses the stored lines into the table (at most WIFI_AP_MAX). The number
// of access points; 0 when no line was stored.
int kwifi_parse_lines(void);
// The table as the last parse left it.
const struct kwifi_ap* kwifi_ap_table(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The agent's own open, scan and close over the supplicant client. C++
// names: the factory program's scan in the same client library has these
// C names, with another line table.
namespace kestrino_radio {
// Loads the driver, starts the supplicant, waits 2 s, connects. 0 or -1.
int wifiOpen();
// Removes the networks, scans, waits 3 s and stores the result lines. The
// result command's result.
int wifi_ScanAP();
// Stops the supplicant and unloads the driver. The stop result, or -1 when
// the driver won't unload.
int wifiClose();
}  // namespace kestrino_radio
#endif
