// The display framework's driver interface as the host half of libadf
// (platform/host/adf_host.cpp) speaks it: the node names and the ioctl
// records. The simulated device answers them with a device model
// (sim/display). Records are fixed-size and hold no pointers, so one layout
// serves 32- and 64-bit builds alike.
#pragma once

#include <stdint.h>
#include <sys/ioctl.h>

#include "platform/adf.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nodes: "/dev/adf<dev>", "/dev/adf-interface<dev>.<n>",
// "/dev/adf-overlay-engine<dev>.<n>".
#define ADF_DEVICE_NODE_FMT "/dev/adf%u"
#define ADF_INTERFACE_NODE_FMT "/dev/adf-interface%u.%u"
#define ADF_OVERLAY_ENGINE_NODE_FMT "/dev/adf-overlay-engine%u.%u"

#define ADF_MAX_ATTACHMENTS 4
#define ADF_MAX_FORMATS 8
#define ADF_MAX_MODES 4

struct adf_attachment_config {
  uint32_t overlay_engine;
  uint32_t interface;
};

struct adf_device_data_ioc {
  char name[32];
  uint32_t n_interfaces;
  uint32_t n_overlay_engines;
  uint32_t n_attachments;  // current connections, at most ADF_MAX_ATTACHMENTS
  struct adf_attachment_config attachments[ADF_MAX_ATTACHMENTS];
};

struct adf_overlay_engine_data_ioc {
  char name[32];
  uint32_t n_formats;  // at most ADF_MAX_FORMATS
  uint32_t formats[ADF_MAX_FORMATS];
};

struct adf_interface_data_ioc {
  char name[32];
  uint32_t type;
  uint32_t id;
  uint32_t flags;
  uint8_t dpms_state;
  uint8_t hotplug_detect;
  uint16_t width_mm;
  uint16_t height_mm;
  struct drm_mode_modeinfo current_mode;
  uint32_t n_available_modes;  // at most ADF_MAX_MODES
  struct drm_mode_modeinfo available_modes[ADF_MAX_MODES];
};

// In: w, h, format. Out: fd (the buffer, to be mapped), offset, pitch.
struct adf_simple_buffer_alloc_ioc {
  uint16_t w;
  uint16_t h;
  uint32_t format;
  int32_t fd;
  uint32_t offset;
  uint32_t pitch;
};

// In: the buffer and its engine. Out: complete_fence (the caller closes it).
struct adf_simple_post_ioc {
  uint32_t overlay_engine;
  uint32_t w;
  uint32_t h;
  uint32_t format;
  int32_t fd;
  uint32_t offset;
  uint32_t pitch;
  int32_t acquire_fence;
  int32_t complete_fence;
};

#define ADF_IOCTL_TYPE 'D'
#define ADF_IOC_GET_DEVICE_DATA _IOR(ADF_IOCTL_TYPE, 0x10, struct adf_device_data_ioc)
#define ADF_IOC_GET_INTERFACE_DATA _IOR(ADF_IOCTL_TYPE, 0x11, struct adf_interface_data_ioc)
#define ADF_IOC_GET_OVERLAY_ENGINE_DATA \
  _IOR(ADF_IOCTL_TYPE, 0x12, struct adf_overlay_engine_data_ioc)
#define ADF_IOC_ATTACH _IOW(ADF_IOCTL_TYPE, 0x13, struct adf_attachment_config)
// The argument is the DPMS mode itself, not a pointer to it.
#define ADF_IOC_BLANK _IOW(ADF_IOCTL_TYPE, 0x14, uint8_t)
#define ADF_IOC_SIMPLE_BUFFER_ALLOC \
  _IOWR(ADF_IOCTL_TYPE, 0x15, struct adf_simple_buffer_alloc_ioc)
#define ADF_IOC_SIMPLE_POST_CONFIG _IOWR(ADF_IOCTL_TYPE, 0x16, struct adf_simple_post_ioc)

#ifdef __cplusplus
}
#endif
