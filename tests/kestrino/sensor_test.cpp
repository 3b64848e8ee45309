// Command 21's built-in sensor checks and command 0's sensor start on a
// simulated device, through the simulated PC link, against the simulated
// sensor service (its scenario in "/dev/sim/sensors", its calls in
// "/dev/sim/sensors.calls"). The device clock runs ten times faster: the
// checks' 1.9 s and 2 s limits pass in a fifth of a host second.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "sim/pclink/pclink.h"
#include "sim/sensors/sensors_sim.h"
#include "tests/kestrino/request_bytes.h"

namespace {

constexpr int kStartMs = 15000;
constexpr int kClockScale = 10;

using ktest::bytes;
using ktest::count;

// Every sensor type the checks know, one handle each (handle = type).
const char kListed[] =
    "sensor 1 1 0.25 BMI160 Accelerometer\n"
    "sensor 2 2 0.1 AK0991X Magnetometer\n"
    "sensor 4 4 0.5 BMI160 Gyroscope\n"
    "sensor 5 5 0.1 STK3X1X Light\n"
    "sensor 6 6 0.1 BMP280 Pressure\n"
    "sensor 8 8 0.1 STK3X1X Proximity\n";

// The agent on a device whose sensor service plays `scenario` ("" : no
// service library in the tree).
struct SensorAgent {
  explicit SensorAgent(const std::string& scenario, int clock_scale = kClockScale) {
    dev.set_clock_scale(clock_scale);
    if (!scenario.empty()) {
      EXPECT_EQ(sim::sensors::set_scenario(dev.root(), scenario), "");
    }
    link = std::make_unique<sim::PcLink>(dev.root());
    proc = std::make_unique<sim::Process>(dev, std::vector<std::string>{KESTRINO_PATH});
    std::string hello;
    EXPECT_TRUE(link->wait_agent(kStartMs, &hello)) << dev.log();
  }
  sim::PcReply request(uint8_t cmd, const std::string& data) {
    sim::PcReply r;
    EXPECT_TRUE(link->request(cmd, data, &r)) << "cmd " << int(cmd);
    return r;
  }
  // Result cell `id` through command 3, or -1 when it does not answer 1 byte.
  int cell(int id) {
    sim::PcReply r = request(3, bytes({id}));
    return r.length == 1 ? static_cast<uint8_t>(r.payload[0]) : -1;
  }
  std::string calls() const { return dev.read("/dev/sim/sensors.calls"); }

