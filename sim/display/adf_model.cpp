// Device model of a display framework device: stands in for the kernel
// driver behind "/dev/adf0", "/dev/adf-interface0.0" and
// "/dev/adf-overlay-engine0.0", answering the ioctls of
// platform/host/adf_ioctl.h. The device exists only while the tree
// describes it in "$DEVICE_ROOT/dev/sim/adf" (sim/display/device_files.h
// lays out the nodes with the description):
//   width=720 height=1280 buffers=2 pitch=2880
// `buffers` is how many scan-out buffers can be allocated (1 makes the
// second allocation fail with ENOMEM); `pitch` defaults to width * 4. Buffer
// n is the regular file "/dev/sim/adf-buffer<n>" under the root; each post
// is recorded as one flip (sim/display/display_state.h).
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/device_root.h"
#include "platform/files.h"
#include "platform/host/adf_ioctl.h"
#include "platform/host/host_files.h"
#include "sim/display/desc.h"
#include "sim/display/display_state.h"
#include "sim/model_library.h"

namespace {

const char kDescription[] = "/dev/sim/adf";
const uint32_t kFormatBytes = 4;

enum class Node { kDevice, kInterface, kEngine };

struct NodeName {
  const char* path;
  Node node;
};
const NodeName kNodes[] = {
    {"/dev/adf0", Node::kDevice},
    {"/dev/adf-interface0.0", Node::kInterface},
    {"/dev/adf-overlay-engine0.0", Node::kEngine},
};

struct Interface {
  int width = 0, height = 0, pitch = 0, max_buffers = 0;
  int allocated = 0;
};

struct NodeState {
  Node node;
  std::string root;
  Interface intf;  // for interface nodes
};

// One device per process of the simulated device: whether its only overlay
// engine is connected to its only interface.
std::mutex g_mu;
bool g_attached = false;

std::string description_path() {
  const char* root = platform_device_root();
  return root ? std::string(root) + kDescription : std::string();
}

bool described() {
  std::string p = description_path();
  return !p.empty() && access(p.c_str(), R_OK) == 0;
}

const NodeName* node_of(const char* device_path) {
  for (const NodeName& n : kNodes)
    if (strcmp(device_path, n.path) == 0) return &n;
  return nullptr;
}

int adf_claims(const char* device_path) { return node_of(device_path) && described() ? 1 : 0; }

int adf_open(const char* device_path, const char*, int, void** state) {
  const NodeName* n = node_of(device_path);
  std::string desc = description_path();
  auto* s = new NodeState{n->node, platform_device_root(), Interface()};
  if (n->node == Node::kInterface) {
    auto d = sim::parse_description(platform::host::read_file(desc));
    Interface& intf = s->intf;
    intf.width = sim::desc_int(d, "width", 720);
    intf.height = sim::desc_int(d, "height", 1280);
    intf.pitch = sim::desc_int(d, "pitch", intf.width * static_cast<int>(kFormatBytes));
    intf.max_buffers = sim::desc_int(d, "buffers", 2);
    if (intf.width < 1 || intf.height < 1 || intf.pitch < intf.width * 4) {
      delete s;
      errno = EINVAL;
      return -1;
    }
  }
  // The node's descriptor: the description, read-only (nothing reads it).
  int fd = open(desc.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    delete s;
    return -1;
  }
  *state = s;
  return fd;
}

int fail(int err) {
  errno = err;
  return -1;
}

int device_ioctl(unsigned long request, void* arg) {
  if (request == ADF_IOC_GET_DEVICE_DATA) {
    auto* d = static_cast<adf_device_data_ioc*>(arg);
    memset(d, 0, sizeof *d);
    strncpy(d->name, "sim-adf", sizeof d->name - 1);
    d->n_interfaces = 1;
    d->n_overlay_engines = 1;
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_attached) d->n_attachments = 1;
    return 0;
  }
  if (request == ADF_IOC_ATTACH) {
    auto* a = static_cast<adf_attachment_config*>(arg);
    if (a->overlay_engine != 0 || a->interface != 0) return fail(EINVAL);
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_attached) return fail(EALREADY);
    g_attached = true;
    return 0;
  }
  return fail(EINVAL);
}

int engine_ioctl(unsigned long request, void* arg) {
  if (request != ADF_IOC_GET_OVERLAY_ENGINE_DATA) return fail(EINVAL);
  auto* d = static_cast<adf_overlay_engine_data_ioc*>(arg);
  memset(d, 0, sizeof *d);
  strncpy(d->name, "sim-overlay", sizeof d->name - 1);
  d->n_formats = 1;
  d->formats[0] = DRM_FORMAT_RGBX8888;
  return 0;
}

