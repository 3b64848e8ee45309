// The program's own build of the screen layer: FreeType text, rotation.
#include "screen/screen_internal.h"

namespace {
void log_flip(const GRSurface* draw) {
  GLOGD_FN("gr_flip", "gr_flip gr_draw->data len: %d, %d IN\n", draw->height * draw->row_bytes,
           draw->row_bytes);
}
}  // namespace

const gr_variant g_variant = {
    "FACTORY",  // log_tag
    true,       // rotation
    true,       // fb_touch_holds_buffer
    0,          // init_flips
    log_flip,
};
