// Fuzz target for what the Bluetooth and GPS modules hand quarrybench: a
// run of reports, each starting with a byte whose bit 0 chooses
//   0: a device report for eng_bt_device_found: a byte gives the property
//      count (0 .. 7), each property a type byte (its low 4 bits the type;
//      bit 4: no value; bit 5: a negative length) and a length byte, then
//      as many value bytes (fewer when the input ends: the length is what
//      is there);
//   1: a satellite status report for gnss_sv_status_callback_test: a
//      32-bit claimed count, then the densities as raw 32-bit floats (as
//      many as the input and the list hold).
// Oracle: no crash, leak or access out of bounds (the sanitizers; no
// property value is read past its length), and the results equal a model
// written here: a report's last address of at least 6 bytes and its last
// name (cut to 248 bytes and at a zero byte) make one device, kept when the
// address is new and fewer than 10 devices are listed; the satellite count
// is the claim held to 0 .. GPS_SV_SLOTS, the previous report's count is
// kept, and each density is its float cut toward zero (not a number: 0;
// past the int range: held at its end).
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "quarrybench/services/bt.h"
#include "quarrybench/services/gps.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t left;
  bool byte(uint8_t* out) {
    if (!left) return false;
    *out = *p++;
    left--;
    return true;
  }
  size_t take(size_t n, const uint8_t** at) {
    if (n > left) n = left;
    *at = p;
    p += n;
    left -= n;
    return n;
  }
};

struct ModelDevice {
  std::vector<uint8_t> addr;
  std::string name;
};

int model_density(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return (int)truncf(v);
}

void device_report(Reader* r, std::vector<ModelDevice>* list) {
  uint8_t count_byte = 0;
  r->byte(&count_byte);
  int count = count_byte % 8;
  std::vector<bt_property_t> props((size_t)count + 1);
  std::vector<std::unique_ptr<uint8_t[]>> values;
  ModelDevice found;
  bool have_addr = false;
  for (int i = 0; i < count; i++) {
    uint8_t type = 0, len = 0;
    r->byte(&type);
    r->byte(&len);
    const uint8_t* at = nullptr;
    size_t n = r->take(len, &at);
    // Each value in a block of its own size, so a read past it is seen.
    values.emplace_back(new uint8_t[n ? n : 1]);
    memcpy(values.back().get(), at, n);
    bt_property_t& p = props[(size_t)i];
    p.type = (bt_property_type_t)(type & 0x0f);
    p.len = (type & 0x20) ? -(int)len - 1 : (int)n;
    p.val = (type & 0x10) ? nullptr : values.back().get();
    if (!p.val || p.len < 0) continue;
    if (p.type == BT_PROPERTY_BDADDR && n >= 6) {
      found.addr.assign(at, at + 6);
      have_addr = true;
    } else if (p.type == BT_PROPERTY_BDNAME) {
      std::string name(reinterpret_cast<const char*>(at), n);
      name = name.substr(0, strnlen(name.c_str(), name.size()));
      found.name = name.substr(0, BT_NAME_SIZE - 1);
    }
  }
  eng_bt_device_found(count, count ? props.data() : nullptr);
  if (!have_addr || list->size() >= BT_DEVICE_SLOTS) return;
  for (const ModelDevice& d : *list)
    if (d.addr == found.addr) return;
  list->push_back(found);
}

void check_devices(const std::vector<ModelDevice>& list) {
  if (eng_bt_device_count() != (int)list.size()) abort();
  bt_device d;
  if (eng_bt_device(-1, &d) != -1 || eng_bt_device((int)list.size(), &d) != -1) abort();
  for (size_t i = 0; i < list.size(); i++) {
    if (eng_bt_device((int)i, &d) != 0) abort();
    if (memcmp(d.addr, list[i].addr.data(), 6) != 0) abort();
    char text[BT_ADDR_TEXT_SIZE];
    const uint8_t* a = d.addr;
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    if (strcmp(d.addr_text, text) != 0) abort();
    if (strnlen(d.name, sizeof d.name) == sizeof d.name || list[i].name != d.name) abort();
  }
}

void sv_report(Reader* r, int* prev) {
  static GnssSvStatus st;
  memset(&st, 0, sizeof st);
  st.size = sizeof st;
  const uint8_t* at = nullptr;
  uint8_t claim[4] = {0, 0, 0, 0};
  size_t got = r->take(4, &at);
  memcpy(claim, at, got);
  int32_t claimed;
  memcpy(&claimed, claim, 4);
  st.num_svs = claimed;
  int listed = 0;
  while (listed < GNSS_MAX_SVS && r->left >= 4) {
    r->take(4, &at);
    memcpy(&st.gnss_sv_list[listed].c_n0_dbhz, at, 4);
    st.gnss_sv_list[listed].svid = (int16_t)(listed + 1);
    listed++;
  }
  gnss_sv_status_callback_test(&st);

  int n = claimed < 0 ? 0 : claimed > GPS_SV_SLOTS ? GPS_SV_SLOTS : claimed;
  int snr[GPS_SV_SLOTS + 1];
  for (int& v : snr) v = -7;
  int prev_count = -1;
  // Asked for one less than it holds: the snapshot must keep to `max`.
  int max = n > 0 ? n - 1 : 0;
  if (gps_sv_snapshot(snr, max, &prev_count) != n || prev_count != *prev) abort();
  for (int i = 0; i < max; i++)
    if (snr[i] != model_density(st.gnss_sv_list[i].c_n0_dbhz)) abort();
  if (snr[max] != -7) abort();
  if (gps_pretest_value() != n) abort();
  *prev = n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  eng_bt_clear_devices();
  gps_reset_sv_count();
  std::vector<ModelDevice> list;
  int prev = 0;  // the reset count is what the first report follows
  Reader r{data, size};
  uint8_t op;
  int reports = 0;
  while (reports++ < 64 && r.byte(&op)) {
    if (op & 1) {
      sv_report(&r, &prev);
    } else {
      device_report(&r, &list);
      check_devices(list);
    }
  }
  return 0;
}
