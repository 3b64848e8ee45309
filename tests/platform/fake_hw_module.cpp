// A legacy hardware module for the loader tests: id "lights", one device.
#include <stdlib.h>
#include <string.h>

#include "platform/hardware.h"

namespace {

int close_device(hw_device_t* d) {
  free(d);
  return 0;
}

// The caller owns the zero-filled block until it calls the device's close, which frees it.
int open_device(const hw_module_t* module, const char*, hw_device_t** device) {
  auto* d = static_cast<hw_device_t*>(calloc(1, sizeof(hw_device_t)));
  d->tag = HARDWARE_DEVICE_TAG;
  d->module = const_cast<hw_module_t*>(module);
  d->close = close_device;
  *device = d;
  return 0;
}

hw_module_methods_t g_methods = {open_device};

}  // namespace

extern "C" {
extern __attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM;
// The loader matches the id "lights", not the name after it. The null dso is expected to be set
// once loaded, so the record must stay writable.
hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 1, 0, "lights", "fake lights", "tests", &g_methods, nullptr, {}};
}
