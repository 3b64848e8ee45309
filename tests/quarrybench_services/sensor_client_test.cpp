// The sensor service client in this process against the simulated service
// loaded by passthrough from a fresh device tree: connection retries, the
// list and its power clamp, lookup by name, the calls each operation makes,
// converted events, and the input device search.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <android/log.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "quarrybench/services/sensors.h"
#include "sim/harness.h"
#include "sim/input/input.h"
#include "sim/sensors/sensors_sim.h"

namespace {

// Runs the client's functions against a service whose behaviour each test writes as scenario text
// into its own device tree. The text reaches the global sensor_list and sensor_count through
// sensor_load, so the lookup, enable and poll tests load first. Results are checked in return
// values, in the log text gathered by capture, and in the calls file of the device tree. Logger,
// environment and client state belong to the whole process, so the fixture sets them anew for each
// test. The stristr cases need none of this.
const char kListed[] =
    "sensor 11 1 0.25 BMI160 Accelerometer\n"
    "sensor 12 8 0 STK3X1X Proximity\n"
    "sensor 13 0 0 Meta\n";

// Every log message of this process since the last SetUp, one per line.
std::mutex log_lock;
std::string log_text;
// Installed as the process-wide log sink, so it takes the lock for each append. A null message
// still adds an empty line.
void capture(const struct __android_logger_data*, const char* message) {
  std::lock_guard<std::mutex> g(log_lock);
  log_text += std::string(message ? message : "") + "\n";
}

class SensorClient : public ::testing::Test {
 protected:
  void SetUp() override {
    __android_log_set_logger(capture);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    {
      std::lock_guard<std::mutex> g(log_lock);
      log_text.clear();
    }
    // The root must be in the environment before the clock reload and the client reset, so that
    // neither works from the previous test's device.
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    platform_clock_reload();
    sensor_client_reset();
  }
  void TearDown() override {
    // Reset comes while DEVICE_ROOT still names this device; dev itself is destroyed only after
    // TearDown.
    sensor_client_reset();
    unsetenv("DEVICE_ROOT");
  }
  void scenario(const std::string& text) {
    // A failed ASSERT here leaves only this helper: the calling test records the failure and runs
    // on.
    ASSERT_EQ(sim::sensors::set_scenario(dev.root(), text), "");
    dev.remove("/dev/sim/sensors.calls");
  }
  std::string calls() { return dev.read("/dev/sim/sensors.calls"); }
  std::string log() {
    std::lock_guard<std::mutex> g(log_lock);
    return log_text;
  }

