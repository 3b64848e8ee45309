// The simulated FM radio driver "/dev/fm" (device model "fm", fm_model.cpp)
// and what a scenario sets up for it.
//
// The node exists only while the driver is loaded: a tree without the plain
// file "/dev/fm" fails the open with ENOENT. The stations are read from
// "/dev/sim/fm" on every request, one line each:
//
//   station FREQ RSSI   a station at FREQ (units of 100 kHz: 1017 is
//                       101.7 MHz) heard with RSSI (the driver's magnitude:
//                       95 means -95 dBm)
//   fail REQUEST        power_up, power_down, tune, seek, rssi or status
//                       fails (EIO)
//
// The driver answers power up and down, tune, seek (upward or downward from
// the given frequency to the next station within 87.5 to 108.0 MHz, once
// round the band; none: ETIMEDOUT) and the RSSI of the tuned frequency (120
// away from every station), and the status of the tuned frequency (status
// byte 0, its RSSI, the frequency). Tune, seek, RSSI and status fail with
// EIO while the radio is powered down. Every request is appended to "/dev/sim/fm.calls":
// "power_up 875", "seek 875 up -> 1017", "tune 1017", "rssi 1017 = 95",
// "status 1017 = 95", "power_down", with " failed" at the end of a refused one.
#pragma once

#include <string>

namespace sim::fm {

constexpr char kNode[] = "/dev/fm";
constexpr char kScenario[] = "/dev/sim/fm";
constexpr char kCalls[] = "/dev/sim/fm.calls";

// Loads the driver (makes the node) with the stations and failures given.
// "" or an error text.
std::string set_scenario(const std::string& device_root, const std::string& lines);

}  // namespace sim::fm
