// The simulated NFC controller of a device tree: the driver node
// "/dev/sec-nfc" (device model "nfc", sec_nfc_model.cpp) and the fake
// "nfc_nci" hardware module (sim/hal/nfc_nci) that relays the NFC stack's
// packets to it, as the board's module does.
//
// Scenario "/dev/sim/nfc", one "key=value" a line ("#" starts a comment);
// every key is optional:
//   bootloader=ok|bad|silent  the answer to the bootloader query
//   reset=ok|bad|silent       the answer to CORE_RESET_CMD
//   init=ok|bad|silent        the answer to CORE_INIT_CMD
//   firmware=A.B.C            the version in the CORE_INIT answer (1.4.9)
//   open=ok|fail|reset        how the module's open completes: its event
//                             with status 0 or 1, or by resetting the
//                             controller itself (its answer comes first)
//   tag=4|1|2|other|none      the tag activated after discovery starts
//   tag_after_ms=N            device milliseconds until then (500)
// "ok" answers as a controller does, "bad" answers with a wrong status,
// "silent" never answers. "/dev/sim/nfc.calls" gets one line per packet
// and request the controller saw: "ioctl 0x40045301 2", "> 20 00 01 01",
// "< 40 00 03 00 10 01".
#pragma once

#include <string>

namespace sim::nfc {

inline constexpr char kScenario[] = "/dev/sim/nfc";
inline constexpr char kCalls[] = "/dev/sim/nfc.calls";
inline constexpr char kModulePath[] = "/vendor/lib/hw/nfc_nci.default.so";

// Copies the module into the tree at `root`. "" or an error text.
std::string install_module(const std::string& root);
// Installs the module and writes `scenario`. "" or an error text.
std::string set_scenario(const std::string& root, const std::string& scenario);

// The value of `key` in the scenario of the tree at `root`, or `fallback`.
std::string setting(const std::string& root, const std::string& key, const std::string& fallback);

}  // namespace sim::nfc
