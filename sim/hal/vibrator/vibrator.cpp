// The simulated board's vibrator module: id "vibrator", device "vibrator".
// Every call is appended to "/dev/sim/vibrator.calls" ("on MS" or "off"),
// and the driver's switch "/sys/class/timed_output/vibrator/enable" holds
// the last on time (0 after off). Scenario lines in "/dev/sim/vibrator":
//   missing=1      the device does not open
//   on=-5          vibrator_on answers this errno value (negative)
//
// The module is loaded by programs running on a device, so DEVICE_ROOT
// names the tree. It uses nothing but the C library.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/vibrator.h"

namespace {

bool host_path(const char* device_path, char* out, size_t size) {
  const char* root = getenv("DEVICE_ROOT");
  if (!root || !*root) return false;
  int n = snprintf(out, size, "%s%s", root, device_path);
  return n > 0 && static_cast<size_t>(n) < size;
}

// The integer of the line "KEY=N" of the scenario file, or `fallback`.
int scripted(const char* key, int fallback) {
  char path[4096];
  if (!host_path("/dev/sim/vibrator", path, sizeof path)) return fallback;
  FILE* f = fopen(path, "r");
  if (!f) return fallback;
  char line[256];
  int value = fallback;
  size_t len = strlen(key);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, key, len) == 0 && line[len] == '=') value = atoi(line + len + 1);
  fclose(f);
  return value;
}

void put(const char* device_path, const char* mode, const char* text) {
  char path[4096];
  if (!host_path(device_path, path, sizeof path)) return;
  if (FILE* f = fopen(path, mode)) {
    fputs(text, f);
    fclose(f);
  }
}

int vib_on(vibrator_device_t*, unsigned int timeout_ms) {
  char text[64];
  snprintf(text, sizeof text, "on %u\n", timeout_ms);
  put("/dev/sim/vibrator.calls", "a", text);
  int rc = scripted("on", 0);
  if (rc != 0) return rc;
  snprintf(text, sizeof text, "%u\n", timeout_ms);
  put("/sys/class/timed_output/vibrator/enable", "w", text);
  return 0;
}

int vib_off(vibrator_device_t*) {
  put("/dev/sim/vibrator.calls", "a", "off\n");
  put("/sys/class/timed_output/vibrator/enable", "w", "0\n");
  return scripted("off", 0);
}

int close_device(hw_device_t* d) {
  free(d);
  return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  if (strcmp(id, VIBRATOR_DEVICE_ID_MAIN) != 0) return -EINVAL;
  if (scripted("missing", 0)) return -ENODEV;
  auto* d = static_cast<vibrator_device_t*>(calloc(1, sizeof(vibrator_device_t)));
  if (!d) return -ENOMEM;
  d->common.tag = HARDWARE_DEVICE_TAG;
  d->common.module = const_cast<hw_module_t*>(module);
  d->common.close = close_device;
  d->vibrator_on = vib_on;
  d->vibrator_off = vib_off;
  *device = &d->common;
  return 0;
}

hw_module_methods_t g_methods = {open_device};

}  // namespace

extern "C" {
extern __attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM;
hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 1, 0, VIBRATOR_HARDWARE_MODULE_ID, "simulated board vibrator", "sim",
    &g_methods, nullptr, {}};
}
