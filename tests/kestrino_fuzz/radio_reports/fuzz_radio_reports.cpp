// Fuzz target for what the Bluetooth and GNSS modules report to kestrino's
// radio drivers, and the replies built from it: the found-device
// properties (name, address, strength, any other type, lengths the module
// claims), the discovery state, and satellite status reports (a claimed
// count and the satellite records as raw bytes, carrier-to-noise values
// that are not numbers or lie past the int range among them), mixed with
// the polls of commands 15 (sub-commands 2, 3 and 5) and 22 (3 and 5).
//
// Input: events one after another, each chosen by a byte modulo 5:
//   0 device found: a byte n (bit 7: no property array, low 4 bits the
//     count), then per property its type (bit 7: no value; types no
//     enumerator names among them), its length as a signed byte and that
//     many value bytes;
//   1 discovery state: the next byte is the state word (values other than
//     stopped and started among them);
//   2 satellite report: the claimed count (4 bytes, little-endian, signed)
//     and the records' bytes, as many as the claim covers;
//   3 command 15 with sub-command 2, 3 or 5 (next byte modulo 3);
//   4 command 22 with sub-command 3 or 5 (next byte's bit 0).
// The drivers keep their state between inputs (no module is loaded, so no
// open empties the found-device list), and so does the model.
//
// Oracle: no crash or access out of bounds (the sanitizers; each value
// lies in a buffer of exactly its length), no reply byte written past the
// reply length, and each reply equals the model's: devices stored once per
// address, at most 12, a report without a usable address dropped, the
// first device's address reversed with its strength as a signed byte
// widened; at most 64 satellites with each value cut toward zero, held at
// the int range's ends, and 0 for a value that is not a number.
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include <android/log.h>

#include "kestrino/kestrino.h"
#include "kestrino/radio.h"

