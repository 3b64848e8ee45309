// FreeType text on the device's own font (face 2 of the CJK collection).
#include <string.h>

#include <string>

#include "screen_device.h"

namespace {

// Draws white text on a black surface and judges it by which pixels are lit. The tests share a
// unit of 24 on a 200 x 60 panel, and the widths they expect follow from that unit.
class Text : public ScreenDevice {
 protected:
  void SetUp() override {
    ScreenDevice::SetUp();
    // A skip here leaves SetUp before gr_init and the test body doesn't run. TearDown still does,
    // so gr_exit is then called with no gr_init before it.
    if (!dev.exists("/system/fonts/NotoSansCJK-Regular.ttc") || !dev.exists("/system/lib/libft2.so"))
      GTEST_SKIP() << "no CJK font or FreeType on this machine (fonts-noto-cjk, libfreetype6)";
    // Has to come before gr_init, so that the screen starts with this size and not the fixture's
    // 64 x 48.
    panel("width=200 height=60 frames=2");
    ASSERT_EQ(gr_init(), 0);
    gr_set_font_unit(24);
    freetype_setsize(24);
    background();
  }
  void background() {
    gr_color(0, 0, 0, 255);
    gr_clear();
    gr_color(255, 255, 255, 255);
  }
  // Leftmost and rightmost columns with any lit pixel; -1 when none.
  static void extent(int* left, int* right) {
    *left = *right = -1;
    for (int x = 0; x < gr_fb_width(); x++)
      for (int y = 0; y < gr_fb_height(); y++)
        if (px(x, y) != 0) {
          // Columns are scanned from left to right: the first lit one sets `left`, and each later
          // one moves `right` on.
          if (*left < 0) *left = x;
          *right = x;
          // Leaves only the inner loop; one lit pixel settles a column, and the scan goes on with
          // the next.
          break;
        }
  }
  static long lit() {
    long n = 0;
    for (int y = 0; y < gr_fb_height(); y++)
      for (int x = 0; x < gr_fb_width(); x++) n += px(x, y) != 0;
    return n;
  }
};

TEST_F(Text, TheFaceLoadsAndGlyphsRender) {
  EXPECT_TRUE(dev.wait_for_log("total face nums = ", 1000)) << dev.log();
  gr_glyph_image img;
  ASSERT_EQ(freetype(0x4E2D, &img), 0);  // 中
  EXPECT_GT(img.width, 10);
  EXPECT_GT(img.rows, 10);
  EXPECT_NE(img.buffer, nullptr);
  freetype_free(&img);
  EXPECT_EQ(gr_text(0, 40, "Ab\xe4\xb8\xad"), nullptr);
  EXPECT_GT(lit(), 50);
}

// gr_text returns nullptr when the text is used up, otherwise a pointer into the caller's string
// at the first character it did not draw. A caller can wrap text by passing that pointer on.
TEST_F(Text, TextPastTheRightEdgeIsHandedBack) {
  const char* text = "Screen text that is far too wide for one line";
  const char* rest = gr_text(0, 40, text);
  ASSERT_NE(rest, nullptr);
  EXPECT_GT(rest, text);
  EXPECT_LT(rest, text + strlen(text));
  EXPECT_NE(*rest, ' ');  // a glyph, never a blank, starts the rest
  int left, right;
  extent(&left, &right);
  EXPECT_LT(right, gr_fb_width() - 1);
  // Exactly the bytes before `rest`, which is the part that was drawn; its measured width has to
  // agree with what fitted on the panel.
  std::string drawn(text, rest);
  EXPECT_LT(get_string_room_size(drawn.c_str()), gr_fb_width());
  // The rest goes on as the next line.
  background();
  EXPECT_EQ(gr_text(0, 40, "fits"), nullptr);
}

// The return value is nullptr here just as for a complete line, so only the log tells the cases
// apart: 0 for a sequence cut off by the end of the string, -1 for a byte that can't start one.
// What stands before the bad bytes is still drawn.
TEST_F(Text, BrokenUtf8TailStopsTheLineWithItsLogLine) {
  EXPECT_EQ(gr_text(0, 40, "AB\xe4\xb8"), nullptr);
  EXPECT_GT(lit(), 20);  // A and B were drawn
  EXPECT_TRUE(dev.wait_for_log("gr_text: utf8towc error, bytes=0", 1000)) << dev.log();
  background();
  EXPECT_EQ(gr_text(0, 40, "A\x80Z"), nullptr);
  EXPECT_TRUE(dev.wait_for_log("gr_text: utf8towc error, bytes=-1", 1000)) << dev.log();
}

// One blank is half the unit, 12 at a unit of 24, so two move the H by 24. Comparing the left
// edges of the same letter cancels out the letter's own side bearing.
TEST_F(Text, TwoBlanksMoveByTheTextUnit) {
  int a_left, a_right, b_left, b_right;
  gr_text(10, 40, "H");
  extent(&a_left, &a_right);
  background();
  gr_text(10, 40, "  H");
  extent(&b_left, &b_right);
  ASSERT_GE(a_left, 0);
  EXPECT_EQ(b_left - a_left, 24);
  EXPECT_EQ(get_string_room_size("  "), 24);
}

// The mode stays set until it is changed again, so measuring once more after mode 0 shows that no
// bold width is left behind.
TEST_F(Text, BoldIsWiderAndModeZeroRestoresNormalGlyphs) {
  const int normal = get_string_room_size("\xe4\xb8\xad" "W");
  set_render_mode(1);
  const int bold = get_string_room_size("\xe4\xb8\xad" "W");
  set_render_mode(0);
  EXPECT_GT(bold, normal);
  EXPECT_EQ(get_string_room_size("\xe4\xb8\xad" "W"), normal);
}

TEST_F(Text, AlphaZeroTextChangesNothing) {
  gr_color(255, 0, 0, 0);
  gr_text(0, 40, "Hidden");
  EXPECT_EQ(lit(), 0);
  gr_color(255, 0, 0, 128);
  gr_text(0, 40, "Half");
  EXPECT_GT(lit(), 0);
}

// With the baseline at y = 5 most of a 24-unit glyph lies above row 0; the part inside the surface
// must still appear.
TEST_F(Text, GlyphsOffTheTopAreClippedNotDrawnOutside) {
  EXPECT_EQ(gr_text(0, 5, "\xe4\xb8\xad"), nullptr);  // baseline near the top
  EXPECT_GT(lit(), 0);
  EXPECT_TRUE(dev.wait_for_log("char position:", 1000)) << dev.log();
}

struct NoFaceCase {
  const char* name;
  const char* remove;    // device file taken away before start-up
  const char* replace;   // or replaced with these bytes
  int init;              // what freetype_init returns then
};
// The three ways to end up without a face differ in what freetype_init returns, but text must
// behave the same in all of them.
const NoFaceCase kNoFace[] = {
    {"no FreeType library", "/system/lib/libft2.so", nullptr, 0},
    {"no font file", "/system/fonts/NotoSansCJK-Regular.ttc", nullptr, -1},
    {"font of an unknown format", "/system/fonts/NotoSansCJK-Regular.ttc", "not a font\n", 1},
};

TEST_F(Text, WithoutAFaceTextDrawsNothingAndDoesNotCrash) {
  for (const NoFaceCase& c : kNoFace) {
    SCOPED_TRACE(c.name);
    // Releases the screen and font set up for the fixture's device, so that the gr_init below
    // starts afresh on `d`.
    gr_exit();
    sim::Device d;
    setenv("DEVICE_ROOT", d.root().c_str(), 1);
    d.write("/dev/sim/fb0", "width=80 height=40\n");
    d.remove(c.remove);
    // The file is removed first in every case, then written again under the same path if the case
    // has replacement bytes.
    if (c.replace) d.write(c.remove, c.replace);
    ASSERT_EQ(gr_init(), 0);
    gr_set_font_unit(20);
    freetype_setsize(20);
    background();
    EXPECT_EQ(gr_text(0, 30, "Ab \xe4\xb8\xad"), nullptr);
    EXPECT_EQ(lit(), 0);
    // The one blank counts half the unit, 20 / 2 = 10, even without a face; the letters and the
    // wide glyph count 0.
    EXPECT_EQ(get_string_room_size("Ab \xe4\xb8\xad"), 10);  // the blank only
    // Needed so that the direct freetype_init call below starts from a released state and reports
    // its own result.
    gr_exit();
    EXPECT_EQ(freetype_init(), c.init);
    gr_exit();
    // `d` is destroyed at the end of this pass, so the root must point back at the fixture's
    // device before then.
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
  }
}

// `result` is the number of bytes used, 0 when the input ends inside a sequence, or -1 when the
// bytes are not valid. `len` may be shorter than the string, to end the input early.
struct Utf8Case {
  const char* name;
  const char* bytes;
  size_t len;
  int result;
  uint32_t code;
};
// Worked example for e4 b8 ad: the lead byte gives 4, the others 0x38 and 0x2d, and (4 << 12) |
// (0x38 << 6) | 0x2d = 0x4E2D. An overlong form uses more bytes than its value needs: c0 80 would
// give 0, which fits in one byte.
const Utf8Case kUtf8[] = {
    {"ASCII", "A", 1, 1, 0x41},
    {"two bytes", "\xc3\xa9", 2, 2, 0xE9},
    {"three bytes", "\xe4\xb8\xad", 3, 3, 0x4E2D},
    {"four bytes", "\xf0\x9f\x98\x80", 4, 4, 0x1F600},
    {"five bytes", "\xf8\x88\x80\x80\x80", 5, 5, 0x200000},
    {"six bytes, largest value", "\xfd\xbf\xbf\xbf\xbf\xbf", 6, 6, 0x7FFFFFFF},
    {"smallest two-byte value", "\xc2\x80", 2, 2, 0x80},
    {"ends inside a sequence", "\xe4\xb8", 2, 0, 0},
    {"count ends inside a sequence", "\xe4\xb8\xad", 2, 0, 0},
    {"nothing", "", 0, 0, 0},
    {"overlong two bytes", "\xc0\x80", 2, -1, 0},
    {"overlong three bytes", "\xe0\x80\xaf", 3, -1, 0},
    {"overlong six bytes", "\xfc\x80\x80\x80\x80\xaf", 6, -1, 0},
    {"bad continuation", "\xe4\x41\x80", 3, -1, 0},
    {"lone continuation byte", "\x80", 1, -1, 0},
    {"0xFE", "\xfe", 1, -1, 0},
};

// Sequences of up to six bytes and 31 bits are accepted, more than the four bytes of today's
// UTF-8. The code is compared only when bytes were used.
TEST(Utf8, DecodesAsFirstPublished) {
  for (const Utf8Case& c : kUtf8) {
    SCOPED_TRACE(c.name);
    uint32_t code = 0;
    EXPECT_EQ(utf8towc(&code, c.bytes, c.len), c.result);
    if (c.result > 0) {
      EXPECT_EQ(code, c.code);
    }
  }
}

}  // namespace
