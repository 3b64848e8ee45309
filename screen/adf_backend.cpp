// Display framework backend: one simple-post interface with one or two
// scan-out buffers. With the 180-degree rotation the program draws into a
// private shadow of each buffer, which every flip writes turned into the
// buffer before posting it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/adf.h"
#include "platform/files.h"
#include "screen/screen_internal.h"

namespace {

// Shows frames by posting buffers to a display interface. The factory allocates zeroed state; init
// tries the devices in turn until one gives an open interface with at least one buffer, and
// returns the surface to draw into. Each flip posts the current buffer, usually moves to the next
// one and returns the new draw surface, so callers must draw into the latest pointer they got.
// Exit releases the buffers and frees the state itself. Descriptors are -1 when not open, because
// 0 is a valid one.
struct AdfSurface {
  GRSurface base;    // displayed: the mapped buffer
  GRSurface shadow;  // drawn into when rotated
  int fd;
  uint32_t offset;
  uint32_t pitch;
};

struct AdfPdata {
  // Must stay the first member: the callbacks get a pointer to it and cast that to AdfPdata.
  gr_backend ops;
  int intf_fd;
  adf_id_t eng_id;
  uint32_t format;
  unsigned current_surface;
  unsigned n_surfaces;
  AdfSurface surfaces[2];
};

GRSurface* adf_init(gr_backend* self);
GRSurface* adf_flip(gr_backend* self);
void adf_blank(gr_backend* self, int blank);
void adf_exit(gr_backend* self);

GRSurface* shown_or_shadow(AdfPdata* p) {
  AdfSurface& s = p->surfaces[p->current_surface];
  return gr_rotated_180() ? &s.shadow : &s.base;
}

// The mapping length is computed from pitch and height, so unmapping has to come before the
// memset. Afterwards the surface is empty, and a second call would find nothing to release.
void release_surface(AdfSurface* s) {
  if (s->base.data) dev_munmap(s->base.data, static_cast<size_t>(s->pitch) * s->base.height);
  free(s->shadow.data);
  if (s->fd >= 0) dev_close(s->fd);
  memset(s, 0, sizeof *s);
  s->fd = -1;
}

// Sets up one buffer of the current mode. 0 or a negative errno.
int surface_init(AdfPdata* p, const drm_mode_modeinfo* mode, AdfSurface* s) {
  memset(s, 0, sizeof *s);
  GLOGD("adf_ui_init pdata->intf_fd = %d, mode->hdisplay = %d, mode->vdisplay = %d~\n",
        p->intf_fd, mode->hdisplay, mode->vdisplay);
  s->fd = adf_interface_simple_buffer_alloc(p->intf_fd, mode->hdisplay, mode->vdisplay, p->format,
                                            &s->offset, &s->pitch);
  GLOGD("adf_ui_init surf->fd = %d, surf->offset = %d, surf->pitch = %d!\n", s->fd, s->offset,
        s->pitch);
  if (s->fd < 0) return s->fd;
  s->base.width = mode->hdisplay;
  s->base.height = mode->vdisplay;
  s->base.row_bytes = static_cast<int>(s->pitch);
  s->base.pixel_bytes = p->format == DRM_FORMAT_RGB565 ? 2 : 4;
  // Copies the geometry while base.data is still null; the shadow then gets its own memory of the
  // same layout.
  s->shadow = s->base;
  // The size uses the pitch, which may exceed the visible row: 1080 pixels of 4 bytes take 4320
  // bytes, but a pitch of 4352 with 1920 rows needs 8355840.
  const size_t len = static_cast<size_t>(s->pitch) * mode->vdisplay;
  s->shadow.data = static_cast<unsigned char*>(malloc(len));
  if (!s->shadow.data) {
    // errno is saved first because the close below may change it.
    int err = -errno;
    dev_close(s->fd);
    s->fd = -1;
    return err;
  }
  void* map = dev_mmap(nullptr, len, PROT_WRITE, MAP_SHARED, s->fd, s->offset);
  if (map == MAP_FAILED) {
    int err = -errno;
    free(s->shadow.data);
    s->shadow.data = nullptr;
    dev_close(s->fd);
    s->fd = -1;
    return err;
  }
  s->base.data = static_cast<unsigned char*>(map);
  return 0;
}

// Opens one interface of one device with its buffers. 0 or a negative errno.
int interface_init(AdfPdata* p) {
  adf_interface_data data;
  int err = adf_get_interface_data(p->intf_fd, &data);
  if (err < 0) return err;
  int ret = 0;
  err = surface_init(p, &data.current_mode, &p->surfaces[0]);
  if (err < 0) {
    fprintf(stderr, "allocating surface 0 failed: %s\n", strerror(-err));
    GLOGE("allocating surface 0 failed: %s\n\n", strerror(-err));
    ret = err;
  } else {
    // Failing to get the second buffer is not an error: the backend goes on with one. Without the
    // first, n_surfaces stays 0 and the error is returned.
    err = surface_init(p, &data.current_mode, &p->surfaces[1]);
    if (err < 0) {
      fprintf(stderr, "allocating surface 1 failed: %s\n", strerror(-err));
      GLOGE("allocating surface 1 failed: %s\n\n", strerror(-err));
      memset(&p->surfaces[1], 0, sizeof p->surfaces[1]);
      p->surfaces[1].fd = -1;
      p->n_surfaces = 1;
    } else {
      p->n_surfaces = 2;
    }
  }
  adf_free_interface_data(&data);
  return ret;
}

int device_init(AdfPdata* p, adf_device* dev) {
  adf_id_t intf_id;
  int err = adf_find_simple_post_configuration(dev, &p->format, 1, &intf_id, &p->eng_id);
  if (err < 0) return err;
  err = adf_device_attach(dev, p->eng_id, intf_id);
  // -EALREADY means this engine and interface are already attached, which is just what is wanted.
  if (err < 0 && err != -EALREADY) return err;
  p->intf_fd = adf_interface_open(dev, intf_id, O_RDWR);
  if (p->intf_fd < 0) return p->intf_fd;
  err = interface_init(p);
  if (err < 0) {
    dev_close(p->intf_fd);
    // Back to -1, since adf_init takes a non-negative intf_fd as success and would stop trying
    // devices.
    p->intf_fd = -1;
  }
  return err;
}

GRSurface* adf_init(gr_backend* self) {
  AdfPdata* p = reinterpret_cast<AdfPdata*>(self);
  p->format = DRM_FORMAT_RGBX8888;
  adf_id_t* ids = nullptr;
  ssize_t n = adf_devices(&ids);
  GLOGD("adf_ui_init n_dev_ids = %d\n", static_cast<int>(n));
  if (n == 0) return nullptr;
  if (n < 0) {
    fprintf(stderr, "enumerating adf devices failed: %s\n", strerror(static_cast<int>(-n)));
    GLOGE("adf_ui_init enumerating adf devices failed: %s\n\n", strerror(static_cast<int>(-n)));
    return nullptr;
  }
  p->intf_fd = -1;
  for (ssize_t i = 0; i < n && p->intf_fd < 0; i++) {
    adf_device dev;
    int err = adf_device_open(ids[i], O_RDWR, &dev);
    if (err < 0) {
      fprintf(stderr, "opening adf device %u failed: %s\n", ids[i], strerror(-err));
      GLOGE("adf_ui_init opening adf device %u failed: %s\n\n", ids[i], strerror(-err));
      continue;
    }
    err = device_init(p, &dev);
    if (err < 0) {
      fprintf(stderr, "initializing adf device %u failed: %s\n", ids[i], strerror(-err));
      GLOGE("adf_ui_init initializing adf device %u failed: %s\n\n", ids[i], strerror(-err));
    }
    // The device is closed after success too; posting and blanking use only intf_fd.
    adf_device_close(&dev);
  }
  free(ids);
  if (p->intf_fd < 0) return nullptr;
  // Switches the display off and on again, leaving it on. Both calls need the open interface, so
  // they follow the check.
  adf_blank(self, 1);
  adf_blank(self, 0);
  return shown_or_shadow(p);
}

GRSurface* adf_flip(gr_backend* self) {
  AdfPdata* p = reinterpret_cast<AdfPdata*>(self);
  AdfSurface& s = p->surfaces[p->current_surface];
  // Has to happen before the post, which shows base and knows nothing of the shadow.
  if (gr_rotated_180()) gr_rotate_180(&s.base, &s.shadow);
  int fence = adf_interface_simple_post(p->intf_fd, p->eng_id, s.base.width, s.base.height,
                                        p->format, s.fd, s.offset, s.pitch, -1);
  // The post returns a fence descriptor that is not waited on. Without this close every flip would
  // use up one more descriptor.
  if (fence >= 0) dev_close(fence);
  // With two buffers the index goes 0, 1, 0; with one, (0 + 1) % 1 keeps it at 0. During touch
  // drawing it stays put, so drawing goes on in the buffer just posted. Init must have succeeded,
  // as n_surfaces 0 would divide by zero.
  if (!gr_touch_drawing()) p->current_surface = (p->current_surface + 1) % p->n_surfaces;
  return shown_or_shadow(p);
}

void adf_blank(gr_backend* self, int blank) {
  AdfPdata* p = reinterpret_cast<AdfPdata*>(self);
  adf_interface_blank(p->intf_fd, blank ? DRM_MODE_DPMS_OFF : DRM_MODE_DPMS_ON);
}

// Frees the object behind `self`, so the backend pointer is dead afterwards and a new one must
// come from gr_adf_backend.
void adf_exit(gr_backend* self) {
  AdfPdata* p = reinterpret_cast<AdfPdata*>(self);
  for (unsigned i = 0; i < p->n_surfaces; i++) release_surface(&p->surfaces[i]);
  if (p->intf_fd >= 0) dev_close(p->intf_fd);
  free(p);
}

}  // namespace

gr_backend* gr_adf_backend(void) {
  AdfPdata* p = static_cast<AdfPdata*>(calloc(1, sizeof(AdfPdata)));
  if (!p) return nullptr;
  p->ops = {adf_init, adf_flip, adf_blank, adf_exit};
  p->intf_fd = -1;
  p->surfaces[0].fd = p->surfaces[1].fd = -1;
  return &p->ops;
}
