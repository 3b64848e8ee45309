// The simulated Wi-Fi chip of a device tree: the driver module image, the
// supplicant's configuration template, and a fake supplicant that init
// starts on "ctl.start wpa_supplicant" and that serves the control socket
// with scripted replies.
//
// Script "/dev/sim/wifi", one statement per line ("#" starts a comment):
//   COMMAND => REPLY   the reply to COMMAND (the request without its
//                      "IFNAME=... " prefix); "\n" and "\t" in REPLY stand
//                      for a line feed and a tab
//   owner=UID          the control socket's owner (the daemon runs as root)
//   start_after=PATH   the daemon says it runs only once the device file
//                      PATH exists (its socket is up before)
// Without a line: ATTACH, DETACH, REMOVE_NETWORK all and SCAN answer "OK\n",
// PING "PONG\n", GET_CAPABILITY channels a 2.4 GHz-only list, SCAN_RESULTS
// the header line alone, anything else "UNKNOWN COMMAND\n". Every request
// is answered: the client library waits 10 s for a reply that never comes.
// The script is read again for every request. Each request is appended to
// "/dev/sim/wifi.calls" as it came.
#pragma once

#include <string>

namespace sim::wifi {

inline constexpr char kScript[] = "/dev/sim/wifi";
inline constexpr char kCalls[] = "/dev/sim/wifi.calls";
inline constexpr char kSupplicantProgram[] = "/system/bin/wpa_supplicant";
inline constexpr char kScanHeader[] = "bssid / frequency / signal level / flags / ssid";

// Puts the fake supplicant, its init script, the driver module and the
// configuration template into the tree at `root`, and writes `script`.
// "" or an error text.
std::string install(const std::string& root, const std::string& script);
// Replaces the script only.
std::string set_script(const std::string& root, const std::string& script);
// The requests the supplicant received, one a line.
std::string calls(const std::string& root);

}  // namespace sim::wifi
