// The Atomic Display Framework client library (libadf): the device,
// interface and buffer operations the screen layer uses. On the device this
// is the platform's library. The host half (platform/host/adf_host.cpp)
// works the same way: it finds "/dev/adf<N>" nodes and speaks ioctls to
// them (platform/host/adf_ioctl.h) through dev_open, so on a simulated
// device a model answers; the default tree has no such node, and callers
// fall back to the framebuffer.
//
// Every call returns 0 or a non-negative value on success and a negative
// errno value on failure, unless it says otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t adf_id_t;

// DRM four-character pixel formats. RX24: bytes red, green, blue, pad.
#define ADF_FOURCC(a, b, c, d) \
  ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))
#define DRM_FORMAT_RGBX8888 ADF_FOURCC('R', 'X', '2', '4')
#define DRM_FORMAT_RGB565 ADF_FOURCC('R', 'G', '1', '6')

// Panel power states for adf_interface_blank.
#define DRM_MODE_DPMS_ON 0
#define DRM_MODE_DPMS_OFF 3

struct adf_device {
  adf_id_t id;
  int fd;
};

struct drm_mode_modeinfo {
  uint32_t clock;
  uint16_t hdisplay, hsync_start, hsync_end, htotal, hskew;
  uint16_t vdisplay, vsync_start, vsync_end, vtotal, vscan;
  uint32_t vrefresh;
  uint32_t flags;
  uint32_t type;
  char name[32];
};

struct adf_interface_data {
  char name[32];
  uint32_t type;
  uint32_t id;
  uint32_t flags;
  uint8_t dpms_state;
  uint8_t hotplug_detect;
  uint16_t width_mm;
  uint16_t height_mm;
  struct drm_mode_modeinfo current_mode;
  size_t n_available_modes;
  struct drm_mode_modeinfo* available_modes;  // owned; adf_free_interface_data frees
};

// Lists the display devices: *ids gets a malloc'ed array the caller frees
// (NULL when there are none). Returns the count.
ssize_t adf_devices(adf_id_t** ids);

int adf_device_open(adf_id_t id, int flags, struct adf_device* dev);
void adf_device_close(struct adf_device* dev);

// Finds an interface and an overlay engine that can post one buffer of one
// of `formats` (simple post). Returns 0 and both ids.
int adf_find_simple_post_configuration(struct adf_device* dev, const uint32_t* formats,
                                       size_t n_formats, adf_id_t* interface,
                                       adf_id_t* overlay_engine);

// Connects the overlay engine to the interface; -EALREADY when it already is.
int adf_device_attach(struct adf_device* dev, adf_id_t overlay_engine, adf_id_t interface);

// Opens an interface; returns its descriptor.
int adf_interface_open(struct adf_device* dev, adf_id_t id, int flags);
int adf_get_interface_data(int fd, struct adf_interface_data* data);
void adf_free_interface_data(struct adf_interface_data* data);
int adf_interface_blank(int fd, uint8_t mode);

// Allocates a scan-out buffer of w x h pixels; returns its descriptor (to be
// mapped at *offset, rows *pitch bytes apart).
int adf_interface_simple_buffer_alloc(int fd, uint32_t w, uint32_t h, uint32_t format,
                                      uint32_t* offset, uint32_t* pitch);

// Shows one buffer. `acquire_fence` -1 for none. Returns the release fence
// descriptor (the caller closes it) or a negative errno.
int adf_interface_simple_post(int fd, adf_id_t overlay_engine, uint32_t w, uint32_t h,
                              uint32_t format, int buf_fd, uint32_t offset, uint32_t pitch,
                              int acquire_fence);

#ifdef __cplusplus
}
#endif
