// The calibration items against the simulated sensor hub nodes: the
// commands each writes, its verdict for the hub's answers, and the result
// byte in both record files; the accelerometer calibration through an
// extension library. On a clock ten times faster.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sensors/sensors_sim.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::host_file;
using qbtest::result_byte;

constexpr const char* kConfigSensors =
    "sensor\tAcc\tBMI160 Accelerometer\n"
    "sensor\tGyroscope\tBMI160 Gyroscope\n"
    "sensor\tMagnetic\tAK0991X Magnetometer\n";

constexpr const char* kSensorsListed =
    "sensor 1 1 0.25 BMI160 Accelerometer\n"
    "sensor 4 4 0.5 BMI160 Gyroscope\n"
    "sensor 2 2 0 AK0991X Magnetometer\n"
    "sensor 8 8 0.1 STK3X1X Proximity Sensor\n"
    "sensor 5 5 0.1 STK3X1X Light Sensor\n";

// A tap on the prompt's middle button ("Start").
constexpr const char* kStart = "start";

struct CaliCase {
  const char* name;
  int id;
  int row;                   // of the item in the proposed menu
  const char* answers;       // the hub's, one per command
  const char* listed;        // the service's sensors
  std::vector<const char*> keys;  // pressed at the item's prompts
  int result;                // recorded byte (0: nothing recorded)
  const char* commands;      // written to the command node, in order
  const char* logged;        // a line the run must log; "" : none
  const char* missing = nullptr;  // a node the tree lacks
};
class Calibration : public ::testing::TestWithParam<CaliCase> {};

// Runs the item at `row` of the proposed menu, presses `keys` at its
// prompts and leaves the menu so that both record files are written.
std::vector<sim::OperatorStep> proposed_item_steps(const Bench& b, int row,
                                                   const std::vector<const char*>& keys) {
  auto steps = b.choose_root_row(4);  // "> Proposed Items"
  for (int i = 0; i < row; i++)
    steps.push_back({"show_suggestion_test_menu: mmitest waite key", "volumedown"});
  steps.push_back({"show_suggestion_test_menu: mmitest waite key", "volumeup"});
  for (const char* k : keys)
    steps.push_back({kPromptWaits, std::string(k) == kStart ? qbtest::tap_middle() : k});
  steps.push_back({"finish_cali: mmitest cali", ""});
  steps.push_back({"show_suggestion_test_menu: mmitest waite key", "power"});
  steps.push_back({"show_suggestion_test_menu: back to father Menu", ""});
  steps.push_back({kRootWaits, ""});
  return steps;
}

