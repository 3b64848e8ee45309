// Framebuffer backend: "/dev/graphics/fb0", double buffered by panning when
// the frame memory holds two frames, else drawing into a private surface
// that each flip copies into the mapping.
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/files.h"
#include "screen/screen_internal.h"

namespace {

// Drives a Linux framebuffer through one static state object, whose first member is the callback
// table that callers hold. Init opens and maps the device, settles on 32 bits per pixel and
// chooses between panning and copying by the size of the frame memory. Flip then either pans to
// the buffer just drawn and returns the one to draw next, or copies the private surface to the
// screen and returns it again. Exit releases everything and puts the object back into its initial
// state, so init can run again.
struct Fb {
  gr_backend ops;
  int fd = -1;
  fb_fix_screeninfo fi{};
  fb_var_screeninfo vi{};
  GRSurface surface[2]{};
  bool double_buffered = false;
  int next = 0;  // the buffer shown at the next flip
  GRSurface* memory = nullptr;  // private draw surface when not double buffered
  size_t map_len = 0;
};

GRSurface* fb_init(gr_backend* self);
GRSurface* fb_flip(gr_backend* self);
void fb_blank(gr_backend* self, int blank);
void fb_exit(gr_backend* self);

Fb g_fb = {{fb_init, fb_flip, fb_blank, fb_exit}};

// Pans the visible window to buffer n: with yres 1920, buffer 1 starts at row 1920. Then `next`
// becomes the other buffer, unless touch drawing holds it. Without double buffering this does
// nothing.
void show_buffer(Fb* fb, int n) {
  if (!fb->double_buffered || n < 0 || n > 1) return;
  fb->vi.yoffset = static_cast<unsigned>(n) * fb->vi.yres;
  fb->vi.bits_per_pixel = static_cast<unsigned>(fb->surface[0].pixel_bytes) * 8;
  if (dev_ioctl(fb->fd, FBIOPUT_VSCREENINFO, &fb->vi) < 0) perror("active fb swap failed");
  if (!(g_variant.fb_touch_holds_buffer && gr_touch_drawing())) fb->next = 1 - n;
}

void fb_blank(gr_backend* self, int blank) {
  Fb* fb = reinterpret_cast<Fb*>(self);
  // The ioctl takes the blank mode itself as its argument, not a pointer to it, hence the casts.
  if (dev_ioctl(fb->fd, FBIOBLANK, reinterpret_cast<void*>(static_cast<long>(
                                       blank ? FB_BLANK_POWERDOWN : FB_BLANK_UNBLANK))) < 0)
    perror("ioctl(): blank");
}

// Reads both screen informations. A panel at another depth than 32 bits per
// pixel is asked for 32; one that stays at another depth is refused, since
// every drawing operation writes 4-byte pixels.
bool read_info(Fb* fb) {
  if (dev_ioctl(fb->fd, FBIOGET_FSCREENINFO, &fb->fi) < 0 ||
      dev_ioctl(fb->fd, FBIOGET_VSCREENINFO, &fb->vi) < 0) {
    perror("failed to get fb0 info");
    return false;
  }
  if (fb->vi.bits_per_pixel != 32) {
    fb_var_screeninfo want = fb->vi;
    want.bits_per_pixel = 32;
    // Both structures are read again after the change because the line length can depend on the
    // depth. The last test goes by the depth the driver then reports, not by the success of the
    // request.
    if (dev_ioctl(fb->fd, FBIOPUT_VSCREENINFO, &want) < 0 ||
        dev_ioctl(fb->fd, FBIOGET_FSCREENINFO, &fb->fi) < 0 ||
        dev_ioctl(fb->fd, FBIOGET_VSCREENINFO, &fb->vi) < 0 || fb->vi.bits_per_pixel != 32) {
      fprintf(stderr, "fb0 runs at %u bits per pixel and will not take 32: not used\n",
              fb->vi.bits_per_pixel);
      GLOGE("fb0 runs at %u bits per pixel, 32 refused\n", fb->vi.bits_per_pixel);
      return false;
    }
  }
  return true;
}

GRSurface* fb_init(gr_backend* self) {
  Fb* fb = reinterpret_cast<Fb*>(self);
  fb->fd = dev_open("/dev/graphics/fb0", O_RDWR);
  if (fb->fd < 0) {
    perror("cannot open fb0");
    return nullptr;
  }
  if (!read_info(fb)) {
    dev_close(fb->fd);
    fb->fd = -1;
    return nullptr;
  }
  printf("fb0 reports (possibly inaccurate):\n"
         "  vi.bits_per_pixel = %d\n"
         "  vi.red.offset   = %3d   .length = %3d\n"
         "  vi.green.offset = %3d   .length = %3d\n"
         "  vi.blue.offset  = %3d   .length = %3d\n",
         fb->vi.bits_per_pixel, fb->vi.red.offset, fb->vi.red.length, fb->vi.green.offset,
         fb->vi.green.length, fb->vi.blue.offset, fb->vi.blue.length);

  fb->map_len = fb->fi.smem_len;
  void* bits = dev_mmap(nullptr, fb->map_len, PROT_READ | PROT_WRITE, MAP_SHARED, fb->fd, 0);
  if (bits == MAP_FAILED) {
    perror("failed to mmap framebuffer");
    dev_close(fb->fd);
    fb->fd = -1;
    return nullptr;
  }
  memset(bits, 0, fb->map_len);

  // line_length is used rather than xres times the pixel size, since rows may be padded.
  const size_t frame = static_cast<size_t>(fb->fi.line_length) * fb->vi.yres;
  GRSurface& s0 = fb->surface[0];
  s0.width = static_cast<int>(fb->vi.xres);
  s0.height = static_cast<int>(fb->vi.yres);
  s0.row_bytes = static_cast<int>(fb->fi.line_length);
  s0.pixel_bytes = static_cast<int>(fb->vi.bits_per_pixel / 8);
  s0.data = static_cast<unsigned char*>(bits);

  GRSurface* draw;
  // Exactly two frames are enough. With 4096 bytes per line and 1024 rows a frame is 4194304
  // bytes, so panning needs a map_len of at least 8388608.
  if (fb->map_len < 2 * frame) {
    fb->double_buffered = false;
    fb->memory = static_cast<GRSurface*>(malloc(sizeof(GRSurface)));
    unsigned char* data = static_cast<unsigned char*>(malloc(frame));
    if (!fb->memory || !data) {
      fprintf(stderr, "failed to allocate in-memory surface\n");
      // Either allocation may have worked; free() ignores the null one.
      free(fb->memory);
      free(data);
      fb->memory = nullptr;
      dev_munmap(bits, fb->map_len);
      dev_close(fb->fd);
      fb->fd = -1;
      return nullptr;
    }
    *fb->memory = s0;
    // The struct copy still points at the screen, so the data pointer must be replaced before
    // anything is drawn.
    fb->memory->data = data;
    draw = fb->memory;
  } else {
    fb->double_buffered = true;
    fb->surface[1] = s0;
    fb->surface[1].data = s0.data + frame;
    draw = &fb->surface[1];
  }
  // Needed for the private surface, whose malloc memory is not cleared; the mapping was zeroed
  // above.
  memset(draw->data, 0, frame);
  // Shows buffer 0 while the caller gets buffer 1 to draw into; `next` normally becomes 1, so the
  // first flip shows that drawing.
  show_buffer(fb, 0);
  printf("framebuffer: %d (%d x %d)\n", fb->fd, draw->width, draw->height);
  fflush(stdout);
  fb_blank(self, 1);
  fb_blank(self, 0);
  return draw;
}

GRSurface* fb_flip(gr_backend* self) {
  Fb* fb = reinterpret_cast<Fb*>(self);
  if (fb->double_buffered) {
    const bool hold = g_variant.fb_touch_holds_buffer && gr_touch_drawing();
    // Chosen before show_buffer, which changes `next`. Normally, with next 1, buffer 1 is shown
    // and buffer 0 returned. While held, the buffer being shown is returned, so strokes appear on
    // the visible frame. The condition must match the one in show_buffer.
    GRSurface* draw = hold ? &fb->surface[fb->next] : &fb->surface[1 - fb->next];
    show_buffer(fb, fb->next);
    return draw;
  }
  // The private surface took its row size from the mapping, so one memcpy covers the whole frame,
  // padding included.
  memcpy(fb->surface[0].data, fb->memory->data,
         static_cast<size_t>(fb->memory->height) * fb->memory->row_bytes);
  return fb->memory;
}

void fb_exit(gr_backend* self) {
  Fb* fb = reinterpret_cast<Fb*>(self);
  // surface[0].data is the start of the whole mapping and surface[1] lies inside it, so one unmap
  // covers both.
  if (fb->surface[0].data) dev_munmap(fb->surface[0].data, fb->map_len);
  if (fb->memory) {
    free(fb->memory->data);
    free(fb->memory);
  }
  if (fb->fd >= 0) dev_close(fb->fd);
  *fb = Fb{{fb_init, fb_flip, fb_blank, fb_exit}};
}

}  // namespace

gr_backend* gr_fb_backend(void) { return &g_fb.ops; }
