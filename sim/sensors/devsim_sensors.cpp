// `devsim sensors DIR LINE...`: gives a device tree the simulated sensor
// service and a scenario, one scenario line per argument (see
// sensors_sim.h); with no LINE the scenario is read from standard input.
#include <stdio.h>

#include <iostream>
#include <iterator>
#include <string>

#include "sim/devsim.h"
#include "sim/sensors/sensors_sim.h"

namespace {

int run_sensors(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: devsim sensors DIR LINE...\n"
            "  appear N | poll_error N | sensor HANDLE TYPE POWER NAME |\n"
            "  at MS HANDLE X [Y Z] | every MS HANDLE X [Y Z] [until MS]\n");
    return 2;
  }
  std::string scenario;
  if (argc == 2) {
    scenario.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    for (int i = 2; i < argc; i++) scenario += std::string(argv[i]) + "\n";
  }
  std::string err = sim::sensors::set_scenario(argv[1], scenario);
  if (!err.empty()) {
    fprintf(stderr, "devsim sensors: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

DEVSIM_COMMAND(sensors, "sensors", "DIR LINE...",
               "the simulated sensor service and its scenario (one line per argument)",
               run_sensors);
