// The drawing layer: backend choice, the current colour, fills, points,
// blits, clears, flips that keep the previous frame, touch drawing and the
// rotation setting. One instance per process; no lock (callers serialise
// drawing).
#include <stdio.h>
#include <string.h>

#include "platform/properties.h"
#include "screen/screen_internal.h"

namespace {

// All state of the drawing layer sits in one record, so gr_exit can restore the state before
// gr_init by assigning a fresh Layer. The colour starts as opaque black. A null draw means that
// nothing may be drawn yet, and rotate_type -1 means that the property has not given a known value
// so far.
struct Layer {
  unsigned char r = 0, g = 0, b = 0, a = 255;
  GRSurface* draw = nullptr;
  gr_backend* backend = nullptr;
  int tp_flag = 0;
  int rotate_type = -1;  // s_rotate_type
  int font_unit = 0;
};
Layer g;

// One pixel in the current colour: written at alpha 255, blended otherwise.
inline void put(unsigned char* px) {
  // Full alpha skips the reads and divisions. Neither path touches px[3].
  if (g.a == 255) {
    px[0] = g.r;
    px[1] = g.g;
    px[2] = g.b;
    return;
  }
  // The weights add up to 255, so a result cannot leave 0 to 255; the division rounds down. Colour
  // 200 at alpha 128 over an old value of 100 gives (25600 + 12700) / 255 = 150.
  const unsigned a = g.a, na = 255 - g.a;
  px[0] = static_cast<unsigned char>((g.r * a + px[0] * na) / 255);
  px[1] = static_cast<unsigned char>((g.g * a + px[1] * na) / 255);
  px[2] = static_cast<unsigned char>((g.b * a + px[2] * na) / 255);
}

}  // namespace

int gr_touch_drawing(void) { return g.tp_flag; }
int gr_rotate_type(void) { return g.rotate_type; }
// Types 1 and 3 are recorded by gr_initRotate but count as unrotated here.
bool gr_rotated_180(void) { return g_variant.rotation && g.rotate_type == 2; }
void gr_current_color(unsigned char rgba[4]) {
  rgba[0] = g.r;
  rgba[1] = g.g;
  rgba[2] = g.b;
  rgba[3] = g.a;
}

extern "C" int gr_initRotate(void) {
  // A known value is kept for the life of the layer. An unknown string leaves -1 below, so the
  // next call reads the property again.
  if (g.rotate_type != -1) return g.rotate_type;
  char value[PROPERTY_VALUE_MAX];
  property_get("ro.sf.hwrotation", value, "0");
  printf("in %s: ro.sf.hwrotation=%s\n", __func__, value);
  if (strcmp(value, "90") == 0) {
    g.rotate_type = 1;
    printf("warning: rotate 90 not support\n");
  } else if (strcmp(value, "180") == 0) {
    g.rotate_type = 2;
    printf("rotate: rotate 180 support\n");
  } else if (strcmp(value, "270") == 0) {
    g.rotate_type = 3;
    printf("rotate: rotate 270 not support\n");
  } else if (strcmp(value, "0") == 0) {
    g.rotate_type = 0;
    printf("rotate: rotate 0 support\n");
  }
  fflush(stdout);
  return g.rotate_type;
}

// Text and rotation come first, so gr_rotated_180 already has its answer when a backend starts.
// The framebuffer is tried only when the first backend gave no surface.
extern "C" int gr_init(void) {
  gr_text_setup();
  if (g_variant.rotation) gr_initRotate();

  gr_backend* adf = gr_adf_backend();
  if (adf) {
    GRSurface* s = adf->init(adf);
    if (s) {
      g.backend = adf;
      g.draw = s;
    } else {
      // A backend whose init failed still owns its record; exit releases it before the fallback.
      adf->exit(adf);
    }
  } else {
    fprintf(stderr, "allocating adf backend failed\n");
  }
  if (!g.draw) {
    gr_backend* fb = gr_fb_backend();
    GRSurface* s = fb->init(fb);
    if (!s) return -1;
    g.backend = fb;
    g.draw = s;
  }
  // The shorter side counts, so the unit is the same in portrait and landscape: 1080 x 1920 gives
  // 1080 / 20 = 54.
  g.font_unit = (g.draw->width < g.draw->height ? g.draw->width : g.draw->height) / 20;
  // The flips need g.backend and g.draw, so they come last.
  for (int i = 0; i < g_variant.init_flips; i++) gr_flip();
  return 0;
}

extern "C" void gr_exit(void) {
  if (g.backend) g.backend->exit(g.backend);
  gr_text_release();
  // Drops the pointers into the released backend and sets the rotation back to unread, which lets
  // gr_init run again from the start.
  g = Layer();
}

extern "C" int gr_fb_width(void) { return g.draw ? g.draw->width : 0; }
extern "C" int gr_fb_height(void) { return g.draw ? g.draw->height : 0; }

extern "C" void gr_color(int r, int g_, int b, int a) {
  // The casts keep the low 8 bits and do not clamp: 256 becomes 0 and -1 becomes 255.
  g.r = static_cast<unsigned char>(r);
  g.g = static_cast<unsigned char>(g_);
  g.b = static_cast<unsigned char>(b);
  g.a = static_cast<unsigned char>(a);
}

