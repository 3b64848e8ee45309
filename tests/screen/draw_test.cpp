/*
 * Checks what drawing calls leave in the draw buffer and what a flip makes visible. Tests draw
 * through the gr_ calls, then read single pixels in two places: px() looks at the buffer being
 * drawn, shown() at the picture on the simulated panel. Tables drive the fill, point and blit
 * checks, and each row starts from a freshly cleared surface, so a pixel that should be untouched
 * has a known colour. Panel settings have to be in place before gr_init, and a test that changes
 * them after a successful init calls gr_exit first. The rotation test at the end needs no device
 * and works on plain memory.
 */
#include <string.h>

#include <vector>

#include "screen_device.h"
#include "sim/display/display_state.h"

namespace {

struct Rgba {
  int r, g, b, a;
};
struct Expect {
  int x, y;
  uint32_t rgb;
};

const uint32_t kBg = 0x0a141e;  // (10, 20, 30)

// One drawing call and the pixels to look at afterwards. A point uses x1 and y1 only, so its rows
// leave x2 and y2 at 0.
struct DrawCase {
  const char* name;
  Rgba colour;
  bool point;  // else a fill
  int x1, y1, x2, y2;
  std::vector<Expect> expect;
};

// A rectangle that leaves the 64 x 48 surface is refused whole, not clipped: with x2 = 65 even
// pixel (0, 0) keeps the background. x2 = 64 is still valid because the end is exclusive.
// Expecting kBg therefore means that nothing was drawn there.
const DrawCase kDrawCases[] = {
    {"whole surface", {255, 0, 0, 255}, false, 0, 0, 64, 48, {{0, 0, 0xff0000}, {63, 47, 0xff0000}}},
    {"one past the right edge draws nothing", {255, 0, 0, 255}, false, 0, 0, 65, 48, {{0, 0, kBg}, {63, 47, kBg}}},
    {"one past the bottom draws nothing", {255, 0, 0, 255}, false, 0, 0, 64, 49, {{0, 0, kBg}}},
    {"negative start draws nothing", {255, 0, 0, 255}, false, -1, 0, 10, 10, {{0, 0, kBg}, {5, 5, kBg}}},
    {"start inclusive, end exclusive", {0, 255, 0, 255}, false, 2, 3, 5, 6,
     {{2, 3, 0x00ff00}, {4, 5, 0x00ff00}, {5, 5, kBg}, {4, 6, kBg}, {1, 3, kBg}, {2, 2, kBg}}},
    {"empty rectangle", {0, 255, 0, 255}, false, 10, 0, 10, 5, {{10, 0, kBg}, {9, 0, kBg}}},
    {"reversed rectangle", {0, 255, 0, 255}, false, 10, 10, 5, 5, {{7, 7, kBg}}},
    {"alpha 0 fill is a no-op", {255, 255, 255, 0}, false, 0, 0, 64, 48, {{0, 0, kBg}}},
    // (255 * 128 + 10 * 127) / 255 = 132, (20 * 127) / 255 = 9, (30 * 127) / 255 = 14
    {"alpha 128 blends", {255, 0, 0, 128}, false, 0, 0, 1, 1, {{0, 0, 0x84090e}, {1, 0, kBg}}},
    {"point", {0, 0, 255, 255}, true, 7, 9, 0, 0, {{7, 9, 0x0000ff}, {8, 9, kBg}}},
    {"point blends", {255, 0, 0, 128}, true, 63, 47, 0, 0, {{63, 47, 0x84090e}}},
    {"point alpha 0", {255, 0, 0, 0}, true, 3, 3, 0, 0, {{3, 3, kBg}}},
    {"point left of the surface", {255, 0, 0, 255}, true, -1, 0, 0, 0, {{0, 0, kBg}}},
    {"point right of the surface", {255, 0, 0, 255}, true, 64, 0, 0, 0, {{63, 0, kBg}}},
    {"point below the surface", {255, 0, 0, 255}, true, 0, 48, 0, 0, {{0, 47, kBg}}},
};

TEST_F(ScreenDevice, FillsPointsAndBlendingFollowTheTable) {
  ASSERT_EQ(gr_init(), 0);
  ASSERT_EQ(gr_fb_width(), 64);
  ASSERT_EQ(gr_fb_height(), 48);
  for (const DrawCase& c : kDrawCases) {
    SCOPED_TRACE(c.name);
    // An opaque clear before each row keeps one row's drawing out of the next, and the blend rows
    // rely on this exact background for their sums.
    gr_color(10, 20, 30, 255);
    gr_clear();
    gr_color(c.colour.r, c.colour.g, c.colour.b, c.colour.a);
    if (c.point)
      gr_draw_point(c.x1, c.y1);
    else
      gr_fill(c.x1, c.y1, c.x2, c.y2);
    for (const Expect& e : c.expect) EXPECT_EQ(px(e.x, e.y), e.rgb) << "at " << e.x << "," << e.y;
  }
}

// A grey clear sets all four bytes of a pixel to the same value, which is why the fourth byte
// becomes 7. A clear with differing components must leave that 7 alone, so the order of the two
// clears matters: the second check relies on the value left by the first.
TEST_F(ScreenDevice, ClearIsOneFillForGreyAndKeepsTheFourthByteOtherwise) {
  ASSERT_EQ(gr_init(), 0);
  GRSurface* s = gr_draw_get();
  gr_color(7, 7, 7, 0);  // alpha is ignored by clear
  gr_clear();
  EXPECT_EQ(px(5, 5), 0x070707u);
  EXPECT_EQ(s->data[3], 7);
  gr_color(1, 2, 3, 255);
  gr_clear();
  EXPECT_EQ(px(63, 47), 0x010203u);
  EXPECT_EQ(s->data[3], 7);
  // Drawing never writes the fourth byte either.
  gr_color(200, 100, 50, 255);
  gr_fill(0, 0, 64, 48);
  gr_color(0, 0, 0, 100);
  gr_draw_point(0, 0);
  EXPECT_EQ(s->data[3], 7);
}

// One copy from (sx, sy) in the source to (dx, dy) on the surface. Where copies is false, the
// whole surface must stay as it was.
struct BlitCase {
  const char* name;
  int pixel_bytes;  // of the source
  int sx, sy, w, h, dx, dy;
  bool copies;
};

// Both rectangles must fit completely. On the surface 60 + 4 = 64 is accepted and 60 + 5 = 65 is
// not; in the 8 x 8 source 4 + 8 = 12 is too wide. Nothing is clipped to the part that would fit.
const BlitCase kBlitCases[] = {
    {"inside", 4, 0, 0, 8, 8, 10, 10, true},
    {"part of the source", 4, 2, 3, 4, 4, 0, 0, true},
    {"ends on the right edge", 4, 0, 0, 4, 8, 60, 0, true},
    {"ends on the bottom edge", 4, 0, 0, 8, 8, 0, 40, true},
    {"one past the right edge", 4, 0, 0, 5, 8, 60, 0, false},
    {"one past the bottom", 4, 0, 0, 8, 8, 0, 41, false},
    {"destination x negative", 4, 0, 0, 2, 2, -1, 0, false},
    {"destination y at the height", 4, 0, 0, 2, 2, 0, 48, false},
    {"zero height", 4, 0, 0, 2, 0, 0, 0, false},
    {"zero width", 4, 0, 0, 0, 2, 0, 0, false},
    {"negative width", 4, 0, 0, -4, 2, 10, 0, false},
    {"source rectangle past the source's right edge", 4, 4, 0, 8, 8, 0, 0, false},
    {"source rectangle past the source's last row", 4, 0, 1, 8, 8, 0, 0, false},
    {"source x negative", 4, -1, 0, 2, 2, 0, 0, false},
    {"source of another pixel size", 2, 0, 0, 2, 2, 0, 0, false},
};

TEST_F(ScreenDevice, BlitChecksBothRectangles) {
  ASSERT_EQ(gr_init(), 0);
  // An 8 x 8 source whose pixel (x, y) is (x, y, 99); rows padded by 8 bytes.
  std::vector<unsigned char> data(8 * 40, 0);
  // Width, height, bytes per row, bytes per pixel, data. A row is 8 * 4 + 8 = 40 bytes, so a copy
  // that took rows as tightly packed would pick up wrong pixels from the second row on.
  GRSurface src = {8, 8, 40, 4, data.data()};
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      unsigned char* p = data.data() + y * 40 + x * 4;
      p[0] = static_cast<unsigned char>(x);
      p[1] = static_cast<unsigned char>(y);
      p[2] = 99;
    }
  for (const BlitCase& c : kBlitCases) {
    SCOPED_TRACE(c.name);
    gr_color(255, 255, 255, 255);
    gr_clear();
    // Only the declared pixel size changes, and only for this call; the data stays at 4 bytes per
    // pixel.
    src.pixel_bytes = c.pixel_bytes;
    gr_blit(&src, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
    src.pixel_bytes = 4;
    if (c.copies) {
      // The colour tells which source pixel arrived. For the row with sx = 2, sy = 3 and a 4 x 4
      // size, the first corner is 0x020363 and the last, source pixel (5, 6), is 0x050663.
      EXPECT_EQ(px(c.dx, c.dy), static_cast<uint32_t>((c.sx << 16) | (c.sy << 8) | 99));
      EXPECT_EQ(px(c.dx + c.w - 1, c.dy + c.h - 1),
                static_cast<uint32_t>(((c.sx + c.w - 1) << 16) | ((c.sy + c.h - 1) << 8) | 99));
    } else {
      // No source pixel is white, since the third byte is 99, so even one copied pixel would show
      // up here.
      for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) ASSERT_EQ(px(x, y), 0xffffffu) << x << "," << y;
    }
  }
  gr_blit(nullptr, 0, 0, 1, 1, 0, 0);  // no source: nothing
  EXPECT_EQ(gr_get_width(nullptr), 0);
  EXPECT_EQ(gr_get_height(&src), 8);
}

