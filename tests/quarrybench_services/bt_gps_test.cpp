// What the Bluetooth and GPS modules report, fed the way their callbacks
// are: the device list from device reports, the satellite figures from
// status reports.
#include <limits.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarrybench/services/bt.h"
#include "quarrybench/services/gps.h"

namespace {

struct SvCase {
  const char* name;
  int claimed;
  std::vector<float> cn0;
  std::vector<int> want;  // the count, then the densities read back
};
class SvReport : public ::testing::TestWithParam<SvCase> {};

TEST_P(SvReport, CountHeldToTheListDensitiesWhole) {
  const SvCase& c = GetParam();
  gps_reset_sv_count();
  static GnssSvStatus st;
  memset(&st, 0, sizeof st);
  st.size = sizeof st;
  st.num_svs = c.claimed;
  for (size_t i = 0; i < c.cn0.size(); i++) st.gnss_sv_list[i].c_n0_dbhz = c.cn0[i];
  gnss_sv_status_callback_test(&st);
  int snr[GPS_SV_SLOTS];
  int prev = -1;
  ASSERT_EQ(gps_sv_snapshot(snr, GPS_SV_SLOTS, &prev), c.want[0]);
  EXPECT_EQ(prev, 0);
  EXPECT_EQ(gps_pretest_value(), c.want[0]);
  for (size_t i = 1; i < c.want.size(); i++) EXPECT_EQ(snr[i - 1], c.want[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, SvReport,
    ::testing::Values(SvCase{"DensitiesCutTowardZero", 3, {34.9f, 20.0f, -0.9f}, {3, 34, 20, 0}},
                      SvCase{"ClaimPastTheList", GPS_SV_SLOTS + 16, {}, {GPS_SV_SLOTS}},
                      SvCase{"NegativeClaimIsNone", -5, {1.0f}, {0}},
                      // The module's floats are outside input: not a number
                      // reads 0, one past the int range is held at its end.
                      SvCase{"OddDensitiesHeld", 3, {NAN, 3e9f, -3e9f}, {3, 0, INT_MAX, INT_MIN}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BtDeviceReport, NameCutToItsFieldAndEachAddressOnce) {
  eng_bt_clear_devices();
  uint8_t addr[6] = {0x00, 0x1a, 0x7d, 0xda, 0x71, 0x13};
  std::string long_name(300, 'n');
  bt_property_t props[] = {{BT_PROPERTY_BDNAME, (int)long_name.size(), &long_name[0]},
                           {BT_PROPERTY_BDADDR, 6, addr}};
  eng_bt_device_found(2, props);
  eng_bt_device_found(2, props);  // the same device again
  bt_property_t name_only[] = {{BT_PROPERTY_BDNAME, 5, (void*)"ghost"}};
  eng_bt_device_found(1, name_only);
  ASSERT_EQ(eng_bt_device_count(), 1);
  bt_device d;
  ASSERT_EQ(eng_bt_device(0, &d), 0);
  EXPECT_STREQ(d.addr_text, "00:1A:7D:DA:71:13");
  EXPECT_EQ(std::string(d.name), long_name.substr(0, BT_NAME_SIZE - 1));
}

}  // namespace
