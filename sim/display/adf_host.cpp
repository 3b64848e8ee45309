// Host half of libadf (platform/adf.h): stands in for the platform's display
// framework client library and a kernel display framework device. There is
// a device only when the device tree describes one in
// "$DEVICE_ROOT/dev/sim/adf":
//   width=720 height=1280 buffers=2 pitch=2880
// `buffers` is how many scan-out buffers can be allocated (1 makes the
// second allocation fail with ENOMEM); `pitch` defaults to width * 4. Buffer
// n is the regular file "/dev/sim/adf-buffer<n>" under the root; each post
// is recorded as one flip (sim/display/display_state.h).
#include "platform/adf.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/device_root.h"
#include "platform/host/host_files.h"
#include "sim/display/desc.h"
#include "sim/display/display_state.h"

namespace {

// The file's presence decides whether there is a device, and it is also what the device and
// interface descriptors are opened on.
const char kDescription[] = "/dev/sim/adf";
const uint32_t kFormatBytes = 4;

// One record per adf_interface_open. `allocated` only grows, and it doubles as the number of the
// next buffer.
struct Interface {
  int width = 0, height = 0, pitch = 0, max_buffers = 0;
  int allocated = 0;
};

// Guards the two maps, the records in them and g_attached.
std::mutex g_mu;
std::map<int, Interface> g_interfaces;  // by interface descriptor
std::map<int, int> g_buffers;           // buffer descriptor -> buffer number
// Nothing sets this back, not even closing the device, so it holds for the life of the process.
bool g_attached = false;

std::string description_path() {
  const char* root = platform_device_root();
  return root ? std::string(root) + kDescription : std::string();
}

bool described() {
  std::string p = description_path();
  // The empty path stands for "no device root" and must not be mistaken for a file.
  return !p.empty() && access(p.c_str(), R_OK) == 0;
}

}  // namespace

// Returns the number of devices, 0 or 1, or a negative errno as the other calls here do. With 1
// the array comes from malloc and the caller has to free it; otherwise `ids` is left null.
extern "C" ssize_t adf_devices(adf_id_t** ids) {
  *ids = nullptr;
  if (!described()) return 0;
  *ids = static_cast<adf_id_t*>(malloc(sizeof(adf_id_t)));
  if (!*ids) return -ENOMEM;
  (*ids)[0] = 0;
  return 1;
}

extern "C" int adf_device_open(adf_id_t id, int, struct adf_device* dev) {
  if (id != 0 || !described()) return -ENODEV;
  int fd = open(description_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  dev->id = id;
  dev->fd = fd;
  return 0;
}

extern "C" void adf_device_close(struct adf_device* dev) {
  if (dev->fd >= 0) close(dev->fd);
  // Marks the device as closed, so a second call does not close a descriptor number that may by
  // then belong to something else.
  dev->fd = -1;
}

// One RGBX8888 anywhere in the list is enough, whatever its position. On failure the two outputs
// are left untouched.
extern "C" int adf_find_simple_post_configuration(struct adf_device*, const uint32_t* formats,
                                                  size_t n_formats, adf_id_t* interface,
                                                  adf_id_t* overlay_engine) {
  for (size_t i = 0; i < n_formats; i++) {
    if (formats[i] == DRM_FORMAT_RGBX8888) {
      *interface = 0;
      *overlay_engine = 0;
      return 0;
    }
  }
  return -ENODEV;
}

extern "C" int adf_device_attach(struct adf_device*, adf_id_t overlay_engine, adf_id_t interface) {
  if (overlay_engine != 0 || interface != 0) return -EINVAL;
  std::lock_guard<std::mutex> lock(g_mu);
  // Only the first attach in a process gets 0, so callers have to expect -EALREADY from later
  // ones.
  if (g_attached) return -EALREADY;
  g_attached = true;
  return 0;
}

// The description is read afresh on each open, so an edited file takes effect at the next one. The
// returned descriptor is the key under which the later calls find the record.
extern "C" int adf_interface_open(struct adf_device*, adf_id_t id, int) {
  if (id != 0) return -ENODEV;
  std::string path = description_path();
  auto d = sim::parse_description(platform::host::read_file(path));
  Interface intf;
  intf.width = sim::desc_int(d, "width", 720);
  intf.height = sim::desc_int(d, "height", 1280);
  intf.pitch = sim::desc_int(d, "pitch", intf.width * static_cast<int>(kFormatBytes));
  intf.max_buffers = sim::desc_int(d, "buffers", 2);
  // A row must hold all its pixels: at width 720 a pitch of 2880 passes and 2800 is refused. A
  // larger pitch is allowed and leaves padding at the end of each row.
  if (intf.width < 1 || intf.height < 1 || intf.pitch < intf.width * 4) return -EINVAL;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  std::lock_guard<std::mutex> lock(g_mu);
  g_interfaces[fd] = intf;
  return fd;
}

extern "C" int adf_get_interface_data(int fd, struct adf_interface_data* data) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_interfaces.find(fd);
  if (it == g_interfaces.end()) return -EBADF;
  // Clearing the whole structure also ends the name, because strncpy below stops one byte short of
  // the array.
  memset(data, 0, sizeof *data);
  strncpy(data->name, "sim-dsi", sizeof data->name - 1);
  data->current_mode.hdisplay = static_cast<uint16_t>(it->second.width);
  data->current_mode.vdisplay = static_cast<uint16_t>(it->second.height);
  data->current_mode.vrefresh = 60;
  // The single mode is a heap copy that belongs to the caller, who gives it back through
  // adf_free_interface_data.
  data->available_modes =
      static_cast<drm_mode_modeinfo*>(malloc(sizeof(drm_mode_modeinfo)));
  if (!data->available_modes) return -ENOMEM;
  data->available_modes[0] = data->current_mode;
  data->n_available_modes = 1;
  return 0;
}

