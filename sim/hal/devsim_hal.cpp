// `devsim hal DIR ID LINE...`: installs the simulated HAL module ID
// ("bluetooth", "gps") in a device tree with its script, one line per
// argument (see sim/hal/hal_sim.h).
#include <stdio.h>

#include <string>

#include "sim/devsim.h"
#include "sim/hal/hal_sim.h"

namespace {

int run_hal(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: devsim hal DIR bluetooth|gps [LINE...]\n");
    return 2;
  }
  std::string script;
  for (int i = 3; i < argc; i++) script += std::string(argv[i]) + "\n";
  std::string err = sim::hal::install(argv[1], argv[2], script);
  if (!err.empty()) {
    fprintf(stderr, "devsim hal: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

DEVSIM_COMMAND(hal, "hal", "DIR ID LINE...",
               "a simulated HAL module (bluetooth, gps) and its script (one line per argument)",
               run_hal);
