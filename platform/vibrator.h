// The legacy "vibrator" hardware module interface: the one device a vibrator
// module opens and its two operations. The module is found with
// hw_get_module("vibrator", ...) (platform/hardware.h).
#pragma once

#include "platform/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VIBRATOR_HARDWARE_MODULE_ID "vibrator"
#define VIBRATOR_DEVICE_ID_MAIN "vibrator"

struct vibrator_device_t {
  struct hw_device_t common;
  // Vibrates for `timeout_ms` milliseconds; 0 or a negative errno.
  int (*vibrator_on)(struct vibrator_device_t* dev, unsigned int timeout_ms);
  // Stops vibrating; 0 or a negative errno.
  int (*vibrator_off)(struct vibrator_device_t* dev);
};

#ifdef __cplusplus
}
#endif
