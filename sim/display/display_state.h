// What the simulated panel shows: the framebuffer model and the simulated
// display framework device record each frame they show in
// "$DEVICE_ROOT/dev/sim/display" (key=value lines), so that any process of
// the device (devsim screenshot, a scenario test) can read the frame last
// shown from the file that holds it.
#pragma once

#include <string>

namespace sim::display {

struct Shown {
  std::string source;       // "fb0" or "adf"
  std::string file;         // device path of the file holding the frame
  unsigned long offset = 0; // of the frame's first byte in that file
  int width = 0;
  int height = 0;
  int stride = 0;           // bytes from one row to the next
  int bpp = 32;             // 32: bytes red, green, blue, pad; 16: RGB565
  unsigned flips = 0;       // frames shown since the device tree was made
  int blanked = 0;          // 1 while the panel is switched off
};

// Reads the record of the device at `root`; false when nothing was shown.
bool read_shown(const std::string& root, Shown* out);

// Records a shown frame: `flips` of the record grows by one when
// `count_flip` is set, the rest is taken from `s`. Returns 0 or -1.
int record_shown(const std::string& root, const Shown& s, bool count_flip);

// Records the panel's power state only. Returns 0 or -1.
int record_blank(const std::string& root, int blanked);

}  // namespace sim::display
