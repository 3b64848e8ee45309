// Host half of libadf (platform/adf.h): stands in for the platform's display
// framework client library. Like that library it finds the devices by their
// nodes in "/dev" and talks to them only through ioctls on the nodes
// (platform/host/adf_ioctl.h); whatever answers those (a kernel driver, or
// the simulated device's model) is behind dev_open.
#include "platform/adf.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/host/adf_ioctl.h"

namespace {

// 0 or the negative errno of a failed call.
int ioctl_result(int r) { return r < 0 ? -errno : r; }

// True when `name` is exactly "adf<number>".
bool device_node_name(const char* name, adf_id_t* id) {
  unsigned value = 0;
  int used = 0;
  // The digit test comes first because sscanf's %u would also take leading spaces or a sign. It
  // also turns away "adf-interface0.0", whose fourth character is '-'.
  if (strncmp(name, "adf", 3) != 0 || name[3] < '0' || name[3] > '9') return false;
  // %n stores how many characters the number took and is not counted in sscanf's result, hence the
  // comparison with 1. For "adf12" used is 2 and name[5] is the terminator; "adf12x" leaves an 'x'
  // there and is refused.
  if (sscanf(name + 3, "%u%n", &value, &used) != 1 || name[3 + used] != '\0') return false;
  *id = value;
  return true;
}

// Returns a descriptor the caller must close, or a negative errno. The device format has one %u,
// so its callers pass 0 for `b` and snprintf ignores it.
int open_node(const char* fmt, unsigned a, unsigned b, int flags) {
  char path[64];
  snprintf(path, sizeof path, fmt, a, b);
  int fd = dev_open(path, flags | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

// Opens the engine's node just long enough to read its format list, and is true at the first
// format both lists share. An engine that cannot be opened or queried counts as unsupported, so a
// search moves on to the next one.
bool engine_supports(adf_device* dev, uint32_t engine, const uint32_t* formats,
                     size_t n_formats) {
  int fd = open_node(ADF_OVERLAY_ENGINE_NODE_FMT, dev->id, engine, O_RDONLY);
  if (fd < 0) return false;
  adf_overlay_engine_data_ioc data;
  memset(&data, 0, sizeof data);
  // The errno is captured here, before dev_close can change it.
  int err = ioctl_result(dev_ioctl(fd, ADF_IOC_GET_OVERLAY_ENGINE_DATA, &data));
  dev_close(fd);
  if (err < 0) return false;
  // The count comes from the other side of the ioctl; the clamp keeps the loop inside the record's
  // array.
  uint32_t n = std::min<uint32_t>(data.n_formats, ADF_MAX_FORMATS);
  for (uint32_t i = 0; i < n; i++)
    for (size_t j = 0; j < n_formats; j++)
      if (data.formats[i] == formats[j]) return true;
  return false;
}

}  // namespace

// Returns the number of devices and hands over a malloc'd array the caller frees. With no devices,
// or on a negative errno, *ids is null.
extern "C" ssize_t adf_devices(adf_id_t** ids) {
  *ids = nullptr;
  DIR* d = dev_opendir("/dev");
  if (!d) return -errno;
  std::vector<adf_id_t> found;
  while (dirent* e = readdir(d)) {
    adf_id_t id;
    if (device_node_name(e->d_name, &id)) found.push_back(id);
  }
  closedir(d);
  if (found.empty()) return 0;
  // readdir promises no order; sorting numerically puts 2 before 10.
  std::sort(found.begin(), found.end());
  *ids = static_cast<adf_id_t*>(malloc(found.size() * sizeof(adf_id_t)));
  if (!*ids) return -ENOMEM;
  std::copy(found.begin(), found.end(), *ids);
  return static_cast<ssize_t>(found.size());
}

extern "C" int adf_device_open(adf_id_t id, int flags, struct adf_device* dev) {
  int fd = open_node(ADF_DEVICE_NODE_FMT, id, 0, flags);
  if (fd < 0) return fd;
  dev->id = id;
  dev->fd = fd;
  return 0;
}

extern "C" void adf_device_close(struct adf_device* dev) {
  if (dev->fd >= 0) dev_close(dev->fd);
  dev->fd = -1;
}

// Picks an interface and an engine that takes one of `formats`, but does not connect them; that is
// left to adf_device_attach. The outputs are written only when 0 is returned.
extern "C" int adf_find_simple_post_configuration(struct adf_device* dev, const uint32_t* formats,
                                                  size_t n_formats, adf_id_t* interface,
                                                  adf_id_t* overlay_engine) {
  adf_device_data_ioc data;
  memset(&data, 0, sizeof data);
  int err = ioctl_result(dev_ioctl(dev->fd, ADF_IOC_GET_DEVICE_DATA, &data));
  if (err < 0) return err;
  // Connections already made come first, then every pair the device has.
  uint32_t n = std::min<uint32_t>(data.n_attachments, ADF_MAX_ATTACHMENTS);
  for (uint32_t i = 0; i < n; i++) {
    const adf_attachment_config& a = data.attachments[i];
    if (engine_supports(dev, a.overlay_engine, formats, n_formats)) {
      *interface = a.interface;
      *overlay_engine = a.overlay_engine;
      return 0;
    }
  }
  // The format check depends on the engine alone. If only engine 1 of two matches, the search
  // tries (0,0), then stops at (0,1).
  for (uint32_t intf = 0; intf < data.n_interfaces; intf++) {
    for (uint32_t eng = 0; eng < data.n_overlay_engines; eng++) {
      if (engine_supports(dev, eng, formats, n_formats)) {
        *interface = intf;
        *overlay_engine = eng;
        return 0;
      }
    }
  }
  return -ENODEV;
}

extern "C" int adf_device_attach(struct adf_device* dev, adf_id_t overlay_engine,
                                 adf_id_t interface) {
  adf_attachment_config a{overlay_engine, interface};
  return ioctl_result(dev_ioctl(dev->fd, ADF_IOC_ATTACH, &a));
}

extern "C" int adf_interface_open(struct adf_device* dev, adf_id_t id, int flags) {
  return open_node(ADF_INTERFACE_NODE_FMT, dev->id, id, flags);
}

// Fetches the fixed-size record, then copies it into the caller's struct with the modes in a heap
// array, which adf_free_interface_data releases. If the ioctl fails, `data` is left untouched.
extern "C" int adf_get_interface_data(int fd, struct adf_interface_data* data) {
  adf_interface_data_ioc ioc;
  memset(&ioc, 0, sizeof ioc);
  int err = ioctl_result(dev_ioctl(fd, ADF_IOC_GET_INTERFACE_DATA, &ioc));
  if (err < 0) return err;
  // Clearing also leaves available_modes null when the interface reports no modes.
  memset(data, 0, sizeof *data);
  static_assert(sizeof data->name == sizeof ioc.name, "interface name sizes differ");
  memcpy(data->name, ioc.name, sizeof data->name);
  data->name[sizeof data->name - 1] = '\0';
  data->type = ioc.type;
  data->id = ioc.id;
  data->flags = ioc.flags;
  data->dpms_state = ioc.dpms_state;
  data->hotplug_detect = ioc.hotplug_detect;
  data->width_mm = ioc.width_mm;
  data->height_mm = ioc.height_mm;
  data->current_mode = ioc.current_mode;
  uint32_t n = std::min<uint32_t>(ioc.n_available_modes, ADF_MAX_MODES);
  if (n > 0) {
    data->available_modes =
        static_cast<drm_mode_modeinfo*>(malloc(n * sizeof(drm_mode_modeinfo)));
    // The mode count is still 0 here, so the struct stays consistent with its null array.
    if (!data->available_modes) return -ENOMEM;
    memcpy(data->available_modes, ioc.available_modes, n * sizeof(drm_mode_modeinfo));
  }
  data->n_available_modes = n;
  return 0;
}

// Releases only the mode array, not the struct. Resetting both fields makes a repeated call do
// nothing.
extern "C" void adf_free_interface_data(struct adf_interface_data* data) {
  free(data->available_modes);
  data->available_modes = nullptr;
  data->n_available_modes = 0;
}

extern "C" int adf_interface_blank(int fd, uint8_t mode) {
  return ioctl_result(
      dev_ioctl(fd, ADF_IOC_BLANK, reinterpret_cast<void*>(static_cast<uintptr_t>(mode))));
}

// Returns the buffer's descriptor or a negative errno; offset and pitch are set only on success.
extern "C" int adf_interface_simple_buffer_alloc(int fd, uint32_t w, uint32_t h, uint32_t format,
                                                 uint32_t* offset, uint32_t* pitch) {
  // The record holds 16-bit sizes, so without this test a width of 65536 would be cut to 0.
  if (w > UINT16_MAX || h > UINT16_MAX) return -EINVAL;
  adf_simple_buffer_alloc_ioc ioc;
  memset(&ioc, 0, sizeof ioc);
  ioc.w = static_cast<uint16_t>(w);
  ioc.h = static_cast<uint16_t>(h);
  ioc.format = format;
  ioc.fd = -1;
  int err = ioctl_result(dev_ioctl(fd, ADF_IOC_SIMPLE_BUFFER_ALLOC, &ioc));
  if (err < 0) return err;
  *offset = ioc.offset;
  *pitch = ioc.pitch;
  return ioc.fd;
}

extern "C" int adf_interface_simple_post(int fd, adf_id_t overlay_engine, uint32_t w, uint32_t h,
                                         uint32_t format, int buf_fd, uint32_t offset,
                                         uint32_t pitch, int acquire_fence) {
  adf_simple_post_ioc ioc;
  memset(&ioc, 0, sizeof ioc);
  ioc.overlay_engine = overlay_engine;
  ioc.w = w;
  ioc.h = h;
  ioc.format = format;
  ioc.fd = buf_fd;
  ioc.offset = offset;
  ioc.pitch = pitch;
  ioc.acquire_fence = acquire_fence;
  // 0 is a valid descriptor, so -1 stands for no fence until the ioctl fills the field in.
  ioc.complete_fence = -1;
  int err = ioctl_result(dev_ioctl(fd, ADF_IOC_SIMPLE_POST_CONFIG, &ioc));
  if (err < 0) return err;
  return ioc.complete_fence;
}
