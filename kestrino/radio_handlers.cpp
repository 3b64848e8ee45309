// Command handlers of the radios: FM (13), Bluetooth (15), Wi-Fi (16) and
// GNSS (22), over the drivers of radio.h. Data byte n is command data byte
// n; a byte the request did not carry reads as 0. Multi-byte reply numbers
// are big-endian unless a comment says otherwise.
#define LOG_TAG "KESTRINO"
#include <string.h>

#include "kestrino/board.h"
#include "kestrino/checks.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "kestrino/radio.h"

namespace {

// Waited after every FM play and close, failed ones included, so each of those replies comes at
// least a second late.
constexpr int kFmSettleMs = 1000;

void enter(const char* name) { KLOG_FN(ANDROID_LOG_DEBUG, name, 0, "[ %s ++ ]\n\n", name); }
void leave(const char* name) { KLOG_FN(ANDROID_LOG_DEBUG, name, 0, "[ %s -- ]\n\n", name); }

// An empty request therefore yields command 0, which no handler has a case for: FM and Wi-Fi then
// answer 0, Bluetooth and GNSS -1.
int byte_at(const uint8_t* data, int len, int i) { return i < len ? data[i] : 0; }

// Logs entry on construction and exit on destruction, so every return path of a handler gets its
// closing line. It keeps only the pointer, so the name must outlive it, as __func__ does.
struct Scope {
  explicit Scope(const char* n) : name(n) { enter(name); }
  ~Scope() { leave(name); }
  const char* name;
};

void put_be32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

void put_le32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}

// The PC reads a device address last byte first.
void put_reversed_addr(uint8_t* out, const uint8_t addr[6]) {
  for (int i = 0; i < 6; i++) out[i] = addr[5 - i];
}

// ---- FM ----------------------------------------------------------------------

int fm_play(int freq, uint8_t* rsp) {
  int rssi = 0;
  int ret = Radio_Open(freq);
  // Each step runs only if the one before it returned 0, so one test below covers all three.
  if (ret == 0) ret = Radio_Play(freq);
  if (ret == 0) ret = Radio_GetRssi(&rssi);
  if (ret != 0) {
    KLOGE("Radio_Open or Radio_Play the fm open failll!!!\n\n");
    // A radio left powered would keep the device open under the next open.
    if (Radio_IsOpen()) Radio_Close();
    board_sleep_ms(kFmSettleMs);
    return -1;
  }
  board_sleep_ms(kFmSettleMs);
  put_be32(rsp, static_cast<uint32_t>(rssi));
  // The return value is the reply length. Across these handlers 0 means success without data and
  // -1 failure.
  return 4;
}

// Status starts at 1, so a test that leaves it untouched counts as failed. The result is stored
// whether it passed or not, and the reply carries no bytes.
int fm_seek_check() {
  uint8_t status = 1;
  int freq = FM_FREQ_MIN;
  int rssi = 0;
  Radio_SKD_Test(&status, &freq, &rssi);
  skd_fm_result_set(status, static_cast<uint16_t>(freq), rssi);
  KLOGD("status = %d, freq = %d, rssi = %d\n\n", status, freq, rssi);
  return status == 0 ? 0 : -1;
}

// ---- Bluetooth ----------------------------------------------------------------

int bt_poll_inquiry() {
  // One step of a search that the PC drives by repeating the command: the first call starts it and
  // returns -1, later calls return 0 once a device is listed. The device itself is fetched with
  // command 3 or 5.
  int status = btGetInquireStatus();
  if (status == BT_INQ_IDLE) {
    KLOGD("BT IRQ:Begin to Search!\n");
    btAsyncInquire();
    return -1;
  }
  bt_found_device found[BT_INQ_MAX];
  int n = btGetInquireResult(found, BT_INQ_MAX);
  if (n > 0) return 0;
  if (btGetInquireStatus() == BT_INQ_END) {
    KLOGD("BT_STATUS_INQUIRE_END with no device found!\n");
    // Back to idle, so that the next poll starts a new search instead of reading the ended one
    // again.
    btSetInquireStatus(BT_INQ_IDLE);
  } else {
    KLOGD("BT_STATUS_INQUIRING with no device found now!\n");
  }
  return -1;
}

// The first found device: 6 reversed address bytes, with `with_rssi` then
// its strength as a 32-bit little-endian number.
int bt_first_device(uint8_t* rsp, bool with_rssi) {
  bt_found_device first;
  if (btGetInquireResult(&first, 1) < 1) return -1;
  put_reversed_addr(rsp, first.addr);
  if (!with_rssi) return 6;
  // The cast keeps the two's complement bits: a strength of -60 is 0xFFFFFFC4 and goes out as C4
  // FF FF FF.
  put_le32(rsp + 6, static_cast<uint32_t>(first.rssi));
  return 10;
}

// ---- Wi-Fi --------------------------------------------------------------------

