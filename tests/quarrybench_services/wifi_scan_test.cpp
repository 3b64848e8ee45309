// Scan result lines as the supplicant writes them, split into their
// fields: each field cut to its size, a missing frequency refused.
#include <gtest/gtest.h>

#include <string>

#include "quarrybench/services/wifi.h"

namespace {

struct LineCase {
  const char* name;
  std::string line;
  int ret;
  std::string bssid;
  int frequency;
  int level;
  std::string ssid;
};
class ScanLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ScanLine, SplitsAtTabs) {
  const LineCase& c = GetParam();
  wifi_ap ap;
  EXPECT_EQ(wifi_parse_line(c.line.c_str(), &ap), c.ret);
  EXPECT_EQ(ap.bssid, c.bssid);
  EXPECT_EQ(ap.frequency, c.frequency);
  EXPECT_EQ(ap.sig_level, c.level);
  EXPECT_EQ(ap.ssid, c.ssid);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ScanLine,
    ::testing::Values(
        LineCase{"AllFields", "00:11:22:33:44:55\t2437\t-41\t[ESS]\tlab", 0, "00:11:22:33:44:55",
                 2437, -41, "lab"},
        LineCase{"SsidKeepsItsTabs", "aa\t5180\t-60\t[ESS]\tx\ty", 0, "aa", 5180, -60, "x\ty"},
        LineCase{"NoSsid", "aa\t2412\t-70\t[ESS]", 0, "aa", 2412, -70, ""},
        LineCase{"NoFrequency", "00:11:22:33:44:55", -1, "00:11:22:33:44:55", 0, 0, ""},
        LineCase{"BssidCutToItsField", std::string(40, 'b') + "\t2412\t-1\t\ts", 0,
                 std::string(WIFI_BSSID_SIZE - 1, 'b'), 2412, -1, "s"},
        LineCase{"SsidCutToItsField", "aa\t2412\t-1\t\t" + std::string(300, 's'), 0, "aa", 2412, -1,
                 std::string(WIFI_SSID_SIZE - 1, 's')},
        // An empty field is 0: its number must not be read from the field
        // behind it (the tab is a blank to a plain decimal reader).
        LineCase{"EmptyFrequencyIsZero", "aa\t\t-52\t[ESS]\thidden", 0, "aa", 0, -52, "hidden"},
        LineCase{"EmptyLevelIsZero", "aa\t2412\t\t 7\tx", 0, "aa", 2412, 0, "x"},
        LineCase{"HugeFrequencyHeld", "aa\t99999999999\t-99999999999", 0, "aa", 2147483647,
                 -2147483647 - 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
