/*
 * Writes into a device tree on the host the files that the simulated sensor service and the
 * calibration model later read. Scenario setup installs the library first and stops if that fails;
 * calibrator setup is independent of it. Each function returns at its first error, leaving files
 * already written in place, and none checks the scenario text.
 */
#include "sim/sensors/sensors_sim.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <utility>

#include "platform/host/host_files.h"

namespace sim::sensors {

std::string install(const std::string& root) {
  std::string lib;
  if (!platform::host::read_file(SENSORS_IMPL_LIB_PATH, &lib))
    return std::string("can't read ") + SENSORS_IMPL_LIB_PATH;
  std::string dir = root + "/vendor/lib/hw";
  if (platform::host::make_dirs(dir, 0755) != 0) return "can't make " + dir;
  // Replaced whole: a library already mapped by a process stays intact.
  std::string to = dir + "/android.hardware.sensors@1.0-impl.so";
  if (platform::host::replace_file(to, lib) != 0) return "can't write " + to;
  chmod(to.c_str(), 0755);
  return std::string();
}

std::string set_scenario(const std::string& root, const std::string& scenario) {
  std::string err = install(root);
  if (!err.empty()) return err;
  std::string to = root + "/dev/sim/sensors";
  if (platform::host::replace_file(to, scenario) != 0) return "can't write " + to;
  return std::string();
}

std::string set_calibrator(const std::string& root, const std::string& answers,
                           const std::string& initial) {
  std::string dir = root + "/sys/class/wdmk_sensorhub/sensor_hub";
  if (platform::host::make_dirs(dir, 0755) != 0) return "can't make " + dir;
  // A null content pointer means an empty file. The calls log is not reset here, and its line
  // count selects the answer: with 2 lines logged, the next command gets the third.
  const std::pair<const char*, const std::string*> files[] = {
      {kCalibratorCmd, nullptr}, {kCalibratorData, &initial}, {kCalibratorScenario, &answers}};
  static const std::string empty;
  for (const auto& f : files) {
    std::string to = root + f.first;
    if (platform::host::replace_file(to, f.second ? *f.second : empty) != 0)
      return "can't write " + to;
  }
  return std::string();
}

}  // namespace sim::sensors
