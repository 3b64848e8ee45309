// The simulated sensor service of a device tree: its library installed as
// the passthrough ISensors implementation and its scenario.
//
// Scenario "/dev/sim/sensors", one statement per line ("#" starts a
// comment line):
//   appear N                       the service is there from the N-th lookup
//                                  of a process on (default 1)
//   poll_error N                   polls after the N-th answer with an error
//   sensor HANDLE TYPE POWER NAME  a listed sensor (TYPE as in sensor_t)
//   at MS HANDLE X [Y Z]           one event MS device-ms after activation
//   every MS HANDLE X [Y Z] [until MS2]
//                                  an event every MS, up to MS2 after activation
// A flush of an active sensor answers at once with a flush-complete meta
// event. "/dev/sim/sensors.calls" gets one line per service call.
#pragma once

#include <string>

namespace sim::sensors {

// Copies the service library into the tree at `root` ("/vendor/lib/hw").
// "" or an error text.
std::string install(const std::string& root);
// Installs the library and writes `scenario`. "" or an error text.
std::string set_scenario(const std::string& root, const std::string& scenario);

// The sensor hub's calibration nodes (device model "sensor_hub"): each
// command written to kCalibratorCmd is logged as one line of
// kCalibratorCalls, and kCalibratorData is rewritten with the scenario's
// next answer (kCalibratorScenario: one answer a line in command order;
// "-" keeps the node as it was).
inline constexpr char kCalibratorCmd[] = "/sys/class/wdmk_sensorhub/sensor_hub/calibrator_cmd";
inline constexpr char kCalibratorData[] = "/sys/class/wdmk_sensorhub/sensor_hub/calibrator_data";
inline constexpr char kCalibratorScenario[] = "/dev/sim/sensor_hub";
inline constexpr char kCalibratorCalls[] = "/dev/sim/sensor_hub.calls";
// Makes both nodes (the data node holding `initial`) and writes `answers`.
// "" or an error text.
std::string set_calibrator(const std::string& root, const std::string& answers,
                           const std::string& initial = "0\n");

}  // namespace sim::sensors
