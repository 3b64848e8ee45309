// The simulated board's lights module: id "lights", devices "backlight",
// "keyboard" and "buttons". Each device writes its level (the low byte of
// the colour) as decimal text to the light's brightness file in the device
// tree, as the board's driver does. A device named in a line "missing=NAME"
// of "/dev/sim/lights" does not open.
//
// The module is loaded by programs running on a device, so DEVICE_ROOT
// names the tree.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/lights.h"

namespace {

struct Light {
  const char* name;
  const char* brightness;  // device path of its brightness file
};

const Light kLights[] = {
    {LIGHT_ID_BACKLIGHT, "/sys/class/backlight/wdmk_backlight/brightness"},
    {LIGHT_ID_KEYBOARD, "/sys/class/leds/keyboard-backlight/brightness"},
    {LIGHT_ID_BUTTONS, "/sys/class/leds/button-backlight/brightness"},
};

struct Device {
  light_device_t dev;  // first: the loader's handle points here
  const Light* light;
};

bool host_path(const char* device_path, char* out, size_t size) {
  const char* root = getenv("DEVICE_ROOT");
  if (!root || !*root) return false;
  int n = snprintf(out, size, "%s%s", root, device_path);
  return n > 0 && static_cast<size_t>(n) < size;
}

// True when "/dev/sim/lights" has the line "missing=NAME".
bool scripted_missing(const char* name) {
  char path[4096];
  if (!host_path("/dev/sim/lights", path, sizeof path)) return false;
  FILE* f = fopen(path, "r");
  if (!f) return false;
  char line[256];
  bool missing = false;
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (strncmp(line, "missing=", 8) == 0 && strcmp(line + 8, name) == 0) missing = true;
  }
  fclose(f);
  return missing;
}

int set_light(light_device_t* dev, const light_state_t* state) {
  const Light* light = reinterpret_cast<Device*>(dev)->light;
  char path[4096];
  if (!host_path(light->brightness, path, sizeof path)) return -ENOENT;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  char text[16];
  int n = snprintf(text, sizeof text, "%u\n", state->color & 0xFF);
  ssize_t w = write(fd, text, static_cast<size_t>(n));
  close(fd);
  return w == n ? 0 : -EIO;
}

int close_device(hw_device_t* d) {
  free(d);
  return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  for (const Light& l : kLights) {
    if (strcmp(l.name, id) != 0) continue;
    if (scripted_missing(id)) return -ENODEV;
    auto* d = static_cast<Device*>(calloc(1, sizeof(Device)));
    if (!d) return -ENOMEM;
    d->dev.common.tag = HARDWARE_DEVICE_TAG;
    d->dev.common.module = const_cast<hw_module_t*>(module);
    d->dev.common.close = close_device;
    d->dev.set_light = set_light;
    d->light = &l;
    *device = &d->dev.common;
    return 0;
  }
  return -EINVAL;
}

hw_module_methods_t g_methods = {open_device};

}  // namespace

extern "C" {
extern __attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM;
hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 1, 0, LIGHTS_HARDWARE_MODULE_ID, "simulated board lights", "sim",
    &g_methods, nullptr, {}};
}
