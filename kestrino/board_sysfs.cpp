// Board drivers over sysfs nodes and shell commands: camera flash, battery
// temperature and charger, USB OTG, memory card, headset, and the lookup of
// the touch input device.
#define LOG_TAG "Kestrno"
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/text.h"
#include "kestrino/board.h"
#include "kestrino/klog.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace {

const char kBatTemp[] = "/sys/class/power_supply/battery/temp";
const char kStopCharge[] = "/sys/class/power_supply/battery/stop_charge";
const char kRealTimeCurrent[] = "/sys/class/power_supply/battery/real_time_current";
const char kFguCurrent[] = "/sys/class/power_supply/wdmkfgu/fgu_current";
const char kOtgSupport[] = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
const char kOtgHostEnable[] = "/sys/devices/20200000.usb/host_enable";
const char kOtgStatus[] = "/sys/devices/20200000.usb/otg_status";
const char kHeadsetState[] = "/sys/kernel/headset/state";
const char kTouchName[] = "/sys/touchscreen/input_name";

constexpr int kCurrentSamples = 20;
constexpr int kCurrentSumMin = 1020;  // 20 readings of 51 on average
// Used in the log line alone; the verdict rests on the sum. A sum of 1019 is logged as average 50
// beside minimum 50 and still fails, because the division drops the remainder.
constexpr int kCurrentShownMin = 50;
constexpr int kMkdirAttempts = 9;

// Reads at most `max` bytes of `path` into `buf` (max + 1 bytes, zeroed and
// terminated). The byte count, or -1 (errno set) when it won't open or read.
int read_node(const char* path, char* buf, int max) {
  // Clearing max + 1 bytes does more than terminate the text: otgDisable and otgIdStatus compare a
  // fixed number of bytes with memcmp, and after a short read the rest must be zeros rather than
  // stack leftovers.
  memset(buf, 0, static_cast<size_t>(max) + 1);
  int fd = dev_open(path, O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n = dev_read(fd, buf, static_cast<size_t>(max));
  // Closing may change errno, and find_input_dev builds its return value from the errno of the
  // failed open or read.
  int saved = errno;
  dev_close(fd);
  errno = saved;
  return n < 0 ? -1 : static_cast<int>(n);
}

int run_status(const char* cmd) { return platform_system(cmd) == 0 ? 0 : -1; }

}  // namespace

extern "C" int flashlightSetValue(int value) {
  char cmd[200];
  // The node gets the value as hexadecimal text of at least two digits: 10 is sent as "0x0a".
  text_format(cmd, sizeof cmd, "echo 0x%02x > /sys/class/misc/wdmk_flash/test", value);
  int rc = platform_system(cmd);
  KLOGD("cmd = %s,ret = %d\n", cmd, rc);
  return rc == 0 ? 0 : -1;
}

extern "C" int batGetTempureValue(char text[5]) {
  memset(text, 0, 5);
  int fd = dev_open(kBatTemp, O_RDONLY);
  KLOGD("BatteryTempureValue  fd= %d\n", fd);
  if (fd < 0) {
    KLOGE("open '%s' error: %s\n", kBatTemp, strerror(errno));
    return -1;
  }
  // Four characters at most, so that text[4] stays free for the terminator. A failed read is
  // treated as zero characters: the caller then gets an empty string together with the result 0.
  ssize_t n = dev_read(fd, text, 4);
  dev_close(fd);
  if (n < 0) n = 0;
  text[n] = 0;
  KLOGD("battery temperature = %s\n", text);
  return 0;
}

extern "C" int batEncodeTemperature(int tenths, uint8_t out[4]) {
  memset(out, 0, 4);
  int v = tenths + 250;
  // Four bytes hold at most 4 * 255; below 0 nothing is representable.
  if (v < 0 || v > 4 * 255) return -1;
  // Example: a reading of 305 gives v = 555, so q = 2 and r = 45, and the bytes are 255, 255, 45,
  // 0.
  int q = v / 255;
  int r = v - 255 * q;
  for (int i = 0; i < q; i++) out[i] = 255;
  // At the upper limit, v = 1020, q is 4 and all the bytes are already 255; without this test the
  // remainder 0 would be written past the end of out.
  if (q < 4) out[q] = static_cast<uint8_t>(r);
  return 0;
}

