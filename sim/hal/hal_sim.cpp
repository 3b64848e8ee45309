/*
 * Puts a simulated HAL module into a device tree and reads back what was asked of it. The install
 * step copies the library that kModules names for the id, then writes the script; the loaded
 * module later appends its calls to a file beside that script.
 */
#include "sim/hal/hal_sim.h"

#include <sys/stat.h>

#include "platform/host/host_files.h"

namespace sim::hal {

namespace {

const struct {
  const char* id;
  const char* library;
} kModules[] = {
    {"bluetooth", HAL_BLUETOOTH_PATH},
    {"gps", HAL_GPS_PATH},
};

}  // namespace

std::string install(const std::string& root, const std::string& id, const std::string& script) {
  const char* library = nullptr;
  for (const auto& m : kModules)
    if (id == m.id) library = m.library;
  if (!library) return "no simulated module \"" + id + "\"";
  std::string lib;
  if (!platform::host::read_file(library, &lib)) return std::string("can't read ") + library;
  std::string dir = root + "/vendor/lib/hw";
  if (platform::host::make_dirs(dir, 0755) != 0) return "can't make " + dir;
  // Replaced whole: a library already mapped by a process stays intact.
  std::string to = dir + "/" + id + ".default.so";
  if (platform::host::replace_file(to, lib) != 0) return "can't write " + to;
  chmod(to.c_str(), 0755);
  std::string script_path = root + "/dev/sim/" + id;
  // The script goes in last, so a failure here leaves the new library already installed.
  if (platform::host::replace_file(script_path, script) != 0) return "can't write " + script_path;
  return std::string();
}

std::string calls(const std::string& root, const std::string& id) {
  std::string out;
  platform::host::read_file(root + "/dev/sim/" + id + ".calls", &out);
  return out;
}

}  // namespace sim::hal