int buffer_alloc(NodeState* s, adf_simple_buffer_alloc_ioc* b) {
  Interface& intf = s->intf;
  if (b->format != DRM_FORMAT_RGBX8888) return fail(EINVAL);
  if (b->w != intf.width || b->h != intf.height) return fail(EINVAL);
  if (intf.allocated >= intf.max_buffers) return fail(ENOMEM);
  int n = intf.allocated;
  std::string file = s->root + "/dev/sim/adf-buffer" + std::to_string(n);
  int bfd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (bfd < 0) return -1;
  if (ftruncate(bfd, static_cast<off_t>(intf.pitch) * intf.height) != 0) {
    int err = errno;
    close(bfd);
    return fail(err);
  }
  intf.allocated++;
  b->fd = bfd;
  b->offset = 0;
  b->pitch = static_cast<uint32_t>(intf.pitch);
  return 0;
}

// Which buffer a descriptor holds, or -1. Buffers are known by their file's
// identity, so a descriptor number the client closed and reused is not
// taken for the buffer it once was.
int buffer_number(const NodeState* s, int buf_fd) {
  struct stat st;
  if (fstat(buf_fd, &st) != 0) return -1;
  for (int n = 0; n < s->intf.allocated; n++) {
    struct stat b;
    std::string file = s->root + "/dev/sim/adf-buffer" + std::to_string(n);
    if (stat(file.c_str(), &b) == 0 && b.st_dev == st.st_dev && b.st_ino == st.st_ino) return n;
  }
  return -1;
}

int post(NodeState* s, adf_simple_post_ioc* p) {
  if (p->overlay_engine != 0 || p->format != DRM_FORMAT_RGBX8888) return fail(EINVAL);
  int n = buffer_number(s, p->fd);
  if (n < 0) return fail(EBADF);
  sim::display::Shown shown;
  shown.source = "adf";
  shown.file = "/dev/sim/adf-buffer" + std::to_string(n);
  shown.offset = p->offset;
  shown.width = static_cast<int>(p->w);
  shown.height = static_cast<int>(p->h);
  shown.stride = static_cast<int>(p->pitch);
  shown.bpp = 32;
  sim::display::record_shown(s->root, shown, true);
  int fence = eventfd(0, EFD_CLOEXEC);
  if (fence < 0) return -1;
  p->complete_fence = fence;
  return 0;
}

int interface_ioctl(NodeState* s, unsigned long request, void* arg) {
  if (request == ADF_IOC_GET_INTERFACE_DATA) {
    auto* d = static_cast<adf_interface_data_ioc*>(arg);
    memset(d, 0, sizeof *d);
    strncpy(d->name, "sim-dsi", sizeof d->name - 1);
    d->current_mode.hdisplay = static_cast<uint16_t>(s->intf.width);
    d->current_mode.vdisplay = static_cast<uint16_t>(s->intf.height);
    d->current_mode.vrefresh = 60;
    d->n_available_modes = 1;
    d->available_modes[0] = d->current_mode;
    return 0;
  }
  if (request == ADF_IOC_BLANK) {
    auto mode = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(arg));
    sim::display::record_blank(s->root, mode != DRM_MODE_DPMS_ON);
    return 0;
  }
  if (request == ADF_IOC_SIMPLE_BUFFER_ALLOC)
    return buffer_alloc(s, static_cast<adf_simple_buffer_alloc_ioc*>(arg));
  if (request == ADF_IOC_SIMPLE_POST_CONFIG) return post(s, static_cast<adf_simple_post_ioc*>(arg));
  return fail(EINVAL);
}

int adf_ioctl(void* state, int, unsigned long request, void* arg) {
  auto* s = static_cast<NodeState*>(state);
  switch (s->node) {
    case Node::kDevice:
      return device_ioctl(request, arg);
    case Node::kEngine:
      return engine_ioctl(request, arg);
    case Node::kInterface:
      return interface_ioctl(s, request, arg);
  }
  return fail(EINVAL);
}

void adf_close(void* state, int) { delete static_cast<NodeState*>(state); }

const dev_model kAdfModel = {"display framework", adf_claims, adf_open, adf_ioctl, nullptr,
                             adf_close};
SIM_DEVICE_MODEL(kAdfModel);

}  // namespace
