// kestrino's text: a run-length coded bitmap font built into the program,
// decoded once into coverage images (255 where a pixel is set). Glyphs are
// drawn in fixed cells: the first 95 (printable ASCII from the blank on)
// narrow, all later ones wide; a character the font lacks draws as glyph 0.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "screen/screen_internal.h"

namespace {

const uint32_t kNarrowGlyphs = 95;
const uint32_t kMaxCellSide = 1000;

struct Font {
  uint32_t count = 0;
  uint32_t narrow_w = 0, narrow_h = 0, wide_w = 0, wide_h = 0;
  std::vector<uint32_t> codes;
  std::vector<size_t> offset;        // of each glyph's coverage in `pixels`
  std::vector<unsigned char> pixels;
  bool loaded = false;
};
Font g_font;

uint32_t u32le(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void cell(const Font& f, uint32_t index, int* w, int* h) {
  const bool narrow = index < kNarrowGlyphs;
  *w = static_cast<int>(narrow ? f.narrow_w : f.wide_w);
  *h = static_cast<int>(narrow ? f.narrow_h : f.wide_h);
}

uint32_t find_glyph(const Font& f, uint32_t code) {
  for (uint32_t i = 0; i < f.count; i++)
    if (f.codes[i] == code) return i;
  return 0;
}

}  // namespace

extern "C" int gr_font_load(const unsigned char* data, size_t size) {
  const size_t kHeader = 20;
  if (!data || size < kHeader) {
    GLOGE("font of %zu bytes has no header\n", size);
    return -1;
  }
  Font f;
  f.count = u32le(data);
  f.narrow_w = u32le(data + 4);
  f.narrow_h = u32le(data + 8);
  f.wide_w = u32le(data + 12);
  f.wide_h = u32le(data + 16);
  if (f.count == 0 || f.narrow_w == 0 || f.narrow_h == 0 || f.wide_w == 0 || f.wide_h == 0 ||
      f.narrow_w > kMaxCellSide || f.narrow_h > kMaxCellSide || f.wide_w > kMaxCellSide ||
      f.wide_h > kMaxCellSide) {
    GLOGE("font header: %u glyphs, narrow %ux%u, wide %ux%u: not usable\n", f.count, f.narrow_w,
          f.narrow_h, f.wide_w, f.wide_h);
    return -1;
  }
  if (f.count > (size - kHeader) / 4) {
    GLOGE("font code list of %u glyphs goes past the end at %zu\n", f.count, size);
    return -1;
  }
  f.codes.resize(f.count);
  f.offset.resize(f.count);
  size_t total = 0;
  for (uint32_t i = 0; i < f.count; i++) {
    f.codes[i] = u32le(data + kHeader + 4 * static_cast<size_t>(i));
    int w, h;
    cell(f, i, &w, &h);
    f.offset[i] = total;
    total += static_cast<size_t>(w) * h;
  }
  f.pixels.assign(total, 0);
  // Runs fill the glyphs one after the other, so a run may cross from one
  // glyph into the next; the stream ends with a 0 byte.
  size_t at = kHeader + 4 * static_cast<size_t>(f.count);
  size_t filled = 0;
  for (;; at++) {
    if (at >= size) {
      GLOGE("font runs have no end byte (%zu of %zu pixels at offset %zu)\n", filled, total, at);
      return -1;
    }
    const unsigned char run = data[at];
    if (run == 0) break;
    const size_t len = run & 0x7F;
    if (len > total - filled) {
      GLOGE("font run at offset %zu goes past the last glyph\n", at);
      return -1;
    }
    if (run & 0x80) memset(f.pixels.data() + filled, 255, len);
    filled += len;
  }
  if (filled != total) {
    GLOGE("font runs end after %zu of %zu pixels at offset %zu\n", filled, total, at);
    return -1;
  }
  f.loaded = true;
  g_font = std::move(f);
  return 0;
}

void gr_text_setup(void) {
  if (!g_font.loaded) gr_font_load(kestrino_font, kestrino_font_size);
}

void gr_text_release(void) { g_font = Font(); }

// Cells are clipped to the surface: the wide glyphs are wider than the
// program's text grid, so a line may run past the right edge.
extern "C" const char* gr_text(int x, int y, const char* text) {
  GRSurface* d = gr_draw_get();
  GLOGD("font->cheight = %d,font->cwidth = %d\n", static_cast<int>(g_font.wide_h),
        static_cast<int>(g_font.narrow_w));
  if (!d || !text || !g_font.loaded) return nullptr;
  const int top = y - static_cast<int>(g_font.wide_h);
  for (const char* s = text; *s;) {
    if (static_cast<unsigned char>(*s) < 32) {
      s++;
      continue;
    }
    uint32_t code = 0;
    int n = utf8towc(&code, s, strlen(s));
    if (n < 1) break;
    s += n;
    const uint32_t index = find_glyph(g_font, code);
    int w, h;
    cell(g_font, index, &w, &h);
    const int sx = x < 0 ? -x : 0;
    const int sy = top < 0 ? -top : 0;
    const int cw = (w < d->width - x ? w : d->width - x) - sx;
    const int ch = (h < d->height - top ? h : d->height - top) - sy;
    if (cw > 0 && ch > 0)
      text_blend(g_font.pixels.data() + g_font.offset[index] + static_cast<size_t>(sy) * w + sx, w,
                 d->data + static_cast<size_t>(top + sy) * d->row_bytes +
                     static_cast<size_t>(x + sx) * 4,
                 d->row_bytes, cw, ch);
    x += w;
  }
  return nullptr;
}

extern "C" int get_string_room_size(const char* text) {
  if (!text || !g_font.loaded) return 0;
  int width = 0;
  for (const char* s = text; *s;) {
    if (static_cast<unsigned char>(*s) < 32) {
      s++;
      continue;
    }
    uint32_t code = 0;
    int n = utf8towc(&code, s, strlen(s));
    if (n < 1) break;
    s += n;
    int w, h;
    cell(g_font, find_glyph(g_font, code), &w, &h);
    width += w;
  }
  return width;
}
