/*
 * Builds a device's directory tree on the host in one fixed sequence and stops at the first
 * failure. Folders come first, then the nodes and properties from the tables, the sample
 * configuration, the process entries, the screen files and the model links. Every step reports
 * through a string, where empty means success, and the caller hands an error text up unchanged.
 * File writing and link making both go through mkdirs, so neither relies on the folder list being
 * complete. The effects file is written last, and devsim looks for exactly that file to recognise
 * a device tree.
 */
#include "sim/device_tree.h"

#include "platform/files.h"
#include "platform/host/host_access.h"
#include "sim/display/device_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace sim {
namespace {

// Creates each prefix of the path in turn: "/a/b" makes "/a", then "/a/b". Starting at index 1
// keeps the leading slash from yielding an empty first prefix. A directory that already exists is
// no error, so calling it again on the same tree works. An empty path makes nothing and counts as
// success.
std::string mkdirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
        return "can't create directory " + part + ": " + strerror(errno);
    }
  }
  return std::string();
}

// Directories the programs expect to exist on a booted device.
const char* const kDirs[] = {
    "/productinfo", "/vendor/etc", "/vendor/lib/hw", "/vendor/lib/npidevice",
    "/vendor/lib/kestrino", "/system/lib/hw", "/system/fonts", "/system/bin", "/data/qrel",
    "/data/misc/bluedroid", "/data/misc/wifi/sockets", "/data/gps/log", "/cache/recovery",
    "/dev/log", "/dev/input", "/dev/graphics", "/dev/pipe", "/dev/init", "/dev/sim",
    "/dev/block", "/proc", "/sdcard", "/mnt", "/mnt/media_rw", "/storage",
};

// Also used for the property table, where `path` holds the property name and `content` its value.
struct File {
  const char* path;
  const char* content;
};

// Plain sysfs and procfs nodes with plausible values. Device models replace
// some of them (framebuffer, input) when a later layer registers one.
const File kFiles[] = {
    {"/proc/cmdline", "console=ttyS1,115200n8 androidboot.hardware=wdmk loglevel=1\n"},
    {"/sys/class/backlight/wdmk_backlight/brightness", "102\n"},
    {"/sys/class/backlight/wdmk_backlight/max_brightness", "255\n"},
    {"/sys/class/leds/red/brightness", "0\n"},
    {"/sys/class/leds/green/brightness", "0\n"},
    {"/sys/class/leds/blue/brightness", "0\n"},
    {"/sys/class/leds/keyboard-backlight/brightness", "0\n"},
    {"/sys/class/leds/keyboard-backlight/max_brightness", "255\n"},
    {"/sys/class/timed_output/vibrator/enable", "0\n"},
    {"/sys/class/power_supply/ac/online", "0\n"},
    {"/sys/class/power_supply/usb/online", "1\n"},
    {"/sys/class/power_supply/battery/charger_voltage", "5000\n"},
    {"/sys/class/power_supply/battery/health", "Good\n"},
    {"/sys/class/power_supply/battery/real_time_current", "450\n"},
    {"/sys/class/power_supply/battery/real_time_voltage", "3920\n"},
    {"/sys/class/power_supply/battery/stop_charge", "0\n"},
    {"/sys/class/power_supply/battery/temp", "250\n"},
    {"/sys/class/power_supply/wdmkfgu/fgu_current", "450\n"},
    {"/sys/class/switch/h2w/state", "0\n"},
    {"/sys/kernel/headset/state", "0\n"},
    {"/sys/class/misc/wdmk_flash/test", ""},
    {"/sys/power/state", "on\n"},
    {"/sys/power/wake_lock", ""},
    {"/sys/power/wake_unlock", ""},
    {"/sys/block/mmcblk0/size", "30535680\n"},
    {"/sys/touchscreen/input_name", "wdmk_ts\n"},
    {"/sys/bus/platform/drivers/dwc_otg/is_support_otg", "1\n"},
    {"/sys/devices/20200000.usb/otg_status", "low\n"},
    {"/sys/devices/20200000.usb/host_enable", "enabled\n"},
    {"/sys/devices/20200000.usb/vbus_control", "off\n"},
    {"/sys/class/android_usb/android0/state", "CONFIGURED\n"},
};

// Properties as a freshly booted device has them.
const File kProperties[] = {
    {"ro.hardware", "wdmk"},
    {"ro.product.model", "WDMK-SIM"},
    {"ro.build.display.id", "wdmk-sim-userdebug"},
    {"ro.crypto.state", "unencrypted"},
    {"persist.modem.l.enable", "1"},
    {"init.svc.zygote", "running"},
};

// Item names of the sample configuration, by item id; ids without a name are
// written as unsupported case lines so that every id keeps its line.
const char* const kItemNames[65] = {
    "Lcd", "TP", "MultiTP", "Key", "Vibrator", "Backlight", "FrontCamera", "BackCamera",
    "Flash", "MainLoopback", "AssisLoopback", nullptr, "Receiver", "Headset", "Sdcard",
    "SIMCard", "Charge", nullptr, "FM", nullptr, nullptr, "Bluetooth", "WiFi", "GPS", "RTC",
    "OTG", "Tel", "NFC", nullptr, nullptr, nullptr, "Accelerometer", "Magnetic", nullptr,
    "Gyroscope", "LightProximity", "Pressure", nullptr, nullptr, nullptr, nullptr, "Fingersor",
    nullptr, nullptr, "LED", "EMMC", "Soundtrigger", "FlashLight", nullptr, "FrontAuxCamera",
    "BackAuxCamera", "AccelerCali", "GyroscopeCali", "MagneticCali", "ProximityCali", nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Torch",
};