// Per access point of the table: 6 address bytes, with `with_level` then
// the signal level as a 32-bit little-endian number.
int wifi_table_reply(uint8_t* rsp, int rsp_size, bool with_level) {
  int n = kwifi_ap_num();
  if (n <= 0) return -1;
  const int each = with_level ? 10 : 6;
  // The table is sent whole or not at all. With levels, 3 access points need 30 bytes; the second
  // entry starts at byte 10 and its level at byte 14 + 2 = 16.
  if (n * each > rsp_size) return -1;
  const kwifi_ap* aps = kwifi_ap_table();
  for (int i = 0; i < n; i++) {
    // Address bytes stay in table order here, unlike the Bluetooth replies.
    memcpy(rsp + i * each, aps[i].addr, 6);
    if (with_level) put_le32(rsp + i * each + 6, static_cast<uint32_t>(aps[i].sig_level));
  }
  return n * each;
}

}  // namespace

extern "C" int testFM(const uint8_t* data, int len, uint8_t* rsp, int rsp_size) {
  Scope s(__func__);
  int cmd = byte_at(data, len, 0);
  KLOGD("data[0] = %d\n\n", cmd);
  if (rsp_size < 4) return -1;
  switch (cmd) {
    case 1: {
      // Three bytes, highest first: 0x01, 0x5F, 0x90 give 0x015F90 = 90000.
      int freq = (byte_at(data, len, 1) << 16) | (byte_at(data, len, 2) << 8) | byte_at(data, len, 3);
      return fm_play(freq, rsp);
    }
    case 2: {
      int ret = Radio_Close();
      board_sleep_ms(kFmSettleMs);
      return ret == 0 ? 0 : -1;
    }
    case kOperatorCheck:
      return fm_seek_check();
    default:
      return 0;
  }
}

extern "C" int testBT(const uint8_t* data, int len, uint8_t* rsp, int rsp_size) {
  Scope s(__func__);
  int cmd = byte_at(data, len, 0);
  KLOGD("BT Test CMD:%d\n\n", cmd);
  int ret = -1;
  // The longest reply, address plus strength, takes 10 bytes; checking up front lets
  // bt_first_device write without a size.
  if (rsp_size < 10) return -1;
  switch (cmd) {
    case 1:
      // Opening an already open adapter is reported as a failure.
      ret = btIsOpened() ? -1 : btOpen();
      break;
    case 2:
      ret = bt_poll_inquiry();
      break;
    case 3:
      ret = bt_first_device(rsp, false);
      break;
    case 4:
      ret = btClose() == 0 ? 0 : -1;
      break;
    case 5:
      ret = bt_first_device(rsp, true);
      break;
    default:
      ret = -1;
      break;
  }
  KLOGD("Return Value:%d\n", ret);
  return ret;
}

extern "C" int testWIFI(const uint8_t* data, int len, uint8_t* rsp, int rsp_size) {
  Scope s(__func__);
  int cmd = byte_at(data, len, 0);
  KLOGD("testWIFI cmd = %d\n\n", cmd);
  switch (cmd) {
    case 1:
      return kestrino_radio::wifiOpen() == 0 ? 0 : -1;
    case 2:
      return kestrino_radio::wifi_ScanAP() == 0 ? 0 : -1;
    case 3:
      // The scan only stores text lines; the table is filled from them here, before it is read.
      kwifi_parse_lines();
      return wifi_table_reply(rsp, rsp_size, false);
    case 4:
      kestrino_radio::wifiClose();
      return 0;
    case 5:
      // Nothing is parsed here, so command 3 must have run since the latest scan for the entries
      // to match it.
      return wifi_table_reply(rsp, rsp_size, true);
    default:
      return 0;
  }
}

extern "C" int testGps(const uint8_t* data, int len, uint8_t* rsp, int rsp_size) {
  Scope s(__func__);
  KLOGW("the GNSS interface used here is the legacy gps module's\n\n");
  int cmd = byte_at(data, len, 0);
  KLOGD("data[0] = %d\n\n", cmd);
  // Room for the count byte and one byte per table slot, demanded of every command, even those
  // that reply with nothing.
  if (rsp_size < GNSS_SV_TABLE + 1) return -1;
  switch (cmd) {
    case 1:
      return gpsOpen() == 0 ? 0 : -1;
    case 2:
      return gpsStart() == 0 ? 0 : -1;
    case 3:
      rsp[0] = static_cast<uint8_t>(gpsGetSVNum());
      return 1;
    case 4:
      gpsStop();
      gpsClose();
      return 0;
    case 5: {
      int num = 0;
      int values[GNSS_SV_TABLE];
      gpsGet_PRN_SN_Num(&num, values);
      KLOGD("testGps: num_gps = %d\n\n", num);
      rsp[0] = static_cast<uint8_t>(num);
      for (int i = 0; i < num; i++) rsp[1 + i] = static_cast<uint8_t>(values[i]);
      // The count byte plus one byte per value: 3 values make a 4-byte reply. Each value is cut to
      // its low 8 bits.
      return num + 1;
    }
    default:
      return -1;
  }
}
