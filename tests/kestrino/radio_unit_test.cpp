// The radio drivers' own bookkeeping in-process, fed the way the modules
// feed it: the Bluetooth found-device list from device reports, the GNSS
// satellite table from status reports, and the FM driver without a device.
#include <limits.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrino/radio.h"
#include "platform/log.h"
#include "sim/harness.h"

namespace {

// ---- Bluetooth found-device list -------------------------------------------

// One device report: an address (empty: none), a name, optionally a
// strength, and optionally a property of a type no enumerator names.
struct Report {
  std::vector<uint8_t> addr;
  std::string name;
  bool with_rssi = false;
  int8_t rssi = 0;
  int other_type = 0;
};

void report(const Report& r) {
  bt_bdaddr_t addr;
  memset(&addr, 0, sizeof addr);
  if (!r.addr.empty()) memcpy(addr.address, r.addr.data(), r.addr.size() < 6 ? r.addr.size() : 6);
  std::vector<char> name(r.name.begin(), r.name.end());
  int8_t rssi = r.rssi;
  std::vector<bt_property_t> props;
  if (!r.addr.empty()) props.push_back({BT_PROPERTY_BDADDR, (int)sizeof addr, &addr});
  props.push_back({BT_PROPERTY_BDNAME, (int)name.size(), name.data()});
  if (r.with_rssi) props.push_back({BT_PROPERTY_REMOTE_RSSI, 1, &rssi});
  int8_t other = 0x55;
  if (r.other_type) props.push_back({static_cast<bt_property_type_t>(r.other_type), 1, &other});
  btDeviceFoundCallback((int)props.size(), props.data());
}

Report device(int last, const std::string& name = "dev") {
  return Report{{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, (uint8_t)last}, name};
}

std::string field(const std::string& s) {
  std::string f = s.substr(0, BT_NAME_FIELD);
  f.resize(BT_NAME_FIELD, '\0');
  return f;
}

// One discovery's reports in order, and what the list holds after each
// (the list lives for the process, so the steps build on one another).
struct FoundStep {
  const char* what;
  Report report;
  int found;  // records after the report
};

TEST(BtFoundList, KeepsEachAddressOnceNamesCutAndAtMostTwelve) {
  btDiscoveryStateChangedCallback(BT_DISCOVERY_STARTED);
  ASSERT_EQ(btGetInquireStatus(), BT_INQ_RUNNING);
  const std::string twenty = "abcdefghijklmnopqrst";
  std::vector<FoundStep> steps = {
      {"no address", Report{{}, "ghost", true, -3}, 0},
      {"first device, with a property of type 0x40 the stack knows and we do not",
       Report{{1, 2, 3, 4, 5, 6}, "phone", true, -61, 0x40}, 1},
      {"same address again", Report{{1, 2, 3, 4, 5, 6}, "phone again", true, -20}, 1},
      {"20-byte name", Report{{9, 8, 7, 6, 5, 4}, twenty, true, 5}, 2},
  };
  for (int i = 0; i < 10; i++)
    steps.push_back({"another device", device(i), 3 + i});
  steps.push_back({"thirteenth device", device(0x7F), BT_INQ_MAX});
  bt_found_device got[BT_INQ_MAX + 1];
  for (const FoundStep& s : steps) {
    SCOPED_TRACE(s.what);
    report(s.report);
    memset(got, 0x5A, sizeof got);
    ASSERT_EQ(btGetInquireResult(got, BT_INQ_MAX + 1), s.found);
    // Only the records the list holds are copied.
    EXPECT_EQ(got[s.found].addr[0], 0x5A);
  }
  EXPECT_EQ(std::string(got[0].name, BT_NAME_FIELD), field("phone"));
  EXPECT_EQ(std::string(got[0].addr_text), "01:02:03:04:05:06");
  EXPECT_EQ(got[0].rssi, -61);
  EXPECT_EQ(got[0].zero[0] | got[0].zero[1], 0);
  EXPECT_EQ(std::string(got[1].name, BT_NAME_FIELD), twenty.substr(0, BT_NAME_FIELD));
  EXPECT_EQ(std::string(got[1].addr_text), "09:08:07:06:05:04");
  EXPECT_EQ(got[1].rssi, 5);
  EXPECT_EQ(got[BT_INQ_MAX - 1].addr[5], 9);  // the tenth "another device"
  EXPECT_EQ(btGetInquireResult(got, 3), 3);

  // A discovery state of the stack's own changes nothing.
  btDiscoveryStateChangedCallback(static_cast<bt_discovery_state_t>(7));
  EXPECT_EQ(btGetInquireStatus(), BT_INQ_RUNNING);

  // After the discovery ends the list stays readable; idle makes it
  // unreadable until the next discovery.
  btDiscoveryStateChangedCallback(BT_DISCOVERY_STOPPED);
  EXPECT_EQ(btGetInquireStatus(), BT_INQ_END);
  EXPECT_EQ(btGetInquireResult(got, BT_INQ_MAX), BT_INQ_MAX);
  btSetInquireStatus(BT_INQ_IDLE);
  EXPECT_EQ(btGetInquireResult(got, BT_INQ_MAX), BT_INQ_IDLE);
}

// ---- GNSS satellite table --------------------------------------------------

struct SvCase {
  const char* name;
  int claimed;
  std::vector<float> cn0;
  std::vector<int> table;  // the count, then the values read back
};
class GnssTable : public ::testing::TestWithParam<SvCase> {};

TEST_P(GnssTable, StoresTheReportCutToTheTable) {
  const SvCase& c = GetParam();
  GnssSvStatus st;
  memset(&st, 0, sizeof st);
  st.size = sizeof st;
  st.num_svs = c.claimed;
  for (size_t i = 0; i < c.cn0.size() && i < GNSS_MAX_SVS; i++) {
    st.gnss_sv_list[i].svid = (int16_t)(i + 1);
    st.gnss_sv_list[i].c_n0_dbhz = c.cn0[i];
  }
  gnss_sv_status_callback_test(&st);
  int num = -1;
  int values[GNSS_SV_TABLE];
  gpsGet_PRN_SN_Num(&num, values);
  ASSERT_EQ(num, c.table[0]);
  EXPECT_EQ(gpsGetSVNum(), c.table[0]);
  for (int i = 0; i < num && i + 1 < (int)c.table.size(); i++) EXPECT_EQ(values[i], c.table[i + 1]) << i;
}

std::vector<float> many(int n, float v) { return std::vector<float>(n, v); }
std::vector<int> counted(int n, int v) {
  std::vector<int> out(1, n);
  out.insert(out.end(), n, v);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, GnssTable,
    ::testing::Values(
        SvCase{"DensitiesTruncate", 3, {34.9f, 20.0f, 0.5f}, {3, 34, 20, 0}},
        SvCase{"NoSatellites", 0, {}, {0}},
        SvCase{"SixtyFourFit", 64, many(64, 41.0f), counted(64, 41)},
        // A report claiming more than its list holds is kept to the table.
        SvCase{"EightyClaimedAreSixtyFour", 80, many(64, 33.0f), counted(64, 33)},
        SvCase{"NegativeCountIsNone", -5, {}, {0}},
        // The module's floats are outside input: not a number reads 0, a
        // density past the int range is held at its end.
        SvCase{"OddDensitiesHeld", 4, {NAN, 3e9f, -3e9f, -0.9f}, {4, 0, INT_MAX, INT_MIN, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Wi-Fi access-point table ----------------------------------------------

struct ApCase {
  const char* name;
  std::string line;  // one result line after the header
  std::string addr_text;
  std::vector<uint8_t> addr;  // the first six address bytes
  int32_t frequency;
  int32_t level;
  std::string ssid;
};
class ApTable : public ::testing::TestWithParam<ApCase> {};

TEST_P(ApTable, ReadsEachFieldInsideItsOwnBounds) {
  const ApCase& c = GetParam();
  std::string reply = "bssid / frequency / signal level / flags / ssid\n" + c.line + "\n";
  ASSERT_EQ(kwifi_take_scan_reply(reply.c_str()), 2);
  ASSERT_EQ(kwifi_parse_lines(), 1);
  const kwifi_ap& ap = kwifi_ap_table()[0];
  EXPECT_EQ(ap.addr_text, c.addr_text);
  EXPECT_EQ(std::vector<uint8_t>(ap.addr, ap.addr + 6), c.addr);
  EXPECT_EQ(ap.frequency, c.frequency);
  EXPECT_EQ(ap.sig_level, c.level);
  EXPECT_EQ(ap.name, c.ssid);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ApTable,
    ::testing::Values(
        ApCase{"AllFields", "00:11:22:aa:bb:cc\t2437\t-41\t[ESS]\tlab", "00:11:22:aa:bb:cc",
               {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}, 2437, -41, "lab"},
        // An empty field is 0; its number is not taken from the field behind
        // it (a plain decimal reader skips the tab as a blank).
        ApCase{"EmptyFrequencyIsZero", "aa:bb\t\t-52\t[ESS]\thidden", "aa:bb",
               {0xaa, 0xbb, 0, 0, 0, 0}, 0, -52, "hidden"},
        ApCase{"EmptyLevelIsZero", "aa\t2412\t\t 7\tx", "aa", {0xaa, 0, 0, 0, 0, 0}, 2412, 0, "x"},
        ApCase{"HugeNumbersHeld", "aa\t99999999999\t-99999999999", "aa", {0xaa, 0, 0, 0, 0, 0},
               INT32_MAX, INT32_MIN, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- FM without a device ------------------------------------------------------

class FmNoRadio : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    platform_log_install();
  }
  void TearDown() override { unsetenv("DEVICE_ROOT"); }
  sim::Device dev;
};

TEST_F(FmNoRadio, EveryRequestFailsAndNothingStaysOpen) {
  EXPECT_EQ(Radio_Open(875), -1);
  EXPECT_EQ(Radio_IsOpen(), 0);
  int rssi = 0;
  uint8_t status = 0;
  int freq = 0;
  EXPECT_EQ(Radio_GetRssi(&rssi), -1);
  EXPECT_EQ(Radio_CheckStatus(&status, &freq, &rssi), -1);
  EXPECT_EQ(Radio_Tune(900), -1);
  EXPECT_EQ(Radio_Close(), -1);
  freq = 875;
  EXPECT_EQ(Radio_SKD_Test(&status, &freq, &rssi), -1);
  EXPECT_EQ(status, 1);
  EXPECT_NE(dev.log().find("open err! fd = -1"), std::string::npos);
}

}  // namespace
