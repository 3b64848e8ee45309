// Text pieces both builds share: UTF-8 decoding and coverage blending.
#include <string.h>

#include "screen/screen_internal.h"

namespace {

// UTF-8 as first published: per sequence length, the lead byte's fixed bits
// (mask, pattern) and the smallest value that length may carry (anything
// smaller is an overlong encoding).
struct Utf8Row {
  unsigned char mask;
  unsigned char lead;
  uint32_t min;
};
const Utf8Row kUtf8[] = {
    {0x80, 0x00, 0},         {0xE0, 0xC0, 0x80},      {0xF0, 0xE0, 0x800},
    {0xF8, 0xF0, 0x10000},   {0xFC, 0xF8, 0x200000},  {0xFE, 0xFC, 0x4000000},
};

}  // namespace

extern "C" int utf8towc(uint32_t* code, const char* s, size_t len) {
  if (!s || len == 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  for (size_t n = 0; n < sizeof kUtf8 / sizeof kUtf8[0]; n++) {
    const Utf8Row& row = kUtf8[n];
    if ((p[0] & row.mask) != row.lead) continue;
    uint32_t value = p[0] & static_cast<unsigned char>(~row.mask);
    for (size_t i = 1; i <= n; i++) {
      if (i >= len) return 0;  // the text ends inside the sequence
      if ((p[i] & 0xC0) != 0x80) return -1;
      value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < row.min) return -1;
    if (code) *code = value;
    return static_cast<int>(n + 1);
  }
  return -1;  // a continuation byte or 0xFE/0xFF where a character starts
}

extern "C" void text_blend(const unsigned char* src, int src_row, unsigned char* dst, int dst_row,
                           int width, int rows) {
  unsigned char c[4];
  gr_current_color(c);
  const unsigned alpha = c[3];
  if (alpha == 0) return;
  for (int y = 0; y < rows; y++) {
    const unsigned char* sp = src + static_cast<size_t>(y) * src_row;
    unsigned char* px = dst + static_cast<size_t>(y) * dst_row;
    for (int x = 0; x < width; x++, px += 4) {
      unsigned a = alpha == 255 ? sp[x] : sp[x] * alpha / 255;
      if (a == 0) continue;
      if (a == 255) {
        px[0] = c[0];
        px[1] = c[1];
        px[2] = c[2];
        continue;
      }
      for (int k = 0; k < 3; k++)
        px[k] = static_cast<unsigned char>((c[k] * a + px[k] * (255 - a)) / 255);
    }
  }
}
