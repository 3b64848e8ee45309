// Looking at the simulated panel from outside the program: the frame last
// shown, as RGB pixels or as a PNG file, waits on page flips, and pixel
// comparisons for scenario tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim::display {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, row after row
  unsigned flips = 0;        // the flip count when it was read
  std::string source;        // "fb0" or "adf"

  // Pixel (x, y) as 0xRRGGBB; 0 outside the frame.
  uint32_t at(int x, int y) const;
};

// Reads the frame last shown on the device at `root` (a host directory).
// Returns "" or an error text.
std::string last_frame(const std::string& root, Frame* out);

// Flips recorded so far (0 before the first).
unsigned flip_count(const std::string& root);
// Waits until at least `flips` frames were shown; false after `timeout_ms`.
bool wait_flips(const std::string& root, unsigned flips, int timeout_ms);

// Writes `frame` as an 8-bit RGB PNG. Returns "" or an error text.
std::string write_png(const Frame& frame, const std::string& path);
// Reads an 8-bit RGB or RGBA PNG (alpha dropped). Returns "" or an error.
std::string read_png(const std::string& path, Frame* out);

// An expected pixel: (x, y) must be `rgb` (0xRRGGBB).
struct Probe {
  int x;
  int y;
  uint32_t rgb;
};
// "" when every probe matches, else one line per mismatch
// ("(10, 4): 0x000000, expected 0xff0000").
std::string compare(const Frame& frame, const std::vector<Probe>& probes);

// Counts the pixels of colour `rgb` inside [x1, x2) x [y1, y2).
long count_colour(const Frame& frame, uint32_t rgb, int x1, int y1, int x2, int y2);

}  // namespace sim::display
