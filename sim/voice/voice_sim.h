// The simulated voice-wake DSP "/dev/rt5512" (device model "voice",
// rt5512_model.cpp) and what a scenario sets up for it.
//
// The node exists only while the driver is loaded: a tree without the plain
// file "/dev/rt5512" fails the open with ENOENT. The DSP takes writes as
// whole messages: the one-byte texts "0" (stop and reset) and "1" (start
// recognition, once firmware is loaded); any other write is a firmware
// image, loaded whole. Reads return one byte per event: 1 for a wake-up, 0
// when the stop request (ioctl request 2) ends a recognition. The scenario
// "/dev/sim/rt5512", read at each start, holds lines:
//
//   wake MS        a wake-up MS device milliseconds after the start (repeat
//                  for more)
//   ignore_stop    the stop request is recorded but never answered
//
// Every message and request is appended to "/dev/sim/rt5512.calls":
// "command 0", "command 1", "firmware 3072 bytes ABCDEF" (size and first
// bytes in hex, at most six), "wake", "stop".
#pragma once

#include <string>

namespace sim::voice {

constexpr char kNode[] = "/dev/rt5512";
constexpr char kScenario[] = "/dev/sim/rt5512";
constexpr char kCalls[] = "/dev/sim/rt5512.calls";

// Loads the driver (makes the node) with the scenario given. "" or an
// error text.
std::string set_scenario(const std::string& device_root, const std::string& lines);

}  // namespace sim::voice