  sim::Device dev;
};

struct ConnectCase {
  const char* name;
  // The connection attempt at which the service appears, counted from 1.
  int appear;
  int result;
  int retries;  // "remaining retry" lines
};
class Connect : public SensorClient, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(Connect, RetriesUntilTheServiceAppearsOrTenAttemptsFailed) {
  const ConnectCase& c = GetParam();
  scenario("appear " + std::to_string(c.appear) + "\n" + kListed);
  EXPECT_EQ(sensor_load(), c.result);
  const std::string l = log();
  // The first failed attempt reports 9 remaining, so the line for r belongs to failure 10 - r.
  // With 2 retries, the lines for 9 and 8 must be present and those for 7 to 1 absent.
  for (int r = 9; r >= 1; r--) {
    std::string line = "getService() unsuccessful, try again soon (remaining retry " +
                       std::to_string(r) + ").";
    EXPECT_EQ(l.find(line) != std::string::npos, 10 - r <= c.retries) << line;
  }
  EXPECT_EQ(l.find("Cannot connect to ISensors hidl service!") != std::string::npos,
            c.result < 0);
  EXPECT_EQ(sensor_count, c.result == 0 ? 3 : 0);
  if (c.result < 0) {
    EXPECT_EQ(sensor_poll(nullptr, 4), -19);
  }
}

// Tenth and Never expect the same nine retry lines; only the result and the final "Cannot connect"
// message tell them apart.
INSTANTIATE_TEST_SUITE_P(Attempts, Connect,
                         ::testing::Values(ConnectCase{"First", 1, 0, 0},
                                           ConnectCase{"Third", 3, 0, 2},
                                           ConnectCase{"Tenth", 10, 0, 9},
                                           ConnectCase{"Never", 11, -1, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SensorClient, ListKeepsTheServiceRecordsAndClampsAPowerBelowOneMicroamp) {
  scenario(kListed);
  ASSERT_EQ(sensor_load(), 0);
  ASSERT_EQ(sensor_count, 3);
  EXPECT_STREQ(sensor_list[0].name, "BMI160 Accelerometer");
  EXPECT_EQ(sensor_list[0].handle, 11);
  EXPECT_EQ(sensor_list[0].type, 1);
  EXPECT_FLOAT_EQ(sensor_list[0].power, 0.25f);
  // The proximity sensor is listed with power 0 and must come out as 0.001, while the 0.25 above
  // stays as given.
  EXPECT_FLOAT_EQ(sensor_list[1].power, 0.001f);
  EXPECT_NE(log().find("Reported power 0.000000 not deemed sane, clamping to 0.001000"),
            std::string::npos);
}

struct LookupCase {
  const char* name;
  const char* pattern;
  int index;
};
class Lookup : public SensorClient, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, FindsTheFirstSensorWhoseNameHoldsThePatternInAnyCase) {
  scenario(kListed);
  ASSERT_EQ(sensor_load(), 0);
  // The result is an index into sensor_list, not a handle: "proxim" gives 1, though that sensor's
  // handle is 12.
  EXPECT_EQ(getSensorId(GetParam().pattern), GetParam().index);
}

// "e" occurs in both the accelerometer's name and "Meta"; the lower index wins.
INSTANTIATE_TEST_SUITE_P(Names, Lookup,
                         ::testing::Values(LookupCase{"Exact", "BMI160 Accelerometer", 0},
                                           LookupCase{"LowerCase", "bmi160 accelerometer", 0},
                                           LookupCase{"Part", "proxim", 1},
                                           LookupCase{"FirstOfSeveral", "e", 0},
                                           LookupCase{"Absent", "Gyroscope", -1},
                                           LookupCase{"Longer", "Proximity Sensor X", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SensorClient, EnableFlushesAndBatchesDisableOnlySwitchesOffUnknownSendsNothing) {
  scenario(kListed);
  ASSERT_EQ(sensor_load(), 0);
  // Drops whatever loading recorded, so the comparison below sees only the enable and disable
  // calls.
  dev.remove("/dev/sim/sensors.calls");
  EXPECT_EQ(sensor_enable("proximity"), 1);
  EXPECT_EQ(sensor_disable("proximity"), 1);
  EXPECT_EQ(sensor_enable("Gyroscope"), -1);
  EXPECT_EQ(sensor_disable("Gyroscope"), -1);
  // Pins the order as well as the calls: enabling activates, flushes, then batches, and disabling
  // adds a single line. The calls use handle 12 where the return values above are index 1. The two
  // Gyroscope calls leave no line.
  EXPECT_EQ(calls(), "activate 12 1\nflush 12\nbatch 12 1 50000000\nactivate 12 0\n");
}

TEST_F(SensorClient, PollConvertsEventsAndStopsAtItsMaximum) {
  scenario(std::string(kListed) + "at 0 11 1.5 -2.5 9.75\nat 0 11 1 1 1\nat 0 11 2 2 2\n");
  ASSERT_EQ(sensor_load(), 0);
  ASSERT_EQ(sensor_enable("Accelerometer"), 0);
  sensors_event_t ev[2];
  // The fill pattern makes a field the client forgets to write visible; flags, for example, must
  // really be set to 0.
  memset(ev, 0x5a, sizeof ev);
  ASSERT_EQ(sensor_poll(ev, 2), 2);
  // The flush completion first, then the first sample.
  EXPECT_EQ(ev[0].type, SENSOR_TYPE_META_DATA);
  EXPECT_EQ(ev[0].meta_data.what, META_DATA_FLUSH_COMPLETE);
  EXPECT_EQ(ev[1].version, (int)sizeof(sensors_event_t));
  EXPECT_EQ(ev[1].sensor, 11);
  EXPECT_EQ(ev[1].type, SENSOR_TYPE_ACCELEROMETER);
  EXPECT_FLOAT_EQ(ev[1].data[0], 1.5f);
  EXPECT_FLOAT_EQ(ev[1].data[1], -2.5f);
  EXPECT_FLOAT_EQ(ev[1].data[2], 9.75f);
  EXPECT_EQ(ev[1].flags, 0u);
  sensors_event_t more[8];
  // Enabling queued one flush completion and the scenario adds three samples, four events in all.
  // The first poll took two, so two remain although there is room for eight.
  EXPECT_EQ(sensor_poll(more, 8), 2);
}

TEST_F(SensorClient, PollErrorOfTheServiceIsMinusOne) {
  scenario(std::string(kListed) + "poll_error 0\n");
  ASSERT_EQ(sensor_load(), 0);
  sensors_event_t ev[4];
  // Distinct from the -19 that Connect expects when no service was reached.
  EXPECT_EQ(sensor_poll(ev, 4), -1);
}

struct StristrCase {
  const char* name;
  const char* hay;
  const char* needle;
  int at;  // -1: NULL
};
class Stristr : public ::testing::TestWithParam<StristrCase> {};

TEST_P(Stristr, FindsTheFirstPositionIgnoringCase) {
  const StristrCase& c = GetParam();
  char* p = stristr(c.hay, c.needle);
  if (c.at < 0) {
    EXPECT_EQ(p, nullptr);
  } else {
    // Compares addresses: the result must point into hay itself, not merely at equal text.
    EXPECT_EQ(p, c.hay + c.at);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Stristr,
                         ::testing::Values(StristrCase{"Start", "Light Sensor", "light", 0},
                                           StristrCase{"Middle", "STK Light", "LIGHT", 4},
                                           StristrCase{"FirstOfTwo", "abAB", "ab", 0},
                                           StristrCase{"EmptyNeedle", "abc", "", -1},
                                           StristrCase{"Absent", "abc", "abd", -1},
                                           StristrCase{"NeedleLonger", "ab", "abc", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SensorClient, InputSearchStopsAtTheFirstMissingNode) {
  for (const char* n : {"event0", "event1", "event2", "event3"}) {
    ASSERT_EQ(sim::input::add_device(dev.root(), n, std::string("name=dev-") + n + "\nkeys=116\n"),
              "");
  }
  ASSERT_EQ(sim::input::add_device(dev.root(), "event5", "name=headset-jack\nkeys=226\n"), "");
  int fd = get_sensor_name("dev-event3");
  // Success is an open descriptor, which the test has to close.
  ASSERT_GE(fd, 0);
  dev_close(fd);
  // Names compare with case.
  EXPECT_EQ(get_sensor_name("DEV-EVENT3"), -1);
  // event5 lies behind the missing event4.
  EXPECT_EQ(get_sensor_name("headset"), -1);
  // The log shows where the search ended: the failed stat of event4 is reported and event5 is not
  // mentioned at all.
  EXPECT_NE(log().find("stat /dev/input/event4 failed"), std::string::npos);
  EXPECT_EQ(log().find("/dev/input/event5"), std::string::npos);
}

}  // namespace
