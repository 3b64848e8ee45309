/*
 * Builds the simulated Wi-Fi files under a host directory that stands for the device's root, by
 * appending each device path to it. install writes the fixed files and ends with set_script, and
 * both go through write_in, whose empty text means success. No state is kept in memory, so
 * set_script and calls work from the tree alone.
 */
#include "sim/wifi/wifi_sim.h"

#include <sys/stat.h>

#include "platform/host/host_files.h"

namespace sim::wifi {

namespace {

std::string write_in(const std::string& root, const std::string& device_path,
                     const std::string& data, int mode) {
  std::string to = root + device_path;
  // With root "/tmp/t" and path "/dev/sim/wifi" this is "/tmp/t/dev/sim".
  std::string dir = to.substr(0, to.rfind('/'));
  if (platform::host::make_dirs(dir, 0755) != 0) return "can't make " + dir;
  // Replaced whole: a program already running from it stays intact.
  if (platform::host::replace_file(to, data) != 0) return "can't write " + to;
  // replace_file is given no mode, so the program's execute bits come from here.
  chmod(to.c_str(), mode);
  return std::string();
}

}  // namespace

std::string install(const std::string& root, const std::string& script) {
  // Read before the first write, so an unreadable program leaves the tree untouched.
  std::string program;
  if (!platform::host::read_file(SIM_WPA_SUPPLICANT_PATH, &program))
    return std::string("can't read ") + SIM_WPA_SUPPLICANT_PATH;
  const struct {
    const char* path;
    std::string data;
    int mode;
  } files[] = {
      {kSupplicantProgram, program, 0755},
      // The supplicant says itself when its socket is up.
      {"/dev/init/wpa_supplicant", std::string("exec=") + kSupplicantProgram + "\nstart=none\n",
       0644},
      {"/lib/modules/wdmkwl_ng.ko", "simulated wdmkwl_ng module image\n", 0644},
      {"/vendor/etc/wifi/wpa_supplicant.conf",
       "ctrl_interface=wlan0\nupdate_config=1\np2p_disabled=1\n", 0644},
  };
  // The first failure ends the install, with the files before it left in place.
  for (const auto& f : files) {
    std::string err = write_in(root, f.path, f.data, f.mode);
    if (!err.empty()) return err;
  }
  return set_script(root, script);
}

std::string set_script(const std::string& root, const std::string& script) {
  return write_in(root, kScript, script, 0644);
}

std::string calls(const std::string& root) {
  std::string out;
  platform::host::read_file(root + kCalls, &out);
  return out;
}

}  // namespace sim::wifi
