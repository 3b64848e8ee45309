// The legacy "lights" hardware module interface: the device record a lights
// module opens for each named light and the state handed to it. The module
// itself is found with hw_get_module("lights", ...) (platform/hardware.h).
#pragma once

#include "platform/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LIGHTS_HARDWARE_MODULE_ID "lights"

// Names of the light devices a lights module can open.
#define LIGHT_ID_BACKLIGHT "backlight"
#define LIGHT_ID_KEYBOARD "keyboard"
#define LIGHT_ID_BUTTONS "buttons"
#define LIGHT_ID_BATTERY "battery"
#define LIGHT_ID_NOTIFICATIONS "notifications"
#define LIGHT_ID_ATTENTION "attention"

#define LIGHT_FLASH_NONE 0
#define LIGHT_FLASH_TIMED 1
#define LIGHT_FLASH_HARDWARE 2

#define BRIGHTNESS_MODE_USER 0
#define BRIGHTNESS_MODE_SENSOR 1

struct light_state_t {
  // 0xAARRGGBB; a single-level light takes its level from the colour bytes.
  unsigned int color;
  int flashMode;   // LIGHT_FLASH_*
  int flashOnMS;   // on time in milliseconds when flashing
  int flashOffMS;  // off time in milliseconds when flashing
  int brightnessMode;  // BRIGHTNESS_MODE_*
};

struct light_device_t {
  struct hw_device_t common;
  // Applies `state`; 0 or a negative errno.
  int (*set_light)(struct light_device_t* dev, const struct light_state_t* state);
};

#ifdef __cplusplus
}
#endif
