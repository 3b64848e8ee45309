// kestrino's build of the layer: the built-in bitmap font, its decoder, text
// in fixed cells, no rotation, flips at start-up.
#include <string.h>

#include <string>
#include <vector>

#include <android/log.h>

#include "screen_device.h"
#include "sim/display/display_state.h"

namespace {

uint32_t u32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A font described by its cells: 95 narrow glyphs (32..126) of 2 x 3 and
// two wide ones (U+4E2D, U+6587) of 3 x 3. 'A' is solid, the first wide
// glyph a diagonal, everything else empty. Runs are coded across glyph
// boundaries, as the format allows.
std::string tiny_font(std::vector<uint8_t>* pixels_out = nullptr) {
  std::string out;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(97);
  put(2), put(3), put(3), put(3);
  for (uint32_t c = 32; c < 127; c++) put(c);
  put(0x4E2D);
  put(0x6587);
  std::vector<uint8_t> px;
  for (uint32_t c = 32; c < 127; c++)
    for (int i = 0; i < 6; i++) px.push_back(c == 'A');
  for (int i = 0; i < 9; i++) px.push_back(i % 4 == 0);  // diagonal
  for (int i = 0; i < 9; i++) px.push_back(0);
  int bit = -1, run = 0;
  for (uint8_t p : px) {
    if (p != bit || run == 127) {
      if (run) out.push_back(static_cast<char>((bit << 7) | run));
      bit = p;
      run = 0;
    }
    run++;
  }
  out.push_back(static_cast<char>((bit << 7) | run));
  out.push_back(0);
  if (pixels_out) *pixels_out = px;
  return out;
}

int load(const std::string& blob) {
  return gr_font_load(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
}

class Kestrino : public ScreenDevice {
 protected:
  void SetUp() override {
    ScreenDevice::SetUp();
    panel("width=16 height=8 frames=2");
  }
  void clear() {
    gr_color(0, 0, 0, 255);
    gr_clear();
    gr_color(255, 255, 255, 255);
  }
};

TEST(KestrinoFont, TheBuiltInFontHasTheShippedLayout) {
  ASSERT_GE(kestrino_font_size, 20u);
  EXPECT_EQ(u32(kestrino_font), 7540u);
  EXPECT_EQ(u32(kestrino_font + 4), 24u);
  EXPECT_EQ(u32(kestrino_font + 8), 47u);
  EXPECT_EQ(u32(kestrino_font + 12), 37u);
  EXPECT_EQ(u32(kestrino_font + 16), 47u);
  // Printable ASCII first, from the blank on; then the GB2312 set.
  for (uint32_t i = 0; i < 95; i++) ASSERT_EQ(u32(kestrino_font + 20 + 4 * i), 32 + i);
  EXPECT_EQ(u32(kestrino_font + 20 + 4 * 95), 0x3000u);  // GB2312 0xA1A1, the ideographic space
  bool has_zhong = false;
  for (uint32_t i = 95; i < 7540; i++) has_zhong |= u32(kestrino_font + 20 + 4 * i) == 0x4E2D;
  EXPECT_TRUE(has_zhong);
  EXPECT_EQ(gr_font_load(kestrino_font, kestrino_font_size), 0);
  EXPECT_EQ(kestrino_font[kestrino_font_size - 1], 0);
}

TEST_F(Kestrino, InitDecodesTheBuiltInFontAndEndsWithTwoFlips) {
  panel("width=200 height=60 frames=2");
  ASSERT_EQ(gr_init(), 0);
  // One flip for the framebuffer's own start, two by gr_init.
  EXPECT_EQ(sim::display::flip_count(dev.root()), 3u);
  clear();
  EXPECT_EQ(get_string_room_size("A\xe4\xb8\xad"), 24 + 37);
  gr_text(0, 50, "A\xe4\xb8\xad");
  long lit = 0;
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 200; x++) lit += px(x, y) != 0;
  EXPECT_GT(lit, 100);
  EXPECT_TRUE(dev.wait_for_log("font->cheight = 47,font->cwidth = 24", 1000)) << dev.log();
}

TEST_F(Kestrino, GlyphsSitInCellsEndingAtYAndMissingOnesDrawGlyphZero) {
  ASSERT_EQ(load(tiny_font()), 0);
  ASSERT_EQ(gr_init(), 0);
  clear();
  // U+2603 is not in the font: glyph 0 (the blank, narrow) moves x by 2.
  gr_text(1, 4, "\xe2\x98\x83" "A\xe4\xb8\xad");
  // 'A' fills x 3..4, rows 1..3 (the cell ends at y = 4); the wide glyph's
  // diagonal follows at x 5..7.
  EXPECT_EQ(px(2, 2), 0u);
  EXPECT_EQ(px(3, 1), 0xffffffu);
  EXPECT_EQ(px(4, 3), 0xffffffu);
  EXPECT_EQ(px(3, 0), 0u);
  EXPECT_EQ(px(3, 4), 0u);
  EXPECT_EQ(px(5, 1), 0xffffffu);
  EXPECT_EQ(px(6, 2), 0xffffffu);
  EXPECT_EQ(px(7, 3), 0xffffffu);
  EXPECT_EQ(px(6, 1), 0u);
  EXPECT_EQ(get_string_room_size("\xe2\x98\x83" "A\xe4\xb8\xad"), 2 + 2 + 3);
}

TEST_F(Kestrino, TextIsClippedToTheSurface) {
  ASSERT_EQ(load(tiny_font()), 0);
  ASSERT_EQ(gr_init(), 0);
  clear();
  EXPECT_EQ(gr_text(15, 4, "AAAA"), nullptr);  // runs off the right edge
  EXPECT_EQ(px(15, 2), 0xffffffu);
  gr_text(-1, 2, "A");  // off the left and the top
  EXPECT_EQ(px(0, 0), 0xffffffu);
  EXPECT_EQ(px(0, 1), 0xffffffu);
  EXPECT_EQ(px(1, 0), 0u);
  gr_text(0, 9, "A");  // cell past the bottom
  EXPECT_EQ(px(0, 7), 0xffffffu);
}

TEST_F(Kestrino, NoRotationAndTheFramebufferAlwaysAlternates) {
  dev.set_property("ro.sf.hwrotation", "180");
  adf("width=16 height=8 buffers=2");
  ASSERT_EQ(load(tiny_font()), 0);
  ASSERT_EQ(gr_init(), 0);
  clear();
  gr_fill(0, 0, 1, 1);
  gr_flip();
  EXPECT_EQ(shown().at(0, 0), 0xffffffu);  // upright
  gr_exit();

  no_adf();
  ASSERT_EQ(load(tiny_font()), 0);
  ASSERT_EQ(gr_init(), 0);
  gr_tp_flag(1);
  sim::display::Shown a, b;
  gr_flip();
  ASSERT_TRUE(sim::display::read_shown(dev.root(), &a));
  gr_flip();
  ASSERT_TRUE(sim::display::read_shown(dev.root(), &b));
  EXPECT_NE(a.offset, b.offset);
}

struct BadFont {
  const char* name;
  size_t cut;            // keep this many bytes (0: all)
  size_t at;             // then overwrite this byte...
  int value;             // ...with this value (-1: leave)
  const char* log;
};

TEST(KestrinoFont, MalformedFontsAreRefusedWithTheReason) {
  const std::string good = tiny_font();
  const size_t runs = 20 + 4 * 97;
  const BadFont cases[] = {
      {"no header", 12, 0, -1, "has no header"},
      {"code list past the end", runs - 4, 0, -1, "goes past the end"},
      {"zero glyphs", 0, 0, 0, "not usable"},
      {"no end byte", good.size() - 1, 0, -1, "have no end byte"},
      {"runs end early", 0, runs, 0, "runs end after 0 of"},
      {"run past the last glyph", 0, good.size() - 2, 0x7f, "goes past the last glyph"},
  };
  static std::string logged;
  __android_log_set_logger([](const __android_logger_data*, const char* message) { logged += message; });
  for (const BadFont& c : cases) {
    SCOPED_TRACE(c.name);
    std::string blob = c.cut ? good.substr(0, c.cut) : good;
    if (c.value >= 0) blob[c.at] = static_cast<char>(c.value);
    logged.clear();
    EXPECT_EQ(load(blob), -1);
    EXPECT_NE(logged.find(c.log), std::string::npos) << logged;
  }
  __android_log_set_logger(__android_log_stderr_logger);
  EXPECT_EQ(load(good), 0);
}

}  // namespace
