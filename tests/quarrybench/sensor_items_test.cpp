// The sensor items against the simulated sensor service: each item's
// scenarios (pass, fail, no events within its time, the service found on
// the third lookup or never), through the board's and the phone's
// single-item menus, on a clock ten times faster.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/display/capture.h"
#include "sim/sensors/sensors_sim.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

constexpr const char* kConfigSensors =
    "sensor\tAcc\tbmi160 accelerometer\n"  // listed as "BMI160 Accelerometer"
    "sensor\tGyroscope\tBMI160 Gyroscope\n"
    "sensor\tMagnetic\tAK0991X Magnetometer\n"
    "sensor\tPressure\tBMP280 Pressure\n"
    "sensor\tPxy\tSTK3X1X Proximity\n";
constexpr const char* kLux = "sensor\tLux\tSTK3X1X Light\n";

constexpr const char* kSensorsListed =
    "sensor 1 1 0.25 BMI160 Accelerometer\n"
    "sensor 4 4 0.5 BMI160 Gyroscope\n"
    "sensor 2 2 0 AK0991X Magnetometer\n"
    "sensor 6 6 0.1 BMP280 Pressure\n"
    "sensor 8 8 0.1 STK3X1X Proximity\n"
    "sensor 5 5 0.1 STK3X1X Light\n";

struct SensorCase {
  const char* name;
  int id;
  const char* tag;       // of the casetime line
  bool light;            // a light sensor configured
  const char* scenario;  // after the sensor lines
  const char* key;       // pressed at the item's prompt; "" : none
  int result;            // recorded byte
  std::vector<const char*> logged;    // lines the run must log
  std::vector<const char*> unlogged;  // and must not
  bool phone = false;    // through the phone's menu and file
};
class SensorItem : public ::testing::TestWithParam<SensorCase> {};

