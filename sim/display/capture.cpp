/*
 * Turns the display record and the file it points at into a packed RGB frame, and turns frames
 * into PNG files and pixel reports. last_frame asks read_shown where the frame lies and converts
 * its raw rows; write_png, compare and count_colour then work on the resulting Frame, which
 * read_png can also fill from a file. Failures come back as text, with an empty string for
 * success. Nothing is cached between calls, so flip_count and wait_flips read the record anew each
 * time.
 */
#include "sim/display/capture.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "sim/display/display_state.h"

namespace sim::display {

uint32_t Frame::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  // Rows are packed with no padding, three bytes a pixel: in a frame 720 wide, (10, 4) starts at
  // byte (4 * 720 + 10) * 3 = 8670.
  const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
  return (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
}

std::string last_frame(const std::string& root, Frame* out) {
  Shown s;
  if (!read_shown(root, &s)) return "the panel has shown nothing yet";
  // These checks come before the sizes are used below. The stride may exceed the pixel bytes but
  // not fall short: 40 pixels at 32 bits need 160 bytes, so a stride of 176 passes and leaves 16
  // bytes of padding per row.
  if (s.width < 1 || s.height < 1 || (s.bpp != 16 && s.bpp != 32) ||
      s.stride < s.width * (s.bpp / 8))
    return "the display record is damaged (" + std::to_string(s.width) + "x" +
           std::to_string(s.height) + ", stride " + std::to_string(s.stride) + ")";
  std::string path = root + s.file;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "can't open " + path + ": " + strerror(errno);
  // The padding of every row is read too, the last included, so the file must hold stride * height
  // bytes after the offset; a shorter one is an error.
  std::vector<uint8_t> raw(static_cast<size_t>(s.stride) * s.height);
  bool ok = fseek(f, static_cast<long>(s.offset), SEEK_SET) == 0 &&
            fread(raw.data(), 1, raw.size(), f) == raw.size();
  fclose(f);
  if (!ok) return "can't read a " + std::to_string(raw.size()) + "-byte frame at offset " +
                  std::to_string(s.offset) + " of " + path;
  // `out` is first touched here, after the read has succeeded, so a failed call leaves the
  // caller's frame as it was.
  out->width = s.width;
  out->height = s.height;
  out->flips = s.flips;
  out->source = s.source;
  out->rgb.assign(static_cast<size_t>(s.width) * s.height * 3, 0);
  for (int y = 0; y < s.height; y++) {
    const uint8_t* row = raw.data() + static_cast<size_t>(y) * s.stride;
    uint8_t* to = out->rgb.data() + static_cast<size_t>(y) * s.width * 3;
    for (int x = 0; x < s.width; x++, to += 3) {
      if (s.bpp == 32) {
        memcpy(to, row + x * 4, 3);  // bytes red, green, blue, pad
      } else {
        // RGB565 is stored low byte first. Scaling by 255 / 31 or 255 / 63 sends full intensity to
        // exactly 255: 0xF800 becomes (255, 0, 0), and a red of 16 becomes 131.
        unsigned v = row[x * 2] | (row[x * 2 + 1] << 8);
        to[0] = static_cast<uint8_t>(((v >> 11) & 0x1F) * 255 / 31);
        to[1] = static_cast<uint8_t>(((v >> 5) & 0x3F) * 255 / 63);
        to[2] = static_cast<uint8_t>((v & 0x1F) * 255 / 31);
      }
    }
  }
  return std::string();
}

unsigned flip_count(const std::string& root) {
  Shown s;
  return read_shown(root, &s) ? s.flips : 0;
}

// `flips` is a running total, not a number of new frames: to await the next one, pass an earlier
// flip_count plus 1. The count is checked before the deadline, so a timeout of 0 still looks once.
bool wait_flips(const std::string& root, unsigned flips, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (flip_count(root) >= flips) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string write_png(const Frame& frame, const std::string& path) {
  if (frame.width < 1 || frame.height < 1 ||
      frame.rgb.size() != static_cast<size_t>(frame.width) * frame.height * 3)
    return "no frame to write";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return "can't create " + path + ": " + strerror(errno);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return "libpng could not start";
  }
  // libpng reports errors by jumping back here, so this must precede the calls that write. `png`,
  // `info` and `f` don't change afterwards and can still be released after the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return "libpng failed writing " + path;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width),
               static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < frame.height; y++)
    png_write_row(png, const_cast<png_bytep>(frame.rgb.data() + static_cast<size_t>(y) * frame.width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still buffers, so a write error may show up only now.
  if (fclose(f) != 0) return "can't write " + path;
  return std::string();
}

std::string read_png(const std::string& path, Frame* out) {
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return "can't read " + path + ": " + img.message;
  // The format must be set before PNG_IMAGE_SIZE, which derives the bytes per pixel from it.
  img.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(img.width);
  out->height = static_cast<int>(img.height);
  out->rgb.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr)) {
    std::string err = img.message;
    png_image_free(&img);
    return "can't decode " + path + ": " + err;
  }
  return std::string();
}

std::string compare(const Frame& frame, const std::vector<Probe>& probes) {
  std::string out;
  char line[96];
  for (const Probe& p : probes) {
    uint32_t got = frame.at(p.x, p.y);
    if (got == p.rgb) continue;
    snprintf(line, sizeof line, "(%d, %d): 0x%06x, expected 0x%06x\n", p.x, p.y, got, p.rgb);
    out += line;
  }
  return out;
}

// The rectangle is clipped to the frame first; otherwise at() would return 0 for outside pixels
// and they would count as black. With x1 = -5 and x2 = 3, columns 0, 1 and 2 are visited.
long count_colour(const Frame& frame, uint32_t rgb, int x1, int y1, int x2, int y2) {
  long n = 0;
  for (int y = y1 < 0 ? 0 : y1; y < y2 && y < frame.height; y++)
    for (int x = x1 < 0 ? 0 : x1; x < x2 && x < frame.width; x++)
      if (frame.at(x, y) == rgb) n++;
  return n;
}

}  // namespace sim::display
