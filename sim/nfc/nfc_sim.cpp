/*
 * Prepares a device tree for the NFC simulation by copying in the module library and then writing
 * the scenario. Each step stops at its first failure and returns the text; an empty string means
 * success.
 */
#include "sim/nfc/nfc_sim.h"

#include <sys/stat.h>

#include "platform/host/host_files.h"

namespace sim::nfc {

std::string install_module(const std::string& root) {
  std::string lib;
  if (!platform::host::read_file(NFC_MODULE_LIB_PATH, &lib))
    return std::string("can't read ") + NFC_MODULE_LIB_PATH;
  std::string dir = root + "/vendor/lib/hw";
  if (platform::host::make_dirs(dir, 0755) != 0) return "can't make " + dir;
  // Replaced whole: a library already mapped by a process stays intact.
  std::string to = root + kModulePath;
  if (platform::host::replace_file(to, lib) != 0) return "can't write " + to;
  chmod(to.c_str(), 0755);
  return std::string();
}

std::string set_scenario(const std::string& root, const std::string& scenario) {
  // The module goes first, so a failed install leaves the earlier scenario in place.
  std::string err = install_module(root);
  if (!err.empty()) return err;
  std::string to = root + kScenario;
  if (platform::host::replace_file(to, scenario) != 0) return "can't write " + to;
  return std::string();
}

}  // namespace sim::nfc