TEST_F(ScreenDevice, FlipShowsTheFrameAndTheNextFrameStartsFromIt) {
  ASSERT_EQ(gr_init(), 0);
  // Flips are counted from here, so the test doesn't depend on where the counter stands after
  // gr_init.
  const unsigned start = sim::display::flip_count(dev.root());
  gr_color(0, 0, 0, 255);
  gr_clear();
  gr_color(255, 0, 0, 255);
  gr_fill(10, 10, 20, 20);
  gr_flip();
  EXPECT_EQ(sim::display::flip_count(dev.root()), start + 1);
  sim::display::Frame f = shown();
  EXPECT_EQ(sim::display::compare(f, {{10, 10, 0xff0000}, {19, 19, 0xff0000}, {20, 20, 0}, {0, 0, 0}}), "");
  EXPECT_EQ(px(15, 15), 0xff0000u);  // the new draw buffer holds the previous frame
  gr_color(0, 0, 255, 255);
  gr_fill(30, 30, 31, 31);
  gr_flip();
  f = shown();
  // (15, 15) was drawn only in the first frame, so red here means the second buffer received that
  // frame before the new fill.
  EXPECT_EQ(sim::display::compare(f, {{15, 15, 0xff0000}, {30, 30, 0x0000ff}}), "");
  // The two flips showed both halves of the frame memory in turn.
  sim::display::Shown a;
  ASSERT_TRUE(sim::display::read_shown(dev.root(), &a));
  gr_flip();
  sim::display::Shown b;
  ASSERT_TRUE(sim::display::read_shown(dev.root(), &b));
  EXPECT_NE(a.offset, b.offset);
}