  sim::Device dev;
  std::unique_ptr<sim::PcLink> link;
  std::unique_ptr<sim::Process> proc;
};

TEST(KestrinoSensors, CommandZeroOpensTheSensorService) {
  SensorAgent a{std::string(kListed)};
  EXPECT_EQ(a.calls(), "") << "nothing opens the service before command 0";
  sim::PcReply r = a.request(0, bytes({0}));
  EXPECT_EQ(r.payload.substr(0, 17), "Kestrino Version:");
  std::string calls = a.calls();
  EXPECT_NE(calls.find("fetch default 1\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("getSensorsList\n"), std::string::npos) << calls;
  // The other sub-commands of command 0 leave the service alone.
  a.dev.remove("/dev/sim/sensors.calls");
  EXPECT_EQ(a.request(0, bytes({3})).length, 0);
  EXPECT_EQ(a.calls(), "");
}

// One operator measurement (data 0x20, kind, mode) per row, on a fresh
// agent with the row's events.
struct MeasureCase {
  const char* name;
  std::string events;  // scenario lines after the sensor list
  int kind, mode;
  int length;           // reply length
  std::string payload;  // reply bytes when length > 0
  int cell_id;          // command 3 id of the row's result cell, 0: none
  int cell;             // its value afterwards
  const char* log;      // a line the check logs, or nullptr
};

void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

class SensorMeasure : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(SensorMeasure, RepliesTheMeasuredValuesAndStoresTheJudgement) {
  const MeasureCase& c = GetParam();
  SensorAgent a(std::string(kListed) + c.events);
  sim::PcReply r = a.request(21, bytes({0x20, c.kind, c.mode}));
  EXPECT_EQ(r.length, c.length);
  EXPECT_EQ(sim::hex_bytes(r.payload), sim::hex_bytes(c.payload));
  if (c.cell_id) {
    EXPECT_EQ(a.cell(c.cell_id), c.cell);
  }
  if (c.log) {
    EXPECT_NE(a.dev.log().find(c.log), std::string::npos) << c.log;
  }
  // What a measurement switched on it switched off again.
  std::string calls = a.calls();
  EXPECT_EQ(count(calls, " 1\n") - count(calls, "fetch default 1\n"), count(calls, " 0\n"))
      << calls;
  EXPECT_EQ(calls.find("flush"), std::string::npos) << "only activate switches sensors";
  EXPECT_EQ(calls.find("batch"), std::string::npos);
  EXPECT_TRUE(a.proc->running());
}

INSTANTIATE_TEST_SUITE_P(
    Kestrino, SensorMeasure,
    ::testing::Values(
        MeasureCase{"accelerometer", "every 50 1 -9.81 0.5 0\n", 1, 1, 12,
                    bytes({1, 0, 0x26, 0x52, 0, 0, 1, 0xF4, 0, 0, 0, 0}), 28, 0,
                    "asensor value=< -9.8,  0.5,  0.0>"},
        MeasureCase{"accelerometer beyond 24 bits saturates", "at 10 1 20000 -16777.216 0\n", 1,
                    1, 12, bytes({0, 0xFF, 0xFF, 0xFF, 1, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), 28, 0,
                    nullptr},
        MeasureCase{"accelerometer without an event", "", 1, 1, -1, "", 28, 1,
                    "asensor the   not support"},
        MeasureCase{"light", "at 30 5 120.7\n", 2, 1, 2, bytes({0, 120}), 32, 0,
                    "light_value = 120"},
        MeasureCase{"light above 16 bits saturates", "at 30 5 100000\n", 2, 1, 2,
                    bytes({0xFF, 0xFF}), 32, 0, nullptr},
        MeasureCase{"proximity", "at 30 8 5\n", 2, 2, 1, bytes({5}), 32, 0,
                    "proximity_value = 5...."},
        MeasureCase{"proximity at distance 0 passes", "at 30 8 0\n", 2, 2, 1, bytes({0}), 32, 0,
                    nullptr},
        MeasureCase{"proximity without an event", "", 2, 2, -1, "", 32, 1,
                    "proximity_value = -1...."},
        MeasureCase{"gyroscope: its cell only, never a reply", "at 20 4 3.5 0 -2.5\n", 3, 0, -1,
                    "", 33, 0, "[gsensor] x_pass"},
        MeasureCase{"gyroscope without an event", "", 3, 1, -1, "", 33, 1,
                    "testSensor gsensor gsensor_result=1"},
        MeasureCase{"magnetic field", "at 20 2 -30.5 12 400\n", 4, 1, 10,
                    bytes({0, 1, 0, 30, 0, 0, 12, 0, 1, 0x90}), 34, 0, "msensor   test  SUCCESS"},
        MeasureCase{"magnetic field without an event", "", 4, 1, -1, "", 34, 1,
                    "msensor   not support"},
        MeasureCase{"pressure", "at 20 6 1013.25\n", 5, 1, 3, bytes({0x0F, 0x76, 0x02}), 35, 0,
                    "x_value:1013250"},
        MeasureCase{"pressure without an event", "", 5, 1, -1, "", 35, 1,
                    "psensor   not support"},
        MeasureCase{"kind 9 is no measurement", "", 9, 1, -1, "", 0, 0,
                    "NOT   SUPPORT THE COMMAND"}),
    [](const ::testing::TestParamInfo<MeasureCase>& info) {
      std::string n;
      for (const char* p = info.param.name; *p; p++) n += isalnum(*p) ? *p : '_';
      return n;
    });

TEST(KestrinoSensors, ModesWithoutAMeasurementFailWithoutTheService) {
  SensorAgent a(std::string(kListed) + "every 50 1 1 2 3\n");
  struct Case {
    int kind, mode;
  } cases[] = {{1, 0}, {1, 2}, {2, 0}, {2, 3}, {4, 2}, {5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " mode " << c.mode);
    EXPECT_EQ(a.request(21, bytes({0x20, c.kind, c.mode})).length, -1);
  }
  EXPECT_EQ(a.calls(), "") << "no check opened the service";
  // The cells keep their start values.
  EXPECT_EQ(a.cell(28), 1);
  EXPECT_EQ(a.cell(34), 1);
}

// The tests that run one accelerometer check after another run on the
// device's own pace: a check stops its reader with 100 ms of device time to
// spare, ten host milliseconds at the usual pace, which a loaded host can
// miss; the reader is then left waiting in the service and the next check
// refused.
constexpr int kBackToBackScale = 1;

TEST(KestrinoSensors, EachMeasurementJudgesOnlyItsOwnEvents) {
  SensorAgent a(std::string(kListed) + "every 50 1 0 0 9.8\n" + "at 30 5 42\n", kBackToBackScale);
  EXPECT_EQ(a.request(21, bytes({0x20, 1, 1})).length, 12);
  EXPECT_EQ(a.request(21, bytes({0x20, 2, 1})).length, 2);
  // The sensors go silent: an earlier reading must not pass them again.
  ASSERT_EQ(sim::sensors::set_scenario(a.dev.root(), kListed), "");
  EXPECT_EQ(a.request(21, bytes({0x20, 1, 1})).length, -1);
  EXPECT_EQ(a.cell(28), 1);
  EXPECT_EQ(a.request(21, bytes({0x20, 2, 1})).length, -1);
  EXPECT_EQ(a.cell(32), 1);
}

TEST(KestrinoSensors, EveryOpenListsTheSensorsAnew) {
  // The accelerometer moves to another handle between two checks; a list
  // kept from before would switch the old handle on and hear nothing.
  SensorAgent a(std::string(kListed) + "every 50 1 0 0 9.8\n", kBackToBackScale);
  EXPECT_EQ(a.request(21, bytes({0x20, 1, 1})).length, 12);
  ASSERT_EQ(sim::sensors::set_scenario(a.dev.root(),
                                       "sensor 11 1 0.25 Other Accelerometer\n"
                                       "every 50 11 0 0 -9.8\n"),
            "");
  a.dev.remove("/dev/sim/sensors.calls");
  sim::PcReply r = a.request(21, bytes({0x20, 1, 1}));
  EXPECT_EQ(sim::hex_bytes(r.payload), sim::hex_bytes(bytes({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x26, 0x48})));
  std::string calls = a.calls();
  EXPECT_NE(calls.find("activate 11 1\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("activate 1 "), std::string::npos) << calls;
}

TEST(KestrinoSensors, AvailabilityOfEachType) {
  struct Case {
    const char* name;
    const char* scenario;  // nullptr: no service at all
    int type;
    int length;
    std::string payload;
    bool service_called;
  } cases[] = {
      {"accelerometer with events", "every 50 1 0 0 9.8\n", 1, 1, bytes({0}), true},
      {"proximity that sends nothing still switches", "", 8, 1, bytes({0}), true},
      {"orientation is not checked", "", 3, 1, bytes({1}), false},
      {"type 11 is not checked", "", 11, 1, bytes({1}), false},
      {"type 0x30 is no command", "", 0x30, -1, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SensorAgent a(std::string(kListed) + c.scenario);
    sim::PcReply r = a.request(21, bytes({c.type}));
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.payload, c.payload);
    std::string calls = a.calls();
    EXPECT_EQ(calls.find("activate") != std::string::npos, c.service_called) << calls;
    if (c.service_called) {
      const std::string h = std::to_string(c.type);
      EXPECT_NE(calls.find("activate " + h + " 1\nactivate " + h + " 0\n"), std::string::npos)
          << calls;
    }
  }
}

TEST(KestrinoSensors, WithoutTheServiceOrTheSensorTheChecksFail) {
  {
    SCOPED_TRACE("no service");
    SensorAgent a("");
    EXPECT_EQ(a.request(21, bytes({1})).payload, bytes({1}));
    EXPECT_EQ(a.request(21, bytes({0x20, 1, 1})).length, -1);
    EXPECT_NE(a.dev.log().find("Cannot connect to ISensors hidl service!"), std::string::npos);
    EXPECT_NE(a.dev.log().find("sensor open failed"), std::string::npos);
  }
  {
    SCOPED_TRACE("no pressure sensor listed");
    SensorAgent a("sensor 1 1 0.25 BMI160 Accelerometer\n");
    EXPECT_EQ(a.request(21, bytes({6})).payload, bytes({1}));
    EXPECT_EQ(a.request(21, bytes({0x20, 5, 1})).length, -1);
    EXPECT_EQ(a.cell(35), 1);
    EXPECT_NE(a.dev.log().find("psensor_type < 0"), std::string::npos);
    EXPECT_EQ(a.calls().find("activate"), std::string::npos);
  }
}

TEST(KestrinoSensors, AtMostOneAbandonedReaderPerSensor) {
  // The proximity sensor never answers: the first check's reader stays in
  // the service past its time and is left there; later checks of the same
  // sensor start no second one, and other sensors go on as usual.
  SensorAgent a(std::string(kListed) + "every 50 1 0 0 9.8\n");
  EXPECT_EQ(a.request(21, bytes({8})).payload, bytes({0}));
  EXPECT_NE(a.dev.log().find("reader still waits in the service after its time; abandoned"),
            std::string::npos);
  EXPECT_EQ(a.request(21, bytes({8})).payload, bytes({0}));
  EXPECT_NE(a.dev.log().find("reader of an earlier check still waits; no read this time"),
            std::string::npos);
  EXPECT_EQ(a.request(21, bytes({0x20, 2, 2})).length, -1);
  EXPECT_NE(a.dev.log().find("reader of an earlier check still waits in the service"),
            std::string::npos);
  EXPECT_EQ(count(a.dev.log(), "abandoned\n"), 1u) << "one abandoned reader only";
  EXPECT_EQ(a.request(21, bytes({0x20, 1, 1})).length, 12);
  EXPECT_EQ(a.request(0, bytes({0})).payload.substr(0, 17), "Kestrino Version:");
}

}  // namespace
