// kestrino's build of the screen layer: bitmap font, no rotation, the
// framebuffer always alternates buffers, two flips end gr_init.
#include <android/log.h>

#include "screen/screen_internal.h"

namespace {
void log_flip(const GRSurface* draw) {
  __android_log_print(ANDROID_LOG_DEBUG, "Kestrno", "gr_flip gr_draw->data len: %d, %d IN\n\n",
                      draw->height * draw->row_bytes, draw->row_bytes);
}
}  // namespace

const gr_variant g_variant = {
    "Kestrno",  // log_tag
    false,      // rotation
    false,      // fb_touch_holds_buffer
    2,          // init_flips
    log_flip,
};