extern "C" int batEnableCharger(int on) {
  int fd = dev_open(kStopCharge, O_WRONLY | O_TRUNC);
  if (fd < 0) {
    KLOGE("open '%s' error: %s\n", kStopCharge, strerror(errno));
    return fd;
  }
  // The switch stops charging: "1" stops it, "0" lets it run.
  const char stop[2] = {on == 0 ? '1' : '0', 0};
  int rc = 0;
  // Two bytes are written, the digit and its terminating zero; a shorter write counts as a
  // failure.
  if (dev_write(fd, stop, sizeof stop) != static_cast<ssize_t>(sizeof stop)) {
    KLOGE("write error: %s\n", strerror(errno));
    rc = -1;
  }
  dev_close(fd);
  // The pause follows a failed write as well, so each call that opened the switch blocks its
  // caller for at least 300 ms.
  board_sleep_ms(300);
  return rc;
}

extern "C" int batGetRealTimeCurrent(void) {
  // Twenty readings of what the node says, each any int: summed wide so
  // that large readings cannot overflow the sum.
  long long sum = 0;
  // The node is opened anew for each sample, so every read starts at offset 0 and gets a current
  // value. With 25 ms after each reading, a full run takes at least half a second.
  for (int i = 0; i < kCurrentSamples; i++) {
    char buf[65];
    memset(buf, 0, sizeof buf);
    int fd = dev_open(kRealTimeCurrent, O_RDONLY);
    if (fd < 0) {
      KLOGE("open '%s' error: %s\n", kRealTimeCurrent, strerror(errno));
      return fd;
    }
    ssize_t n = dev_read(fd, buf, 64);
    int saved = errno;
    dev_close(fd);
    if (n < 0) {
      KLOGE("read RealTimeCurrent error: %s\n", strerror(saved));
      // A failed read ends the sampling but keeps the sum so far, which is still held against the
      // full minimum of 1020. A failed open, by contrast, returns at once.
      break;
    }
    KLOGD("RealTimeCurrent buf = %s\n", buf);
    sum += atoi(buf);
    board_sleep_ms(25);
  }
  KLOGD("curr = %lld,num = %d\n", sum, kCurrentSamples);
  if (sum < kCurrentSumMin) {
    KLOGD("curr = %lld, min = %d\n", sum / kCurrentSamples, kCurrentShownMin);
    return -1;
  }
  return 0;
}

extern "C" int batGetFGUCurrent(void) {
  char buf[65];
  memset(buf, 0, sizeof buf);
  int fd = dev_open(kFguCurrent, O_RDONLY);
  if (fd < 0) {
    KLOGE("open '%s' error: %s\n", kFguCurrent, strerror(errno));
    return fd;
  }
  ssize_t n = dev_read(fd, buf, 64);
  int saved = errno;
  dev_close(fd);
  if (n < 0) {
    KLOGE("read batGetFGUCurrent error: %s\n", strerror(saved));
    return -1;
  }
  // atoi yields 0 for empty or non-numeric text, which falls below 1 and so reports failure.
  int current = atoi(buf);
  KLOGD("charger buf = %s\n", buf);
  KLOGD("fgu_current = %d\n", current);
  return current < 1 ? -1 : 0;
}

extern "C" int batStatus(void) {
  // Compared with 0 because failures come back as differing negative values. The fuel gauge is
  // read only after this slower check has failed.
  if (batGetRealTimeCurrent() == 0) return 0;
  return batGetFGUCurrent() == 0 ? 0 : -1;
}

extern "C" int otg_is_support(void) {
  char buf[3];
  if (read_node(kOtgSupport, buf, 2) > 0 && buf[0] == '1') {
    KLOGD("otg is support");
    return 1;
  }
  KLOGD("otg is not support");
  return 0;
}

extern "C" int otgDisable(void) {
  if (!otg_is_support()) return -1;
  // The command's exit status is not used; the node read back below decides the result.
  run_status("echo disable > /sys/devices/20200000.usb/host_enable");
  char buf[9];
  if (read_node(kOtgHostEnable, buf, 8) < 0) return -1;
  // Just 8 characters were read, so a newline after "disabled" never reaches the comparison.
  return memcmp(buf, "disabled", 8) == 0 ? 0 : -1;
}

extern "C" int otgIdStatus(void) {
  if (!otg_is_support()) return -1;
  char buf[5];
  if (read_node(kOtgStatus, buf, 4) < 0) return -1;
  KLOGD("otg_status = %s", buf);
  return memcmp(buf, "high", 4) == 0 ? 1 : 0;
}

extern "C" int otgVbusOpen(void) {
  if (!otg_is_support()) return -1;
  run_status("echo on > /sys/devices/20200000.usb/vbus_control");
  return 0;
}

