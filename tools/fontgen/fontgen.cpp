// fontgen: makes kestrino's bitmap font from an outline font at build time.
//
//   fontgen FONT FACE_INDEX OUT
//
// Glyph set: the 95 printable ASCII characters from the blank on (narrow
// cells, 24 x 47 pixels), then every character of the GB2312 set in its
// row/column order (wide cells, 37 x 47). Output, integers u32
// little-endian: glyph count, narrow width and height, wide width and
// height, the code points, then the pixels of all glyphs, row by row and
// glyph after glyph, as run bytes (bit 7 the pixel, bits 0-6 the run
// length, 1 to 127) ended by a 0 byte. A character the font lacks keeps an
// empty cell. Exit status 0, or 1 with a message.
#include <errno.h>
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

const int kNarrowW = 24, kWideW = 37, kCellH = 47;
const int kBaseline = 38;    // rows above the baseline in a cell
const int kPixelSize = 36;   // em size for the wide glyphs
const int kThreshold = 128;  // coverage that sets a pixel

// GB2312 in its own order, as Unicode code points.
std::vector<uint32_t> gb2312() {
  std::vector<uint32_t> out;
  iconv_t cd = iconv_open("UTF-32LE", "GB2312");
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  for (int hi = 0xA1; hi <= 0xF7; hi++) {
    for (int lo = 0xA1; lo <= 0xFE; lo++) {
      char in[2] = {static_cast<char>(hi), static_cast<char>(lo)};
      unsigned char u[8];
      char* ip = in;
      char* op = reinterpret_cast<char*>(u);
      size_t il = 2, ol = sizeof u;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 4) continue;
      out.push_back(u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24));
    }
  }
  iconv_close(cd);
  return out;
}

// Renders `code` into a w x kCellH cell (0/1 per pixel), centred across and
// on the common baseline; glyphs too wide for the cell are drawn smaller.
bool render(FT_Face face, uint32_t code, int w, std::vector<uint8_t>* cell) {
  cell->assign(static_cast<size_t>(w) * kCellH, 0);
  FT_UInt index = FT_Get_Char_Index(face, code);
  if (index == 0) return true;
  for (int size = kPixelSize; size >= 8; size -= 2) {
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) ||
        FT_Load_Glyph(face, index, FT_LOAD_RENDER))
      return false;
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (static_cast<int>(bm.width) > w && size > 8) continue;
    const int x0 = (w - static_cast<int>(bm.width)) / 2;
    const int y0 = kBaseline - face->glyph->bitmap_top;
    for (int y = 0; y < static_cast<int>(bm.rows); y++) {
      for (int x = 0; x < static_cast<int>(bm.width); x++) {
        int cx = x0 + x, cy = y0 + y;
        if (cx < 0 || cy < 0 || cx >= w || cy >= kCellH) continue;
        if (bm.buffer[y * bm.pitch + x] >= kThreshold) (*cell)[static_cast<size_t>(cy) * w + cx] = 1;
      }
    }
    return true;
  }
  return true;
}

void put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: fontgen FONT FACE_INDEX OUT\n");
    return 1;
  }
  std::vector<uint32_t> codes;
  for (uint32_t c = 32; c < 127; c++) codes.push_back(c);
  std::vector<uint32_t> wide = gb2312();
  if (wide.empty()) {
    fprintf(stderr, "fontgen: no GB2312 converter in this C library\n");
    return 1;
  }
  codes.insert(codes.end(), wide.begin(), wide.end());

  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib)) {
    fprintf(stderr, "fontgen: FreeType does not start\n");
    return 1;
  }
  if (FT_New_Face(lib, argv[1], atol(argv[2]), &face)) {
    fprintf(stderr, "fontgen: can't open face %s of %s\n", argv[2], argv[1]);
    FT_Done_FreeType(lib);
    return 1;
  }

  std::string out;
  put32(&out, static_cast<uint32_t>(codes.size()));
  put32(&out, kNarrowW);
  put32(&out, kCellH);
  put32(&out, kWideW);
  put32(&out, kCellH);
  for (uint32_t c : codes) put32(&out, c);

  int bit = -1, run = 0;
  auto flush = [&]() {
    if (run > 0) out.push_back(static_cast<char>((bit << 7) | run));
    run = 0;
  };
  std::vector<uint8_t> cell;
  int missing = 0;
  for (size_t i = 0; i < codes.size(); i++) {
    const int w = i < 95 ? kNarrowW : kWideW;
    if (!render(face, codes[i], w, &cell)) {
      fprintf(stderr, "fontgen: can't render U+%04X\n", codes[i]);
      FT_Done_Face(face);
      FT_Done_FreeType(lib);
      return 1;
    }
    if (FT_Get_Char_Index(face, codes[i]) == 0) missing++;
    for (uint8_t px : cell) {
      if (px != bit || run == 127) {
        flush();
        bit = px;
      }
      run++;
    }
  }
  flush();
  out.push_back(0);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);

  FILE* f = fopen(argv[3], "wb");
  if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
    fprintf(stderr, "fontgen: can't write %s: %s\n", argv[3], strerror(errno));
    return 1;
  }
  printf("fontgen: %zu glyphs (%d not in the font), %zu bytes\n", codes.size(), missing,
         out.size());
  return 0;
}