TEST_P(SensorItem, JudgesItsScenarioAndRecordsTheVerdict) {
  const SensorCase& c = GetParam();
  std::string extra = std::string("key\tPower\t116\n") + kConfigSensors + (c.light ? kLux : "");
  Bench b(qbtest::config_with({c.id}, extra), 10);
  ASSERT_EQ(sim::sensors::set_scenario(b.dev.root(), std::string(kSensorsListed) + c.scenario),
            "");
  b.start();
  const char* menu_waits =
      c.phone ? "show_phone_test_menu: mmitest waite key" : "show_pcba_test_menu: mmitest waite key";
  auto steps = b.choose_root_row(c.phone ? 3 : 2);
  steps.push_back({menu_waits, "volumeup"});
  if (*c.key) steps.push_back({kPromptWaits, c.key});
  std::string done = std::string("mmitest casetime ") + c.tag;
  // An item that found no service ends before its casetime line.
  steps.push_back({c.result == 0 ? "Cannot connect to ISensors hidl service!" : done.c_str(), ""});
  steps.push_back({menu_waits, "power"});
  const char* file = c.phone ? "/productinfo/wholephonetest.txt" : "/productinfo/PCBAtest.txt";
  std::string written = std::string("write_bin: ") + file;
  steps.push_back({written.c_str(), ""});
  steps.push_back({kRootWaits, ""});
  ASSERT_TRUE(b.operate(steps));

  EXPECT_EQ(result_byte(b.dev.read(file), c.id), c.result) << b.log_tail();
  const std::string log = b.dev.log();
  for (const char* l : c.logged) EXPECT_NE(log.find(l), std::string::npos) << l << b.log_tail();
  for (const char* l : c.unlogged) EXPECT_EQ(log.find(l), std::string::npos) << l;
  // What the item switched on it switched off again.
  const std::string calls = b.dev.read("/dev/sim/sensors.calls");
  for (const char* h : {"1", "2", "4", "6", "8", "5"}) {
    size_t on = calls.rfind(std::string("activate ") + h + " 1");
    if (on == std::string::npos) continue;
    EXPECT_NE(calls.find(std::string("activate ") + h + " 0", on), std::string::npos)
        << "sensor " << h << "\n" << calls;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SensorItem,
    ::testing::Values(
        // Accelerometer: each axis beyond 8.5; the configured name in other
        // letter case than the listed one.
        SensorCase{"AccelerometerPasses", 31, "asensor", false,
                   "at 100 1 9 0 0\nat 200 1 0 -9 0\nat 300 1 0 0 8.51\n", "", 1,
                   {"Reported power 0.000000 not deemed sane, clamping to 0.001000"},
                   {"remaining retry"}},
        SensorCase{"AccelerometerAtExactlyTheLimitFails", 31, "asensor", false,
                   "every 100 1 8.5 -8.5 8.5 until 25000\n", "", 2, {}, {}},
        SensorCase{"AccelerometerWithoutEventsFails", 31, "asensor", false, "", "", 2,
                   {"sent no events within the limit", "left behind"}, {}},
        SensorCase{"AccelerometerServiceOnThirdLookup", 31, "asensor", false,
                   "appear 3\nat 100 1 9 -9 9\n", "", 1,
                   {"getService() unsuccessful, try again soon (remaining retry 9).",
                    "getService() unsuccessful, try again soon (remaining retry 8)."},
                   {"remaining retry 7"}},
        SensorCase{"AccelerometerNoServiceRecordsNothing", 31, "asensor", false, "appear 99\n",
                   "", 0, {"Cannot connect to ISensors hidl service!", "remaining retry 1)."}, {}},
        // Gyroscope: 4 passes after a flush completion, 3.9 truncates to 3.
        SensorCase{"GyroscopePasses", 34, "gsensor", false,
                   "at 100 4 1 1 1\nat 200 4 4.0 1 1\nat 300 4 1 -5 1\nat 400 4 1 1 4.5\n", "", 1,
                   {}, {}},
        SensorCase{"GyroscopeBelowFourFails", 34, "gsensor", false,
                   "at 100 4 1 1 1\nevery 100 4 3.9 -3.9 3.9 until 25000\n", "", 2, {}, {}},
        // Pressure: a reading within 900 to 1100 hPa passes; the operator
        // fails a sensor that stays out of range.
        SensorCase{"PressurePasses", 36, "psensor", false, "at 100 6 900.0\n", "", 1, {}, {}},
        // A reading at once: the worker's verdict waits for the prompt
        // instead of being emptied out of the key queue when it starts.
        SensorCase{"PressureReadingAtOncePasses", 36, "psensor", false, "at 0 6 1000.0\n", "", 1,
                   {}, {}},
        SensorCase{"PressureOutOfRangeOperatorFails", 36, "psensor", false,
                   "every 200 6 850 until 60000\n", "power", 2, {}, {}, true},
        // Light and proximity.
        SensorCase{"ProximityWithoutLightPasses", 35, "lsensor", false,
                   "at 100 8 0\nat 200 8 5\n", "", 1, {}, {}},
        SensorCase{"ProximityAndLightPass", 35, "lsensor", true,
                   "at 100 8 0\nat 150 5 10\nat 200 5 20\nat 250 5 30\nat 300 5 40\n"
                   "at 350 5 50\nat 400 8 5\n",
                   "", 1, {}, {}, true},
        SensorCase{"ProximityWithoutEventsOperatorFails", 35, "lsensor", true, "", "power", 2,
                   {}, {}},
        // Magnetometer: every axis 20 away from the first reading; nothing
        // within 5 s fails through the watchdog. The sampler drops what came
        // in its first second as stale: the readings come midway between
        // that and the watchdog, 200 host ms from either at scale 10.
        SensorCase{"MagnetometerPasses", 32, "msensor", false,
                   "at 3000 2 10 10 10\nat 3100 2 40 10 10\nat 3200 2 40 40 10\n"
                   "at 3300 2 40 40 40\n",
                   "", 1, {}, {}, true},
        SensorCase{"MagnetometerWithoutEventsFailsInFiveSeconds", 32, "msensor", false, "", "",
                   2, {"no magnetic data within 5000 ms"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The pressure item's screen while its sensor reads out of range: the
// value line is drawn red on the row under "Pressure Sensor Testing...",
// and nothing else on the screen is red or green.
TEST(SensorScreen, PressureValueDrawnRedUnderTheTestingLine) {
  Bench b(qbtest::config_with({36}, std::string("key\tPower\t116\n") + kConfigSensors), 10);
  ASSERT_EQ(sim::sensors::set_scenario(b.dev.root(),
                                       std::string(kSensorsListed) + "every 100 6 850 until 600000\n"),
            "");
  b.start();
  auto steps = b.choose_root_row(2);
  steps.push_back({"show_pcba_test_menu: mmitest waite key", "volumeup"});
  steps.push_back({kPromptWaits, ""});
  ASSERT_TRUE(b.operate(steps));
  // The worker draws each reading after the prompt is up; it clears the
  // value row before drawing the next reading into it, so a frame taken in
  // between shows the row empty: look at a few frames for a drawn one.
  // Rows are 47 pixels high from y 118 (row 2): the value line is row 4.
  const int row4 = 118 + 2 * 47;
  sim::display::Frame f;
  for (int tries = 0; tries < 5; tries++) {
    unsigned flips = sim::display::flip_count(b.dev.root());
    ASSERT_TRUE(sim::display::wait_flips(b.dev.root(), flips + 2, qbtest::kStepMs));
    ASSERT_EQ(sim::display::last_frame(b.dev.root(), &f), "");
    if (sim::display::count_colour(f, 0xff0000, 0, row4, 720, row4 + 47) > 100) break;
  }
  EXPECT_GT(sim::display::count_colour(f, 0xff0000, 0, row4, 720, row4 + 47), 100);
  EXPECT_EQ(sim::display::count_colour(f, 0xff0000, 0, 0, 720, row4), 0);
  EXPECT_EQ(sim::display::count_colour(f, 0xff0000, 0, row4 + 47, 720, 1280), 0);
  EXPECT_EQ(sim::display::count_colour(f, 0x00ff00, 0, 0, 720, 1280), 0);
  // The prompt is still waiting (its line was read above).
  ASSERT_TRUE(b.operate({{"", "power"},
                         {"show_pcba_test_menu: mmitest waite key", "power"},
                         {kRootWaits, ""}}));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 36), 2);
}

// The pressure item run twice in one program: the second run starts
// without the pass mark, and its previous reading is the first run's last
// one, so the same reading again does not pass.
TEST(SensorPressure, SecondRunStartsWithoutThePassMarkAndKeepsThePreviousReading) {
  Bench b(qbtest::config_with({36}, std::string("key\tPower\t116\n") + kConfigSensors), 10);
  ASSERT_EQ(sim::sensors::set_scenario(b.dev.root(),
                                       std::string(kSensorsListed) + "at 100 6 1013.2\n"),
            "");
  b.start();
  auto steps = b.choose_root_row(2);
  steps.push_back({"show_pcba_test_menu: mmitest waite key", "volumeup"});
  steps.push_back({"test_psensor_start: mmitest casetime psensor", ""});
  steps.push_back({"show_pcba_test_menu: mmitest waite key", "volumeup"});
  steps.push_back({kPromptWaits, "power"});
  steps.push_back({"test_psensor_start: mmitest casetime psensor", ""});
  steps.push_back({"show_pcba_test_menu: mmitest waite key", "power"});
  steps.push_back({"write_bin: /productinfo/PCBAtest.txt", ""});
  steps.push_back({kRootWaits, ""});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 36), 2) << b.log_tail();
}

}  // namespace