extern "C" int otgVbusClose(void) {
  if (!otg_is_support()) return -1;
  run_status("echo off > /sys/devices/20200000.usb/vbus_control");
  return 0;
}

extern "C" int tcardIsMount(char path[256]) {
  int result = 0;
  char cmd[256];
  // Set before anything can fail, so path is an empty string whenever 0 is returned.
  path[0] = 0;
  if (dev_access(TCARD_DEVICE, F_OK) != 0) {
    KLOGE("TCard has no exist!!!!\n");
  } else {
    // Tries up to 9 times, 100 ms apart, and goes on even if the directory is still absent; the
    // search of /proc/mounts gives the verdict.
    for (int i = 0; i < kMkdirAttempts && dev_access(TCARD_MOUNT_POINT, F_OK) != 0; i++) {
      text_format(cmd, sizeof cmd, "mkdir %s", TCARD_MOUNT_POINT);
      platform_system(cmd);
      board_sleep_ms(100);
    }
    text_format(cmd, sizeof cmd, "mount -t vfat %s %s", TCARD_DEVICE, TCARD_MOUNT_POINT);
    platform_system(cmd);
    board_sleep_ms(1);
    FILE* f = dev_fopen("/proc/mounts", "r");
    if (!f) {
      KLOGE("Error opening /proc/mounts (%s)", strerror(errno));
      return 0;
    }
    char line[1024];
    while (result == 0 && fgets(line, sizeof line, f)) {
      char dev[256], mount[256], type[256];
      // The widths of 255 leave room for the terminator in each 256-byte buffer, and thereby also
      // guarantee that mount fits into path below.
      if (sscanf(line, "%255s %255s %255s\n", dev, mount, type) != 3) continue;
      if (!strstr(mount, TCARD_MOUNT_POINT)) continue;
      KLOGD("dev = %s, mount = %s,sd_format_name = %s\n", dev, mount, type);
      memcpy(path, mount, strlen(mount) + 1);
      result = 1;
    }
    KLOGD("TCard mount path: %s\n", path);
    fclose(f);
  }
  text_format(cmd, sizeof cmd, "umount %s", TCARD_MOUNT_POINT);
  platform_system(cmd);
  KLOGD("TFlash Card mount OK.\n");
  return result;
}

extern "C" int headsetPlugState(void) {
  int fd = dev_open(kHeadsetState, O_RDONLY);
  if (fd < 0) {
    KLOGE("open '%s' error: %s\n\n", kHeadsetState, strerror(errno));
    return fd & 0xFF;
  }
  char buf[65];
  // With the buffer zeroed, a failed or empty read leaves an empty string, which is reported as
  // state 0.
  memset(buf, 0, sizeof buf);
  ssize_t n = dev_read(fd, buf, 64);
  (void)n;
  KLOGD("headset state = %s\n\n", buf);
  dev_close(fd);
  return atoi(buf) & 0xFF;
}

extern "C" int find_input_dev(void) {
  char wanted[65];
  int n = read_node(kTouchName, wanted, 64);
  if (n < 0) {
    int rc = -errno;
    KLOGE("open '%s' \terror :%s \n", kTouchName, strerror(errno));
    return rc < 0 ? rc : -1;
  }
  // Only a trailing newline goes; an empty name stays empty.
  if (n > 0 && wanted[n - 1] == '\n') wanted[n - 1] = 0;
  DIR* d = dev_opendir("/dev/input");
  if (!d) return -1;
  int found = -1;
  while (found < 0) {
    struct dirent* e = readdir(d);
    if (!e) break;
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    char path[300];
    if (text_format(path, sizeof path, "/dev/input/%s", e->d_name) < 0) continue;
    // The entry's file name does not tell which device it is, so each one has to be opened and
    // asked for its name.
    int fd = dev_open(path, O_RDONLY);
    if (fd < 0) continue;
    char name[128];
    memset(name, 0, sizeof name);
    // Asking for 127 bytes leaves the last zero of the buffer in place as terminator.
    if (dev_ioctl(fd, EVIOCGNAME(127), name) < 0) name[0] = 0;
    KLOGD("TP-=-name is %s\n", name);
    if (strcmp(name, wanted) == 0) {
      KLOGD("name right tp_name = %s\n", name);
      // The matching descriptor stays open and passes to the caller, who must close it; those of
      // other devices are closed here.
      found = fd;
    } else {
      dev_close(fd);
    }
  }
  closedir(d);
  return found;
}