TEST_P(Calibration, WritesTheCommandsJudgesTheAnswersAndRecordsInBothFiles) {
  const CaliCase& c = GetParam();
  Bench b(qbtest::config_with({c.id}, std::string("key\tPower\t116\n") + kConfigSensors), 10);
  ASSERT_EQ(sim::sensors::set_scenario(b.dev.root(), c.listed), "");
  ASSERT_EQ(sim::sensors::set_calibrator(b.dev.root(), c.answers), "");
  if (c.missing) {
    ASSERT_EQ(remove((b.dev.root() + c.missing).c_str()), 0);
  }
  b.start();
  ASSERT_TRUE(b.operate(proposed_item_steps(b, c.row, c.keys)));

  EXPECT_EQ(b.dev.read(sim::sensors::kCalibratorCalls), c.commands) << b.log_tail();
  const std::string phone = b.dev.read("/productinfo/wholephonetest.txt");
  const std::string board = b.dev.read("/productinfo/PCBAtest.txt");
  EXPECT_EQ(result_byte(phone, c.id), c.result) << b.log_tail();
  EXPECT_EQ(result_byte(board, c.id), c.result);
  if (*c.logged) {
    EXPECT_NE(b.dev.log().find(c.logged), std::string::npos) << c.logged;
  }
  // What the item switched on it switched off again.
  const std::string calls = b.dev.read("/dev/sim/sensors.calls");
  for (const char* h : {"1", "2", "4", "8", "5"}) {
    size_t on = calls.rfind(std::string("activate ") + h + " 1");
    if (on == std::string::npos) continue;
    EXPECT_NE(calls.find(std::string("activate ") + h + " 0", on), std::string::npos)
        << "sensor " << h << "\n" << calls;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Calibration,
    ::testing::Values(
        CaliCase{"AccelerometerResultZeroPasses", 51, 0, "0\n2\n0\n", kSensorsListed, {}, 1,
                 "0 1 1\n1 1 1\n3 1 1\n", "mmitest casetime asensorcali"},
        CaliCase{"AccelerometerResultOneFails", 51, 0, "0\n2\n1\n", kSensorsListed, {}, 2,
                 "0 1 1\n1 1 1\n3 1 1\n", ""},
        CaliCase{"GyroscopePasses", 52, 0, "0\n2\n0\n", kSensorsListed, {}, 1,
                 "0 4 1\n1 4 1\n3 4 1\n", ""},
        // No result ready: op 3 is never sent.
        CaliCase{"GyroscopeNoResultFailsWithoutAskingForIt", 52, 0, "0\n1\n", kSensorsListed, {},
                 2, "0 4 1\n1 4 1\n", ""},
        CaliCase{"MagnetometerPasses", 53, 0, "0\n2\n0\n", kSensorsListed, {}, 1,
                 "0 2 1\n1 2 1\n3 2 1\n", "mmitest casetime msensorcali"},
        CaliCase{"MagnetometerNoResultFails", 53, 0, "0\n0\n", kSensorsListed, {}, 2,
                 "0 2 1\n1 2 1\n", ""},
        // The data node answers "2" from the start and keeps it: the
        // result read after op 3 is not 0.
        CaliCase{"StaleAnswerFails", 51, 0, "2\n-\n-\n", kSensorsListed, {}, 2,
                 "0 1 1\n1 1 1\n3 1 1\n", ""},
        CaliCase{"DataNodeMissingFails", 51, 0, "", kSensorsListed, {}, 2, "0 1 1\n1 1 1\n",
                 "open sensor cali data: /sys/class/wdmk_sensorhub/sensor_hub/calibrator_data faild",
                 sim::sensors::kCalibratorData},
        // No command reaches the hub: the data node's old answer is not
        // taken for a result.
        CaliCase{"CommandNodeMissingFails", 51, 0, "", kSensorsListed, {}, 2, "",
                 "mmitest open /sys/class/wdmk_sensorhub/sensor_hub/calibrator_cmd failed",
                 sim::sensors::kCalibratorCmd},
        // The sensor is not listed: the start command was written, the
        // calibration ends unfinished and records nothing.
        CaliCase{"AccelerometerNotListedUnfinished", 51, 0, "0\n",
                 "sensor 4 4 0.5 BMI160 Gyroscope\n", {}, 0, "0 1 1\n", ""},
        // Id 54: the manual calibration is the first row, the automatic
        // one the second.
        CaliCase{"ProximityAutoPasses", 54, 1, "0\n2\n0\n", kSensorsListed, {}, 1,
                 "0 8 1\n1 8 1\n3 8 1\n", ""},
        CaliCase{"ProximityAutoWithoutLightUnfinished", 54, 1, "0\n",
                 "sensor 8 8 0.1 STK3X1X Proximity Sensor\n", {}, 0, "0 8 1\n", ""},
        CaliCase{"ProximityManualBothStepsPass", 54, 0, "-\n2\n0\n-\n2\n0\n", kSensorsListed,
                 {kStart, kStart}, 1, "0 8 5\n1 8\n3 8\n0 8 6\n1 8\n3 8\n", ""},
        CaliCase{"ProximityManualFirstStepFailsEndsTheDialogue", 54, 0, "-\n1\n", kSensorsListed,
                 {kStart}, 2, "0 8 5\n1 8\n", ""},
        CaliCase{"ProximityManualOperatorFails", 54, 0, "", kSensorsListed, {"power"}, 2, "",
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExternCase {
  const char* name;
  const char* library;
  const char* sent;  // logged
  int result;
};
class ExternCalibration : public ::testing::TestWithParam<ExternCase> {};

// A library that claims "AT+SENSORCALI" takes the accelerometer
// calibration: the hub nodes are not touched, and the library's reply
// decides the verdict.
TEST_P(ExternCalibration, SendsTheCommandToTheLibrary) {
  const ExternCase& c = GetParam();
  Bench b(qbtest::config_with({51}, std::string("key\tPower\t116\n") + kConfigSensors), 10);
  ASSERT_EQ(sim::sensors::set_scenario(b.dev.root(), kSensorsListed), "");
  ASSERT_EQ(sim::sensors::set_calibrator(b.dev.root(), "0\n2\n0\n"), "");
  b.dev.write("/vendor/lib/npidevice/libsensorcali.so", host_file(c.library), 0755);
  b.start();
  ASSERT_TRUE(b.operate(proposed_item_steps(b, 0, {})));
  EXPECT_EQ(b.dev.read(sim::sensors::kCalibratorCalls), "");
  // The command as sent and the library's reply.
  EXPECT_NE(b.dev.log().find(c.sent), std::string::npos) << c.sent << b.log_tail();
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/wholephonetest.txt"), 51), c.result);
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 51), c.result);
}

INSTANTIATE_TEST_SUITE_P(Replies, ExternCalibration,
                         ::testing::Values(ExternCase{"OkPasses", SENSORCALI_OK_LIB,
                                                      "AT+SENSORCALI=1,0,2 answered 0 [OK]", 1},
                                           ExternCase{"ErrorFails", SENSORCALI_ERROR_LIB,
                                                      "AT+SENSORCALI=1,0,2 answered 0 [ERROR]", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
