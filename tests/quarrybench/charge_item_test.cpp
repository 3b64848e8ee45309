// The charger item against the simulated power supply, whose nodes change
// over the device's clock (ten times faster here): each row a charger
// scenario, the operator's keys and the verdict; charging is allowed again
// when the item returns.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/power_supply/power_supply.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

constexpr const char* kMenuWaits = "show_pcba_test_menu: mmitest waite key";

constexpr const char* kBattery =
    "battery/health Unknown\n"
    "battery/real_time_voltage 3900\n"
    "battery/charger_voltage 5000\n";

// 50 current readings: 10 low, 30 at `middle`, 10 high.
std::string samples(int middle) {
  std::string s = "cycle battery/real_time_current";
  for (int i = 0; i < 10; i++) s += " 0";
  for (int i = 0; i < 30; i++) s += " " + std::to_string(middle);
  for (int i = 0; i < 10; i++) s += " 5000";
  return s + "\n";
}

struct ChargeCase {
  const char* name;
  std::string scenario;  // after kBattery
  std::vector<sim::OperatorStep> during;  // from the item's prompt on
  int result;
  std::vector<const char*> logged;
  std::vector<const char*> unlogged;
};
class ChargeItem : public ::testing::TestWithParam<ChargeCase> {};

TEST_P(ChargeItem, JudgesTheChargingCurrentAndLeavesChargingOn) {
  const ChargeCase& c = GetParam();
  Bench b(qbtest::config_with({16}), 10);
  ASSERT_EQ(sim::power_supply::set_scenario(b.dev.root(), std::string(kBattery) + c.scenario), "");
  b.start();
  auto steps = b.choose_root_row(2);
  steps.push_back({kMenuWaits, "volumeup"});
  ASSERT_TRUE(b.operate(steps));
  // The worker's first lines and the prompt's waiting line come in either
  // order: the row's waits look from the item's start, once the prompt
  // waits (keys pressed before it would be dropped).
  const size_t item_start = b.op.cursor();
  ASSERT_TRUE(b.operate({{kPromptWaits, ""}}));
  if (!c.during.empty()) b.op.set_cursor(item_start);
  steps = c.during;
  steps.push_back({kMenuWaits, "power"});
  steps.push_back({"write_bin: /productinfo/PCBAtest.txt", ""});
  steps.push_back({kRootWaits, ""});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 16), c.result) << b.log_tail();
  const std::string log = b.dev.log();
  for (const char* l : c.logged) EXPECT_NE(log.find(l), std::string::npos) << l << b.log_tail();
  for (const char* l : c.unlogged) EXPECT_EQ(log.find(l), std::string::npos) << l;
  // Whatever the measurement switched, the item hands the phone back
  // charging.
  std::vector<std::string> writes = sim::power_supply::stop_writes(b.dev.root());
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Chargers, ChargeItem,
    ::testing::Values(
        ChargeCase{"UsbWithEnoughCurrentPasses", "usb/online 1\nbattery/real_time_current 500\n",
                   {}, 1, {"mmitest charging current 500 mA"}, {"battery full"}},
        ChargeCase{"AcWithEnoughCurrentPasses", "ac/online 1\nbattery/real_time_current 230\n",
                   {}, 1, {"mmitest charging current 230 mA"}, {}},
        // The middle 30 of the 50 sorted readings count, not the outliers.
        ChargeCase{"MiddleReadingsAt200Pass", "usb/online 1\n" + samples(200), {}, 1,
                   {"mmitest charging current 200 mA"}, {}},
        ChargeCase{"MiddleReadingsAt199Fail", "usb/online 1\n" + samples(199), {}, 2,
                   {"mmitest charging current 199 mA"}, {}},
        ChargeCase{"LowCurrentOnAFullBatteryFails",
                   "usb/online 1\nbattery/real_time_current 80\nbattery/real_time_voltage 4150\n",
                   {}, 2, {"mmitest battery full"}, {}},
        // External charger IC: the fuel gauge falls when charging stops.
        ChargeCase{"ExternalIcSwingPasses",
                   "usb/online 1\nbattery/real_time_current ext charge ic\n"
                   "wdmkfgu/fgu_current -100\nstopped wdmkfgu/fgu_current -500\n",
                   {}, 1, {"cur_diff1=400,cur_diff2=400"}, {}},
        ChargeCase{"ExternalIcFirstReadingAtTheLimitPasses",
                   "usb/online 1\nbattery/real_time_current ext charge ic\n"
                   "wdmkfgu/fgu_current -40\n",
                   {}, 1, {}, {"cur_diff1"}},
        ChargeCase{"ExternalIcWithoutSwingFails",
                   "usb/online 1\nbattery/real_time_current ext charge ic\n"
                   "wdmkfgu/fgu_current -41\nstopped wdmkfgu/fgu_current -300\n",
                   {}, 2, {"cur_diff1=259,cur_diff2=259"}, {}},
        // Readings near the int limits: neither the sum of the middle
        // readings nor the fuel gauge's differences wrap.
        ChargeCase{"LargeReadingsDoNotWrapTheSum",
                   "usb/online 1\nbattery/real_time_current 2000000000\n", {}, 1,
                   {"mmitest charging current 2000000000 mA"}, {}},
        ChargeCase{"ExternalIcDifferencesDoNotWrap",
                   "usb/online 1\nbattery/real_time_current ext charge ic\n"
                   "wdmkfgu/fgu_current -2000000000\nstopped wdmkfgu/fgu_current 2000000000\n",
                   {}, 2, {"cur_diff1=-4000000000,cur_diff2=-4000000000"}, {}},
        // Readings past the int range read as the nearest limit, as the
        // device's 32-bit conversion has them: cut to int they would wrap
        // into 200 mA and into a fuel-gauge reading of -40 mA, both passes.
        ChargeCase{"ReadingPastTheIntRangeDoesNotWrapIntoAPass",
                   "usb/online 1\nbattery/real_time_current -4294967096\n", {}, 2,
                   {"mmitest charging current -2147483648 mA"}, {}},
        ChargeCase{"ExternalIcReadingPastTheIntRangeDoesNotWrapIntoAPass",
                   "usb/online 1\nbattery/real_time_current ext charge ic\n"
                   "wdmkfgu/fgu_current -4294967336\n",
                   {}, 2, {"cur_diff1=0,cur_diff2=0"}, {}},
        // Online but discharging: the item keeps waiting for the operator.
        ChargeCase{"DischargingUntilTheOperatorFails",
                   "usb/online 1\nbattery/real_time_current discharging\n",
                   {{"mmitest not in charging", ""}, {"mmitest not in charging", "power"}}, 2,
                   {}, {"mmitest charging current"}},
        // No charger: the pass keys are locked; only a fail ends it.
        ChargeCase{"NoChargerOnlyFails", "usb/online 0\nac/online 0\n",
                   {{"no charger online, pass locked", "volumedown"},
                    {"mmitest key=114", "power"}},
                   2, {}, {"mmitest charging current", "keyVD solved"}},
        // The charger plugged in 3 s (device time) into the item.
        ChargeCase{"ChargerPluggedInLaterPasses",
                   "usb/online 0\nat 3000 usb/online 1\nbattery/real_time_current 400\n",
                   {{"no charger online, pass locked", ""}}, 1,
                   {"mmitest charging current 400 mA"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
