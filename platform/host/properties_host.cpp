// Host half of system properties: stands in for the property service and
// init. See platform/properties.h for the store and the simulated init.
#include "platform/properties.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/effects.h"
#include "platform/host/host_files.h"
#include "platform/host/host_access.h"
#include "platform/host/init_host.h"

namespace {

using platform::host::config_value_in_root;
using platform::host::make_dirs_in_root;
using platform::host::open_in_root;
using platform::host::read_file_in_root;
using platform::host::replace_file_in_root;

// The store, by device path under the root.
constexpr char kStore[] = "/dev/__properties__";

bool valid_name(const char* key) {
  if (!key || !*key) return false;
  size_t n = strlen(key);
  if (n >= PROPERTY_KEY_MAX || key[0] == '.' || strstr(key, "..")) return false;
  for (const char* p = key; *p; p++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || c == '@' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// A valid name has no "/", so it stays one file of the store.
std::string store_file(const char* key) { return std::string(kStore) + "/" + key; }

// A property file holds "<serial>\n<value>".
bool load(const char* root, const char* key, unsigned* serial, std::string* value) {
  if (!valid_name(key)) return false;
  std::string text;
  if (!read_file_in_root(root, store_file(key).c_str(), &text)) return false;
  size_t nl = text.find('\n');
  if (nl == std::string::npos) return false;
  *serial = static_cast<unsigned>(strtoul(text.c_str(), nullptr, 10));
  *value = text.substr(nl + 1);
  return true;
}

// Stores under the store's lock so that two processes never lose a serial.
int store(const char* root, const char* key, const char* value) {
  if (make_dirs_in_root(root, kStore, 0755) != 0) return -1;
  std::string lock_file = std::string(kStore) + "/.lock";
  int lock = open_in_root(root, lock_file.c_str(), O_RDWR | O_CREAT, 0644);
  if (lock < 0) return -1;
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  unsigned serial = 0;
  std::string old;
  bool exists = load(root, key, &serial, &old);
  int rc;
  if (exists && strncmp(key, "ro.", 3) == 0) {
    errno = EPERM;
    rc = -1;
  } else {
    rc = replace_file_in_root(root, store_file(key).c_str(),
                              std::to_string(serial + 1) + "\n" + value);
  }
  int e = errno;
  close(lock);
  errno = e;
  return rc;
}

// The simulated init's answer to a ctl.start/ctl.stop request.
void service_control(const char* root, bool start, const char* name) {
  std::string r = root ? root : (platform_device_root() ? platform_device_root() : "");
  if (r.empty()) return;
  platform::host::record_effect(r, std::string(start ? "ctl.start " : "ctl.stop ") + name);
  std::string cfg = std::string("/dev/init/") + name;
  // A service with a program behind it: started, or ended, before its
  // state changes.
  std::string exec = config_value_in_root(r.c_str(), cfg.c_str(), "exec");
  if (!exec.empty()) {
    if (!start) {
      platform::host::init_halt(r, name);
    } else if (platform::host::init_launch(r, name, exec) < 0) {
      platform::host::record_effect(r, std::string("ctl.start ") + name + " failed: " + exec);
      return;
    }
  }
  std::string state = config_value_in_root(r.c_str(), cfg.c_str(), start ? "start" : "stop");
  if (state.empty()) state = start ? "running" : "stopped";
  if (state == "none") return;
  std::string key = std::string("init.svc.") + name;
  int delay = atoi(config_value_in_root(r.c_str(), cfg.c_str(), "delay_ms").c_str());
  if (delay <= 0) {
    store(r.c_str(), key.c_str(), state.c_str());
    return;
  }
  // The delay is the device's time, as are the waits of the programs that
  // look for the new state.
  int64_t host_ms = platform::host::clock_host_ms_at(r, delay);
  std::thread([r, key, state, host_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(host_ms));
    store(r.c_str(), key.c_str(), state.c_str());
  }).detach();
}

}  // namespace

namespace platform::host {

int property_get_at(const char* root, const char* key, char* value, const char* default_value) {
  unsigned serial;
  std::string v;
  if (!load(root, key, &serial, &v)) v = default_value ? default_value : "";
  size_t n = v.size() < PROPERTY_VALUE_MAX - 1 ? v.size() : PROPERTY_VALUE_MAX - 1;
  memcpy(value, v.data(), n);
  value[n] = 0;
  return static_cast<int>(n);
}

int property_set_at(const char* root, const char* key, const char* value) {
  if (!value) value = "";
  if (!valid_name(key) || strlen(value) >= PROPERTY_VALUE_MAX) {
    errno = EINVAL;
    return -1;
  }
  bool start = strcmp(key, "ctl.start") == 0;
  if (start || strcmp(key, "ctl.stop") == 0) {
    if (!valid_name(value)) {
      errno = EINVAL;
      return -1;
    }
    service_control(root, start, value);
    return 0;
  }
  return store(root, key, value);
}

unsigned property_serial_at(const char* root, const char* key) {
  unsigned serial = 0;
  std::string v;
  return load(root, key, &serial, &v) ? serial : 0;
}

}  // namespace platform::host

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  return platform::host::property_get_at(nullptr, key, value, default_value);
}

extern "C" int property_set(const char* key, const char* value) {
  return platform::host::property_set_at(nullptr, key, value);
}

extern "C" unsigned platform_property_serial(const char* key) {
  return platform::host::property_serial_at(nullptr, key);
}

// The limit runs on the device's clock; the store is looked at every 5 ms
// of host time, whatever the clock's scale.
extern "C" unsigned platform_property_wait(const char* key, unsigned old_serial, int timeout_ms) {
  auto now_ns = [] {
    timespec t;
    platform_clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  const int64_t deadline = now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
  for (;;) {
    unsigned s = platform_property_serial(key);
    if (s != old_serial) return s;
    if (now_ns() >= deadline) return old_serial;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
