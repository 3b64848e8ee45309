// Legacy hardware modules: the records a HAL module library exports and the
// loader that finds it. A module library exports one hw_module_t named
// HAL_MODULE_INFO_SYM_AS_STR ("HMI"); its methods open devices, each of
// which begins with a hw_device_t.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAKE_TAG_CONSTANT(A, B, C, D) (((A) << 24) | ((B) << 16) | ((C) << 8) | (D))
#define HARDWARE_MODULE_TAG MAKE_TAG_CONSTANT('H', 'W', 'M', 'T')
#define HARDWARE_DEVICE_TAG MAKE_TAG_CONSTANT('H', 'W', 'D', 'T')

#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
  // Opens device `id` of `module`; 0 and *device set, or a negative errno.
  int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
};

struct hw_module_t {
  uint32_t tag;  // HARDWARE_MODULE_TAG
  uint16_t module_api_version;
  uint16_t hal_api_version;
  const char* id;
  const char* name;
  const char* author;
  struct hw_module_methods_t* methods;
  void* dso;  // set by the loader
  uint32_t reserved[32 - 7];
};

struct hw_device_t {
  uint32_t tag;  // HARDWARE_DEVICE_TAG
  uint32_t version;
  struct hw_module_t* module;
  uint32_t reserved[12];
  int (*close)(struct hw_device_t* device);
};

// Finds "<id>.<variant>.so" under "/odm/lib/hw", "/vendor/lib/hw" and
// "/system/lib/hw" (variants from the properties "ro.hardware.<id>",
// "ro.hardware", "ro.product.board", "ro.board.platform", "ro.arch", then
// "default"), loads it and returns its module record. 0, or -ENOENT when no
// library is found, -EINVAL when it has no valid record.
int hw_get_module(const char* id, const struct hw_module_t** module);
// As hw_get_module for "<class_id>.<inst>" when `inst` is set.
int hw_get_module_by_class(const char* class_id, const char* inst,
                           const struct hw_module_t** module);

#ifdef __cplusplus
}
#endif