extern "C" void adf_free_interface_data(struct adf_interface_data* data) {
  free(data->available_modes);
  data->available_modes = nullptr;
  data->n_available_modes = 0;
}

extern "C" int adf_interface_blank(int fd, uint8_t mode) {
  const char* root = platform_device_root();
  {
    // The lock covers just the lookup, so the recording below runs without holding it.
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_interfaces.find(fd) == g_interfaces.end()) return -EBADF;
  }
  // Every mode other than "on" counts as blanked, standby and suspend included. Without a device
  // root the call succeeds and records nothing.
  if (root) sim::display::record_blank(root, mode != DRM_MODE_DPMS_ON);
  return 0;
}

extern "C" int adf_interface_simple_buffer_alloc(int fd, uint32_t w, uint32_t h, uint32_t format,
                                                 uint32_t* offset, uint32_t* pitch) {
  const char* root = platform_device_root();
  if (!root) return -ENOENT;
  if (format != DRM_FORMAT_RGBX8888) return -EINVAL;
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_interfaces.find(fd);
  if (it == g_interfaces.end()) return -EBADF;
  Interface& intf = it->second;
  // Only buffers of exactly the interface's size are given out; there is no scaling or partial
  // window.
  if (static_cast<int>(w) != intf.width || static_cast<int>(h) != intf.height) return -EINVAL;
  if (intf.allocated >= intf.max_buffers) return -ENOMEM;
  int n = intf.allocated;
  std::string file = std::string(root) + "/dev/sim/adf-buffer" + std::to_string(n);
  int bfd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (bfd < 0) return -errno;
  // The size follows the pitch, not the width: 2880 x 1280 gives 3686400 bytes. The file was just
  // truncated, so it reads as zeros. The cast makes the product an off_t before it can overflow an
  // int.
  if (ftruncate(bfd, static_cast<off_t>(intf.pitch) * intf.height) != 0) {
    // Saved first, because close() may change errno.
    int err = -errno;
    close(bfd);
    return err;
  }
  // Counted only once the file is ready, so a failed attempt uses up neither a number nor part of
  // the limit.
  intf.allocated++;
  g_buffers[bfd] = n;
  *offset = 0;
  *pitch = static_cast<uint32_t>(intf.pitch);
  return bfd;
}

extern "C" int adf_interface_simple_post(int fd, adf_id_t overlay_engine, uint32_t w, uint32_t h,
                                         uint32_t format, int buf_fd, uint32_t offset,
                                         uint32_t pitch, int) {
  const char* root = platform_device_root();
  if (!root) return -ENOENT;
  if (overlay_engine != 0 || format != DRM_FORMAT_RGBX8888) return -EINVAL;
  int n;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_interfaces.find(fd) == g_interfaces.end()) return -EBADF;
    auto b = g_buffers.find(buf_fd);
    // Only descriptors that the allocation call handed out can be posted; the map turns them back
    // into the number in the file name.
    if (b == g_buffers.end()) return -EBADF;
    n = b->second;
  }
  sim::display::Shown shown;
  shown.source = "adf";
  // A device path without the root, which record_shown gets separately.
  shown.file = "/dev/sim/adf-buffer" + std::to_string(n);
  shown.offset = offset;
  shown.width = static_cast<int>(w);
  shown.height = static_cast<int>(h);
  shown.stride = static_cast<int>(pitch);
  shown.bpp = 32;
  sim::display::record_shown(root, shown, true);
  // Each post returns a new descriptor as its fence, and the caller has to close it. The flip is
  // already recorded at this point, even if creating the fence fails.
  int fence = eventfd(0, EFD_CLOEXEC);
  return fence >= 0 ? fence : -errno;
}
