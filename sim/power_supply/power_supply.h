// The simulated charger and battery: the power-supply nodes under
// "/sys/class/power_supply" answered from a scenario that changes them over
// the device's clock, and the charger's stop node recorded.
//
// Scenario "/dev/sim/power_supply", one statement a line ("#" starts a
// comment line); NODE is a path below "/sys/class/power_supply/"
// ("usb/online", "battery/real_time_current"), VALUE the rest of the line:
//   NODE VALUE              the node's value from the start
//   at MS NODE VALUE        its value from MS device milliseconds after the
//                           process first read a power-supply node
//   stopped NODE VALUE      its value while charging is stopped (the stop
//                           node "battery/stop_charge" last got "1")
//   cycle NODE V1 V2 ...    successive reads take V1, V2, ... and start over
// Of the statements for a node, "stopped" wins while charging is stopped;
// otherwise the last one in the file whose time has come. A node no
// statement names is the plain file of the tree. Every write to the stop
// node is appended to "/dev/sim/power_supply.calls" as "stop_charge VALUE".
#pragma once

#include <string>
#include <vector>

namespace sim::power_supply {

inline constexpr char kNodeDir[] = "/sys/class/power_supply/";
inline constexpr char kStopNode[] = "/sys/class/power_supply/battery/stop_charge";
inline constexpr char kScenario[] = "/dev/sim/power_supply";
inline constexpr char kCalls[] = "/dev/sim/power_supply.calls";

// Writes the scenario into the tree at `root` and makes every node it names
// that the tree lacks (and the stop node, holding "0") as a file. "" or an
// error text.
std::string set_scenario(const std::string& root, const std::string& scenario);

// The values written to the stop node so far, oldest first ("0", "1").
std::vector<std::string> stop_writes(const std::string& root);

}  // namespace sim::power_supply