extern "C" void gr_clear(void) {
  GRSurface* s = g.draw;
  if (!s) return;
  // A grey has three equal bytes, so the whole surface, row padding included, can be set in one
  // call. Other colours take the loop, which leaves padding and fourth bytes alone.
  if (g.r == g.g && g.g == g.b) {
    // One memory fill; the fourth byte of each pixel takes the value too.
    memset(s->data, g.r, static_cast<size_t>(s->height) * s->row_bytes);
    return;
  }
  for (int y = 0; y < s->height; y++) {
    unsigned char* px = s->data + static_cast<size_t>(y) * s->row_bytes;
    for (int x = 0; x < s->width; x++, px += s->pixel_bytes) {
      px[0] = g.r;
      px[1] = g.g;
      px[2] = g.b;
    }
  }
}

extern "C" void gr_fill(int x1, int y1, int x2, int y2) {
  GRSurface* s = g.draw;
  if (!s || g.a == 0) return;
  // A rectangle that sticks out is dropped whole, not clipped. On a surface 100 wide, x2 = 100
  // reaches the last column and x2 = 101 draws nothing. If x2 <= x1 or y2 <= y1, the loops simply
  // do not run.
  if (x1 < 0 || x1 >= s->width || y1 < 0 || y1 >= s->height) return;
  if (x2 < 1 || x2 > s->width || y2 < 1 || y2 > s->height) return;
  for (int y = y1; y < y2; y++) {
    unsigned char* px = s->data + static_cast<size_t>(y) * s->row_bytes +
                        static_cast<size_t>(x1) * s->pixel_bytes;
    for (int x = x1; x < x2; x++, px += s->pixel_bytes) put(px);
  }
}

extern "C" void gr_draw_point(int x, int y) {
  GRSurface* s = g.draw;
  if (!s || g.a == 0) return;
  if (x < 0 || x >= s->width || y < 0 || y >= s->height) return;
  put(s->data + static_cast<size_t>(y) * s->row_bytes + static_cast<size_t>(x) * s->pixel_bytes);
}

extern "C" void gr_blit(const GRSurface* source, int sx, int sy, int w, int h, int dx, int dy) {
  GRSurface* d = g.draw;
  if (!source || !d) return;
  if (source->pixel_bytes != d->pixel_bytes) {
    printf("gr_blit: source has wrong format\n");
    return;
  }
  if (dx < 0 || dx >= d->width || dy < 0 || dy >= d->height) return;
  // Comparing with the room left avoids adding dx + w, which could overflow for a huge w. dx is
  // already known to lie inside the surface, so the difference is at least 1.
  if (w <= 0 || h <= 0 || w > d->width - dx || h > d->height - dy) return;
  // The source rectangle is checked the same way: a blit never reads past
  // the source's rows.
  if (sx < 0 || sy < 0 || sx >= source->width || sy >= source->height) return;
  if (w > source->width - sx || h > source->height - sy) return;
  const size_t n = static_cast<size_t>(w) * d->pixel_bytes;
  for (int y = 0; y < h; y++) {
    const unsigned char* from = source->data + static_cast<size_t>(sy + y) * source->row_bytes +
                                static_cast<size_t>(sx) * source->pixel_bytes;
    unsigned char* to = d->data + static_cast<size_t>(dy + y) * d->row_bytes +
                        static_cast<size_t>(dx) * d->pixel_bytes;
    // Raw copy: the current colour and alpha play no part, and the fourth byte is copied too.
    // memmove allows source and destination to overlap within a row, as when a surface is copied
    // onto itself.
    memmove(to, from, n);
  }
}

extern "C" int gr_get_width(const GRSurface* s) { return s ? s->width : 0; }
extern "C" int gr_get_height(const GRSurface* s) { return s ? s->height : 0; }

extern "C" void gr_flip(void) {
  if (!g.backend || !g.draw) return;
  // Must be read before the flip, which replaces g.draw; afterwards it is the only way to the
  // frame just shown.
  unsigned char* old = g.draw->data;
  g.draw = g.backend->flip(g.backend);
  if (!g.tp_flag) {
    g_variant.log_flip(g.draw);
    // Every frame starts with the previous frame's picture (one buffer
    // shows and draws the same memory: nothing to copy then).
    if (g.draw->data != old)
      memcpy(g.draw->data, old, static_cast<size_t>(g.draw->height) * g.draw->row_bytes);
  }
}

extern "C" void gr_tp_flag(int on) { g.tp_flag = on; }
extern "C" GRSurface* gr_draw_get(void) { return g.draw; }
extern "C" gr_backend* gr_backend_get(void) { return g.backend; }

extern "C" void gr_rotate_180(GRSurface* dst, const GRSurface* src) {
  if (!dst || !src) return;
  // With 16-byte rows and 2 rows, total is 32: pixel (0, 0) goes to bytes 28-31, (3, 0) to 16-19
  // and (0, 1) to 12-15. Source rows longer than the destination's would push the offset below
  // zero, so both need the same row bytes.
  const size_t total = static_cast<size_t>(dst->height) * dst->row_bytes;
  // Source pixel (x, y) lands on the 4 bytes that end at the destination's
  // last byte minus y rows minus 4x bytes.
  for (int y = 0; y < src->height && y < dst->height; y++) {
    const unsigned char* row = src->data + static_cast<size_t>(y) * src->row_bytes;
    for (int x = 0; x < src->row_bytes / 4; x++) {
      size_t end = total - static_cast<size_t>(y) * dst->row_bytes - static_cast<size_t>(x) * 4;
      memcpy(dst->data + end - 4, row + static_cast<size_t>(x) * 4, 4);
    }
  }
}

extern "C" void gr_set_font_unit(int f) { g.font_unit = f; }
extern "C" int gr_font_unit(void) { return g.font_unit; }
