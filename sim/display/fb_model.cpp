// Device model behind "/dev/graphics/fb0": stands in for a Linux
// framebuffer driver. The node itself is a regular file under the device
// root that holds the frame memory (`frames` frames of the panel at 32 bits
// per pixel, whatever depth is set), so every process of the device maps
// the same memory. Geometry comes from "$DEVICE_ROOT/dev/sim/fb0":
//   width=720 height=1280 bpp=32 frames=2 fixed_bpp=0
// (fixed_bpp=1: the depth cannot be changed with FBIOPUT_VSCREENINFO).
// FBIOGET_FSCREENINFO, FBIOGET/PUT_VSCREENINFO, FBIOPAN_DISPLAY and
// FBIOBLANK are answered; each put or pan shows the frame at the y offset
// and is recorded as one flip (sim/display/display_state.h).
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/device_root.h"
#include "platform/files.h"
#include "platform/host/host_files.h"
#include "sim/display/desc.h"
#include "sim/display/display_state.h"
#include "sim/model_library.h"

namespace {

const char kNode[] = "/dev/graphics/fb0";
const char kDescription[] = "/dev/sim/fb0";

struct FbState {
  std::string root;
  fb_var_screeninfo var{};
  unsigned frames = 2;
  bool fixed_bpp = false;
  size_t file_size = 0;
};

void set_depth(fb_var_screeninfo* v, unsigned bpp) {
  v->bits_per_pixel = bpp;
  if (bpp == 16) {
    v->red = {11, 5, 0};
    v->green = {5, 6, 0};
    v->blue = {0, 5, 0};
    v->transp = {0, 0, 0};
  } else {
    v->red = {0, 8, 0};
    v->green = {8, 8, 0};
    v->blue = {16, 8, 0};
    v->transp = {24, 0, 0};
  }
}

unsigned line_length(const FbState* s) { return s->var.xres * (s->var.bits_per_pixel / 8); }

void fill_fix(const FbState* s, fb_fix_screeninfo* f) {
  memset(f, 0, sizeof *f);
  strncpy(f->id, "wdmk-simfb", sizeof f->id - 1);
  f->type = FB_TYPE_PACKED_PIXELS;
  f->visual = FB_VISUAL_TRUECOLOR;
  f->ypanstep = 1;
  f->line_length = line_length(s);
  f->smem_len = s->frames * f->line_length * s->var.yres;
}

void record(const FbState* s, bool flip) {
  sim::display::Shown shown;
  shown.source = "fb0";
  shown.file = kNode;
  shown.offset = static_cast<unsigned long>(s->var.yoffset) * line_length(s);
  shown.width = static_cast<int>(s->var.xres);
  shown.height = static_cast<int>(s->var.yres);
  shown.stride = static_cast<int>(line_length(s));
  shown.bpp = static_cast<int>(s->var.bits_per_pixel);
  sim::display::record_shown(s->root, shown, flip);
}

int fb_claims(const char* device_path) { return strcmp(device_path, kNode) == 0; }

int fb_open(const char*, const char* host_path, int flags, void** state) {
  const char* root = platform_device_root();
  if (!root) {
    errno = ENOENT;
    return -1;
  }
  auto d = sim::parse_description(platform::host::read_file(std::string(root) + kDescription));
  auto* s = new FbState;
  s->root = root;
  int width = sim::desc_int(d, "width", 720);
  int height = sim::desc_int(d, "height", 1280);
  int bpp = sim::desc_int(d, "bpp", 32);
  int frames = sim::desc_int(d, "frames", 2);
  if (width < 1 || height < 1 || (bpp != 16 && bpp != 32) || frames < 1 || frames > 3) {
    delete s;
    errno = ENODEV;
    return -1;
  }
  s->frames = static_cast<unsigned>(frames);
  s->fixed_bpp = sim::desc_int(d, "fixed_bpp", 0) != 0;
  s->var.xres = s->var.xres_virtual = static_cast<unsigned>(width);
  s->var.yres = static_cast<unsigned>(height);
  s->var.yres_virtual = s->var.yres * s->frames;
  s->var.width = s->var.height = static_cast<unsigned>(-1);
  set_depth(&s->var, static_cast<unsigned>(bpp));
  // Room for every frame at 32 bits per pixel, whatever the depth now.
  s->file_size = static_cast<size_t>(width) * 4 * height * s->frames;
  int fd = open(host_path, (flags & O_ACCMODE) == O_RDONLY ? O_RDWR | O_CREAT | O_CLOEXEC
                                                           : (flags & O_ACCMODE) | O_CREAT | O_CLOEXEC,
                0644);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 ||
      (static_cast<size_t>(st.st_size) < s->file_size &&
       ftruncate(fd, static_cast<off_t>(s->file_size)) != 0)) {
    int err = errno;
    if (fd >= 0) close(fd);
    delete s;
    errno = err;
    return -1;
  }
  *state = s;
  record(s, false);
  return fd;
}

int fb_ioctl(void* state, int, unsigned long request, void* arg) {
  auto* s = static_cast<FbState*>(state);
  switch (request) {
    case FBIOGET_FSCREENINFO:
      fill_fix(s, static_cast<fb_fix_screeninfo*>(arg));
      return 0;
    case FBIOGET_VSCREENINFO:
      *static_cast<fb_var_screeninfo*>(arg) = s->var;
      return 0;
    case FBIOPUT_VSCREENINFO:
    case FBIOPAN_DISPLAY: {
      auto* want = static_cast<fb_var_screeninfo*>(arg);
      if (want->yoffset + s->var.yres > s->var.yres_virtual || want->xoffset != 0) {
        errno = EINVAL;
        return -1;
      }
      if (request == FBIOPUT_VSCREENINFO && !s->fixed_bpp &&
          (want->bits_per_pixel == 16 || want->bits_per_pixel == 32))
        set_depth(&s->var, want->bits_per_pixel);
      s->var.yoffset = want->yoffset;
      if (request == FBIOPUT_VSCREENINFO) *want = s->var;  // the driver reports what it took
      record(s, true);
      return 0;
    }
    case FBIOBLANK:
      sim::display::record_blank(s->root, reinterpret_cast<long>(arg) != FB_BLANK_UNBLANK);
      return 0;
    default:
      errno = EINVAL;
      return -1;
  }
}

void* fb_mmap(void* state, int fd, void* addr, size_t len, int prot, int flags, off_t offset) {
  auto* s = static_cast<FbState*>(state);
  if (offset < 0 || static_cast<size_t>(offset) > s->file_size ||
      len > s->file_size - static_cast<size_t>(offset)) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  return mmap(addr, len, prot, flags, fd, offset);
}

void fb_close(void* state, int) { delete static_cast<FbState*>(state); }

const dev_model kFbModel = {"framebuffer", fb_claims, fb_open, fb_ioctl, fb_mmap, fb_close};
SIM_DEVICE_MODEL(kFbModel);

}  // namespace