TEST_F(ScreenDevice, TouchDrawingShowsOneBufferAndKeepsEverythingDrawn) {
  ASSERT_EQ(gr_init(), 0);
  gr_tp_flag(1);
  gr_flip();
  sim::display::Shown first;
  ASSERT_TRUE(sim::display::read_shown(dev.root(), &first));
  gr_color(0, 255, 0, 255);
  gr_draw_point(1, 1);
  // Drawing goes straight to the visible buffer.
  EXPECT_EQ(shown().at(1, 1), 0x00ff00u);
  gr_flip();
  gr_draw_point(2, 2);
  gr_flip();
  sim::display::Shown second;
  ASSERT_TRUE(sim::display::read_shown(dev.root(), &second));
  // Two flips lie between these readings. An equal offset alone could come from two alternations,
  // but the points drawn in between must also both be visible.
  EXPECT_EQ(first.offset, second.offset);
  EXPECT_EQ(sim::display::compare(shown(), {{1, 1, 0x00ff00}, {2, 2, 0x00ff00}}), "");
  // Touch drawing off: flips alternate again.
  gr_tp_flag(0);
  // The first flip after leaving touch mode only sets the reference; the one after it must move to
  // the other offset.
  gr_flip();
  sim::display::Shown third, fourth;
  ASSERT_TRUE(sim::display::read_shown(dev.root(), &third));
  gr_flip();
  ASSERT_TRUE(sim::display::read_shown(dev.root(), &fourth));
  EXPECT_NE(third.offset, fourth.offset);
}

