// The Bluetooth and Wi-Fi MAC address files the identity screen shows and
// completes: an address missing from the runtime file is taken from the
// factory copy under "/productinfo" or made at random, and written back so
// that later runs (and the radios' own services) reuse it.
//
// Files hold the text form without a line end. The directories are made
// 0775 (the services that read the files need the search bit) and the files
// 0644: readable by everyone, writable only by their owner.
#define LOG_TAG "FACTORY"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "common/text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "quarrybench/items/phone_info.h"

namespace {

const char kBtRuntime[] = "/data/misc/bluedroid/btmac.txt";
const char kBtFactory[] = "/productinfo/btmac.txt";
const char kWifiRuntime[] = "/data/misc/wifi/wifimac.txt";
const char kWifiFactory[] = "/productinfo/wifimac.txt";

struct family {
  const char* dir;    // as logged
  const char* mkdir;  // the same without its closing slash
};
const family kBt = {"/data/misc/bluedroid/", "/data/misc/bluedroid"};
const family kWifi = {"/data/misc/wifi/", "/data/misc/wifi"};

const mode_t kDirMode = 0775;
const char kFileMode[] = "644";
// The random source: the kernel's, never a clock reading, so that boards
// made in the same moment cannot come out with the same address.
const char kRandomSource[] = "/dev/urandom";
const unsigned char kRandomPrefix[3] = {0x40, 0x45, 0xDA};

bool all_zero(const unsigned char* mac) {
  for (int i = 0; i < 6; i++)
    if (mac[i]) return false;
  return true;
}

// The directory a file of either address family lives in.
const family& family_of(const char* path) {
  return strcmp(path, kBtRuntime) == 0 || strcmp(path, kBtFactory) == 0 ? kBt : kWifi;
}

bool ensure_dir(const family& f) {
  struct stat st;
  if (dev_stat(f.mkdir, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (dev_mkdir(f.mkdir, kDirMode) != 0 && errno != EEXIST) {
    PLOG_FN(ANDROID_LOG_ERROR, "write_mac_to_file", 0, "mkdir %s failed.\n", f.dir);
    return false;
  }
  dev_chmod(f.mkdir, kDirMode);  // the umask may have taken bits away
  return true;
}

bool write_text(const char* path, const char* text) {
  int fd = dev_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    LOGE("mmitest open %s failed.\n", path);
    return false;
  }
  size_t len = strlen(text);
  ssize_t n = dev_write(fd, text, len);
  dev_close(fd);
  if (n != (ssize_t)len) {
    LOGE("mmitest write %s failed.\n", path);
    return false;
  }
  char cmd[128];
  if (text_format(cmd, sizeof cmd, "chmod %s %s", kFileMode, path) >= 0) platform_system(cmd);
  return true;
}

bool file_exists(const char* path) { return dev_access(path, F_OK) == 0; }

// The address from `path` when that file exists and holds a non-zero one.
bool usable_address(const char* path, unsigned char* mac) {
  if (!file_exists(path)) return false;
  memset(mac, 0, 6);
  return read_mac_from_file(path, mac) == 0 && !all_zero(mac);
}

// A random address written to `runtime`; -1 when no random bytes came.
int random_address(const char* runtime, unsigned char* mac) {
  if (create_random_mac(mac) != 0) return -1;
  write_mac_to_file(runtime, mac);
  return 0;
}

}  // namespace

void mac_to_text(const unsigned char* mac, char* out, size_t size) {
  text_format(out, size, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
              mac[5]);
}

int create_random_mac(unsigned char* mac) {
  memset(mac, 0, 6);
  int fd = dev_open(kRandomSource, O_RDONLY);
  if (fd < 0) {
    LOGE("mmitest open %s failed.\n", kRandomSource);
    return -1;
  }
  size_t got = 0;
  while (got < 6) {
    ssize_t n = dev_read(fd, mac + got, 6 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  dev_close(fd);
  if (got < 6) {
    LOGE("mmitest read %s gave %zu of 6 bytes.\n", kRandomSource, got);
    memset(mac, 0, 6);
    return -1;
  }
  memcpy(mac, kRandomPrefix, sizeof kRandomPrefix);
  char text[MAC_TEXT_SIZE];
  mac_to_text(mac, text, sizeof text);
  LOGD("random mac: %s\n", text);
  return 0;
}

int read_mac_from_file(const char* path, unsigned char* mac) {
  FILE* f = dev_fopen(path, "r");
  if (!f) {
    LOGD("mmitest open %s failed\n", path);
    return -1;
  }
  unsigned v[6];
  int n = fscanf(f, "%02x:%02x:%02x:%02x:%02x:%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  fclose(f);
  if (n != 6) {
    memset(mac, 0, 6);
    LOGD("mmitest %s holds no address\n", path);
    return 0;
  }
  for (int i = 0; i < 6; i++) mac[i] = (unsigned char)v[i];
  char text[MAC_TEXT_SIZE];
  mac_to_text(mac, text, sizeof text);
  LOGD("mmitest %s: %s\n", path, text);
  return 0;
}

int write_mac_to_file(const char* path, const unsigned char* mac) {
  if (!ensure_dir(family_of(path))) return -1;
  char text[MAC_TEXT_SIZE];
  mac_to_text(mac, text, sizeof text);
  return write_text(path, text) ? 0 : -1;
}

int force_replace_file(const char* dst, const char* src) {
  FILE* f = dev_fopen(src, "r");
  if (!f) {
    LOGE("mmitest open %s failed.\n", src);
    return -1;
  }
  char line[100];
  bool got = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!got) line[0] = 0;
  if (!ensure_dir(family_of(src))) return -1;
  if (!write_text(dst, line)) return -1;
  LOGD("force_replace_config_file: %s\n", dst);
  return 0;
}

int generate_bt_mac(unsigned char* mac) {
  if (usable_address(kBtRuntime, mac)) return 0;
  if (usable_address(kBtFactory, mac)) {
    force_replace_file(kBtRuntime, kBtFactory);
    return 0;
  }
  return random_address(kBtRuntime, mac);
}

int generate_wifi_mac(unsigned char* mac) {
  if (usable_address(kWifiFactory, mac)) {
    force_replace_file(kWifiRuntime, kWifiFactory);
    return 0;
  }
  if (usable_address(kWifiRuntime, mac)) return 0;
  return random_address(kWifiRuntime, mac);
}
