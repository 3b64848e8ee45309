// `devsim wifi DIR LINE...`: gives a device tree the simulated Wi-Fi chip
// and the fake supplicant's script, one script line per argument (see
// sim/wifi/wifi_sim.h); with no LINE the script is read from standard input.
#include <stdio.h>

#include <iostream>
#include <iterator>
#include <string>

#include "sim/devsim.h"
#include "sim/wifi/wifi_sim.h"

namespace {

int run_wifi(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: devsim wifi DIR LINE...\n"
            "  COMMAND => REPLY (\\n, \\t escapes) | owner=UID\n");
    return 2;
  }
  std::string script;
  if (argc == 2) {
    script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    for (int i = 2; i < argc; i++) script += std::string(argv[i]) + "\n";
  }
  std::string err = sim::wifi::install(argv[1], script);
  if (!err.empty()) {
    fprintf(stderr, "devsim wifi: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

DEVSIM_COMMAND(wifi, "wifi", "DIR LINE...",
               "the simulated Wi-Fi chip and the fake supplicant's script (one line per argument)",
               run_wifi);