// The order column simply repeats the id. Id 0 becomes "0<TAB>1<TAB>Lcd", while id 11, which has
// no name, becomes "11<TAB>0<TAB>reserved".
std::string sample_config() {
  std::string s = "# Factory test configuration of the simulated board.\n";
  s += "# case lines: order<TAB>supported<TAB>name (line n is item id n)\n";
  // The bound must match the length of kItemNames; raising it alone would read past the table, and
  // a longer table would lose its last entries.
  for (int id = 0; id < 65; id++) {
    const char* name = kItemNames[id];
    s += std::to_string(id) + "\t" + (name ? "1" : "0") + "\t" + (name ? name : "reserved") + "\n";
  }
  s += "key\tPower\t116\n";
  s += "key\tVolumeDown\t114\n";
  s += "key\tVolumeUp\t115\n";
  s += "sensor\tAcc\taccelerometer\n";
  s += "sensor\tPxy\tproximity\n";
  s += "sensor\tLux\tlight\n";
  s += "sensor\tGyroscope\tgyroscope\n";
  s += "sensor\tMagnetic\tmagnetic\n";
  s += "sensor\tPressure\tpressure\n";
  return s;
}

// Links every model library of this build into the tree's model folder, so
// that the programs started on it find their devices (platform/files.h).
std::string make_model_links(const std::string& root) {
  std::string dir = root + DEV_MODEL_LIBRARY_DIR;
  std::string err = mkdirs(dir);
  if (!err.empty()) return err;
  DIR* d = opendir(SIM_MODEL_DIR);
  if (!d) return std::string();  // no models built: plain files only
  while (dirent* e = readdir(d)) {
    size_t n = strlen(e->d_name);
    // The length test comes first because n - 3 would wrap around for shorter names. It also drops
    // ".", ".." and a file called just ".so".
    if (n <= 3 || strcmp(e->d_name + n - 3, ".so") != 0) continue;
    std::string from = std::string(SIM_MODEL_DIR) + "/" + e->d_name;
    std::string at = dir + "/" + e->d_name;
    // symlink() refuses a name that exists, so a link from an earlier init has to go first. A
    // failed unlink needs no check of its own: if the name is still there, symlink reports it.
    unlink(at.c_str());
    if (symlink(from.c_str(), at.c_str()) != 0) {
      err = "can't link " + at + " to " + from + ": " + strerror(errno);
      // Leaves the loop instead of returning, so that the directory handle is still closed below.
      break;
    }
  }
  closedir(d);
  return err;
}

}  // namespace

std::string model_library_dir() { return SIM_MODEL_DIR; }

// `mode` matters only when the file is created, and the umask applies to it; a file that exists is
// emptied and keeps its permissions.
std::string put_file(const std::string& root, const std::string& device_path,
                     const std::string& content, int mode) {
  std::string host = root + device_path;
  // `device_path` starts with a slash, so there is always one to cut at: "/sys/power/state" leaves
  // root + "/sys/power" to be created.
  std::string err = mkdirs(host.substr(0, host.rfind('/')));
  if (!err.empty()) return err;
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return "can't create " + host + ": " + strerror(errno);
  ssize_t n = write(fd, content.data(), content.size());
  close(fd);
  // A short write is a failure too, not only -1. Empty content passes, since writing 0 bytes
  // returns 0.
  if (n != static_cast<ssize_t>(content.size())) return "can't write " + host;
  return std::string();
}

// Nothing is rolled back on an error: whatever was made before the failing step stays on disk.
// Running it again on the same root is possible because each step accepts what is already there.
std::string make_device_tree(const std::string& root) {
  std::string err = mkdirs(root);
  if (!err.empty()) return err;
  for (const char* d : kDirs) {
    // Parents are made along the way, so the list needs only the deepest folders. Those missing
    // from it, such as the ones under /sys, appear when put_file writes their nodes.
    err = mkdirs(root + d);
    if (!err.empty()) return err;
  }
  for (const File& f : kFiles) {
    err = put_file(root, f.path, f.content);
    if (!err.empty()) return err;
  }
  for (const File& p : kProperties) {
    // Properties go through the host property interface rather than put_file, so this function
    // does not need to know how they are stored.
    if (platform::host::property_set_at(root.c_str(), p.path, p.content) != 0)
      return std::string("can't set property ") + p.path;
  }
  err = put_file(root, "/vendor/etc/PCBA.conf", sample_config());
  if (!err.empty()) return err;
  // The simulated /proc has init and the system server for the dispatcher's
  // "system_server" lookup; kill() may only ever reach these.
  err = put_file(root, "/proc/1/status", "Name:\tinit\nState:\tS (sleeping)\nPid:\t1\n");
  if (!err.empty()) return err;
  err = put_file(root, "/proc/612/status",
                 "Name:\tsystem_server\nState:\tS (sleeping)\nPid:\t612\n");
  if (!err.empty()) return err;
  // Arguments in a /proc cmdline file end with a NUL byte. Adding it to a std::string keeps it in
  // the size, so 14 bytes are written; a plain C string would lose it.
  err = put_file(root, "/proc/612/cmdline", std::string("system_server", 13) + '\0');
  if (!err.empty()) return err;
  err = make_screen_files(root);
  if (!err.empty()) return err;
  err = make_model_links(root);
  if (!err.empty()) return err;
  // Must stay the last step: after a first init that failed earlier, the missing file makes devsim
  // reject the directory. On a tree made again it also clears the effects recorded so far.
  return put_file(root, "/dev/effects", "");
}

}  // namespace sim
