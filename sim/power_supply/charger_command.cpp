// `devsim charger DIR [LINE...]`: gives a device tree a charger and battery
// scenario (sim/power_supply/power_supply.h), one statement per argument;
// without a LINE it prints what was written to the charger's stop node.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "sim/devsim.h"
#include "sim/power_supply/power_supply.h"

namespace {

int run_charger(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: devsim charger DIR [LINE...]\n"
            "  NODE VALUE | at MS NODE VALUE | stopped NODE VALUE | cycle NODE V1 V2 ...\n"
            "  NODE below /sys/class/power_supply/, e.g. usb/online, battery/real_time_current\n"
            "  without LINE: the values written to battery/stop_charge, oldest first\n");
    return 2;
  }
  std::string dir = argv[1];
  struct stat st;
  if (stat((dir + "/dev/effects").c_str(), &st) != 0) {
    fprintf(stderr, "devsim charger: %s is not a device tree\n", dir.c_str());
    return 2;
  }
  if (argc == 2) {
    for (const std::string& v : sim::power_supply::stop_writes(dir))
      printf("stop_charge %s\n", v.c_str());
    return 0;
  }
  std::string scenario;
  for (int i = 2; i < argc; i++) scenario += std::string(argv[i]) + "\n";
  std::string err = sim::power_supply::set_scenario(dir, scenario);
  if (!err.empty()) {
    fprintf(stderr, "devsim charger: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

DEVSIM_COMMAND(charger, "charger", "DIR [LINE...]",
               "the simulated charger and battery nodes and their scenario, or the stop "
               "node's writes",
               run_charger);