TEST_F(ScreenDevice, SingleFrameMemoryDrawsPrivatelyAndCopiesOnFlip) {
  panel("width=40 height=30 frames=1");
  ASSERT_EQ(gr_init(), 0);
  gr_color(1, 2, 3, 255);
  gr_clear();
  gr_flip();
  EXPECT_EQ(shown().at(39, 29), 0x010203u);
  gr_color(9, 9, 9, 255);
  gr_fill(0, 0, 1, 1);
  EXPECT_EQ(shown().at(0, 0), 0x010203u);  // not before the flip
  gr_flip();
  EXPECT_EQ(shown().at(0, 0), 0x090909u);
  // The private buffer keeps its content over a flip, so the earlier clear is still there outside
  // the new fill.
  EXPECT_EQ(px(39, 29), 0x010203u);
}

TEST_F(ScreenDevice, SixteenBitPanelIsAskedForThirtyTwoAndRefusedWhenItStays) {
  panel("width=32 height=16 bpp=16 frames=2");
  ASSERT_EQ(gr_init(), 0);
  sim::display::Shown s;
  ASSERT_TRUE(sim::display::read_shown(dev.root(), &s));
  EXPECT_EQ(s.bpp, 32);
  EXPECT_EQ(gr_draw_get()->row_bytes, 32 * 4);
  gr_exit();

  // With fixed_bpp=1 the panel stays at 16 bits, so gr_init fails. The checks after it pin the
  // state that callers meet then: no draw surface, width 0, and drawing calls that do nothing.
  panel("width=32 height=16 bpp=16 frames=2 fixed_bpp=1");
  EXPECT_EQ(gr_init(), -1);
  EXPECT_EQ(gr_draw_get(), nullptr);
  EXPECT_EQ(gr_fb_width(), 0);
  gr_fill(0, 0, 1, 1);  // nothing to draw into: no effect, no crash
  gr_flip();
  EXPECT_TRUE(dev.wait_for_log("fb0 runs at 16 bits per pixel, 32 refused", 1000)) << dev.log();
}

TEST_F(ScreenDevice, NoPanelAtAllFailsInit) {
  // A width of 0 stands for a missing panel, and no ADF device is set up to take its place.
  dev.write("/dev/sim/fb0", "width=0\n");
  EXPECT_EQ(gr_init(), -1);
}

TEST(Rotate180, MirrorsWholeRowsPaddingIncluded) {
  // 2 x 2 pixels, rows of 12 bytes (one pad pixel at the end of each row).
  unsigned char src[24], dst[24];
  for (int i = 0; i < 24; i++) src[i] = static_cast<unsigned char>(i);
  GRSurface s = {2, 2, 12, 4, src}, d = {2, 2, 12, 4, dst};
  // 0xEE doesn't occur in src, whose bytes run from 0 to 23, so a byte left unwritten fails the
  // comparison.
  memset(dst, 0xEE, sizeof dst);
  // Source pixel (x, y) goes to byte 20 - 12y - 4x. Pixel (1, 1), bytes 16 to 19, lands at 4 to 7
  // with its four bytes in their old order.
  gr_rotate_180(&d, &s);
  // Pixel (x, y) of the source lands at the 4 bytes ending at the last byte
  // minus y rows minus 4x: the pad pixel of each row moves to the front.
  const unsigned char want[24] = {20, 21, 22, 23, 16, 17, 18, 19, 12, 13, 14, 15,
                                  8,  9,  10, 11, 4,  5,  6,  7,  0,  1,  2,  3};
  EXPECT_EQ(memcmp(dst, want, sizeof want), 0);
}

}  // namespace