namespace {

struct Device {
  std::array<uint8_t, 6> addr;
  int32_t rssi;
};

struct Model {
  int inq = BT_INQ_IDLE;
  std::vector<Device> found;
  int sv_num = 0;
  std::vector<int> snr;
};
Model g_model;

int32_t whole(float v) {
  if (isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int32_t>(truncf(v));
}

struct Reader {
  const uint8_t* p;
  size_t left;
  int byte() {
    if (!left) return 0;
    left--;
    return *p++;
  }
  std::vector<uint8_t> take(size_t n) {
    if (n > left) n = left;
    std::vector<uint8_t> v(p, p + n);
    p += n;
    left -= n;
    return v;
  }
};

void device_found(Reader& in) {
  const int head = in.byte();
  const int count = head & 15;
  std::vector<std::vector<uint8_t>> values(static_cast<size_t>(count));
  std::vector<bt_property_t> props(static_cast<size_t>(count));
  Device dev = {{0, 0, 0, 0, 0, 0}, 0};
  bool have_addr = false;
  for (int i = 0; i < count; i++) {
    const int type = in.byte();
    const int len = static_cast<int8_t>(in.byte());
    std::vector<uint8_t>& v = values[static_cast<size_t>(i)];
    bt_property_t& p = props[static_cast<size_t>(i)];
    p.type = static_cast<bt_property_type_t>(type & 0x7F);
    if (len > 0) {
      // A length cut by the end of the input: the module hands over what
      // it says it hands over.
      v = in.take(static_cast<size_t>(len));
      p.len = static_cast<int>(v.size());
    } else {
      // A length of 0 or less beside a value of one byte.
      v.assign(1, 0x5A);
      p.len = len;
    }
    p.val = (type & 0x80) || v.empty() ? nullptr : v.data();
    if (!p.val || p.len <= 0) continue;
    if (p.type == BT_PROPERTY_REMOTE_RSSI) dev.rssi = static_cast<int8_t>(v[0]);
    if (p.type == BT_PROPERTY_BDADDR && p.len >= 6) {
      memcpy(dev.addr.data(), v.data(), 6);
      have_addr = true;
    }
  }
  const bool no_array = (head & 0x80) != 0;
  btDeviceFoundCallback(count, no_array ? nullptr : props.data());
  if (no_array || !have_addr || g_model.found.size() >= BT_INQ_MAX) return;
  for (const Device& d : g_model.found)
    if (d.addr == dev.addr) return;
  g_model.found.push_back(dev);
}

void discovery_state(Reader& in) {
  const int state = in.byte();
  btDiscoveryStateChangedCallback(static_cast<bt_discovery_state_t>(state));
  if (state == BT_DISCOVERY_STARTED) g_model.inq = BT_INQ_RUNNING;
  if (state == BT_DISCOVERY_STOPPED) g_model.inq = BT_INQ_END;
}

void satellites(Reader& in) {
  GnssSvStatus report;
  memset(&report, 0, sizeof report);
  report.size = sizeof report;
  uint32_t claim = 0;
  for (int i = 0; i < 4; i++) claim |= static_cast<uint32_t>(in.byte()) << (8 * i);
  report.num_svs = static_cast<int32_t>(claim);
  int n = report.num_svs < 0 ? 0 : report.num_svs > GNSS_MAX_SVS ? GNSS_MAX_SVS : report.num_svs;
  std::vector<uint8_t> raw = in.take(sizeof(GnssSvInfo) * static_cast<size_t>(n));
  if (!raw.empty()) memcpy(report.gnss_sv_list, raw.data(), raw.size());
  gnss_sv_status_callback_test(&report);
  g_model.sv_num = n;
  g_model.snr.assign(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; i++) g_model.snr[static_cast<size_t>(i)] = whole(report.gnss_sv_list[i].c_n0_dbhz);
}

void le32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The model's reply to command 15 sub-command `sub`: the length, or -1.
int model_bt(int sub, std::string* bytes) {
  Model& m = g_model;
  const bool listing = m.inq == BT_INQ_RUNNING || m.inq == BT_INQ_END;
  if (sub == 2) {
    // Idle starts a discovery, which no module is there to run.
    if (!listing) return -1;
    if (!m.found.empty()) return 0;
    if (m.inq == BT_INQ_END) m.inq = BT_INQ_IDLE;
    return -1;
  }
  if (!listing || m.found.empty()) return -1;
  const Device& d = m.found[0];
  for (int i = 5; i >= 0; i--) bytes->push_back(static_cast<char>(d.addr[static_cast<size_t>(i)]));
  if (sub == 5) le32(*bytes, static_cast<uint32_t>(d.rssi));
  return static_cast<int>(bytes->size());
}

int model_gnss(int sub, std::string* bytes) {
  bytes->push_back(static_cast<char>(g_model.sv_num));
  if (sub == 5)
    for (int v : g_model.snr) bytes->push_back(static_cast<char>(v));
  return static_cast<int>(bytes->size());
}

void request(bool gnss, int sub) {
  static uint8_t rsp[KESTRINO_BUF_SIZE];
  memset(rsp, 0xA5, sizeof rsp);
  const uint8_t data[1] = {static_cast<uint8_t>(sub)};
  std::string want;
  const int want_len = gnss ? model_gnss(sub, &want) : model_bt(sub, &want);
  const int got = gnss ? testGps(data, 1, rsp, sizeof rsp) : testBT(data, 1, rsp, sizeof rsp);
  if (got != want_len) abort();
  const size_t used = got > 0 ? static_cast<size_t>(got) : 0;
  if (std::string(reinterpret_cast<char*>(rsp), used) != want) abort();
  for (size_t i = used; i < sizeof rsp; i++)
    if (rsp[i] != 0xA5) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    return true;
  }();
  (void)ready;
  if (size > 65536) return 0;
  Reader in = {data, size};
  while (in.left) {
    switch (in.byte() % 5) {
      case 0:
        device_found(in);
        break;
      case 1:
        discovery_state(in);
        break;
      case 2:
        satellites(in);
        break;
      case 3: {
        static const int kSubs[] = {2, 3, 5};
        request(false, kSubs[in.byte() % 3]);
        break;
      }
      default:
        request(true, in.byte() & 1 ? 5 : 3);
        break;
    }
  }
  return 0;
}
