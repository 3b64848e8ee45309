// Private to the screen layer: the state the backends and the text code
// share, and the build variant (the program's own screen or kestrino's copy).
#pragma once

#include "platform/log.h"
#include "screen/screen.h"

// What differs between the two builds of this layer. Defined once per build
// (variant_screen.cpp, variant_kestrino.cpp).
struct gr_variant {
  const char* log_tag;
  // Reads "ro.sf.hwrotation" and honours 180 degrees on the display
  // framework backend.
  bool rotation;
  // The framebuffer keeps showing one buffer while touch drawing is on
  // (otherwise it always alternates).
  bool fb_touch_holds_buffer;
  // Flips at the end of gr_init.
  int init_flips;
  // Logs the flip's copy (the two builds log differently).
  void (*log_flip)(const GRSurface* draw);
};
extern const gr_variant g_variant;

// Log under the build's tag, with the "func: " prefix of platform/log.h.
#define GLOGD(...) platform_logf(ANDROID_LOG_DEBUG, g_variant.log_tag, __func__, __LINE__, 0, __VA_ARGS__)
#define GLOGE(...) platform_logf(ANDROID_LOG_ERROR, g_variant.log_tag, __func__, __LINE__, 1, __VA_ARGS__)
#define GLOGE_FN(fn, ...) platform_logf(ANDROID_LOG_ERROR, g_variant.log_tag, fn, __LINE__, 1, __VA_ARGS__)
#define GLOGD_FN(fn, ...) platform_logf(ANDROID_LOG_DEBUG, g_variant.log_tag, fn, __LINE__, 0, __VA_ARGS__)

// Layer state shared with the backends.
int gr_touch_drawing(void);     // the touch drawing flag
int gr_rotate_type(void);       // s_rotate_type (-1 until read)
bool gr_rotated_180(void);      // rotation in force on the display framework
void gr_current_color(unsigned char rgba[4]);

// Text set-up at the start of gr_init and its release in gr_exit; defined
// by the build's text code (FreeType or the bitmap font).
void gr_text_setup(void);
void gr_text_release(void);

// Backends. gr_adf_backend allocates (NULL on failure); the framebuffer
// backend is static.
gr_backend* gr_adf_backend(void);
gr_backend* gr_fb_backend(void);
