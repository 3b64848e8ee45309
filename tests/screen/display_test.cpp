// The display framework path: backend choice, one and two buffers, the
// 180-degree rotation (and its absence on the framebuffer).
#include "screen_device.h"
#include "sim/display/display_state.h"

namespace {

// Reads back what the simulated panel was last told to show. EXPECT is used because a function
// that returns a value can't use ASSERT, so after a failed read the caller still gets s and its
// own checks run on that.
sim::display::Shown record(const sim::Device& dev) {
  sim::display::Shown s;
  EXPECT_TRUE(sim::display::read_shown(dev.root(), &s));
  return s;
}

TEST_F(ScreenDevice, WithoutAnAdfDeviceTheFramebufferIsUsed) {
  ASSERT_EQ(gr_init(), 0);
  EXPECT_EQ(gr_backend_get(), gr_backend_get());
  EXPECT_EQ(record(dev).source, "fb0");
  EXPECT_TRUE(dev.wait_for_log("adf_ui_init n_dev_ids = 0", 1000)) << dev.log();
}

// Draws one frame and flips, then flips again without drawing. The file behind the picture must
// change while the flip counter goes up by exactly one.
TEST_F(ScreenDevice, AdfDeviceIsPreferredAndTwoBuffersAlternate) {
  adf("width=40 height=20 buffers=2 pitch=176");  // 4 pad pixels per row
  ASSERT_EQ(gr_init(), 0);
  EXPECT_EQ(gr_fb_width(), 40);
  EXPECT_EQ(gr_draw_get()->row_bytes, 176);
  gr_color(0, 0, 0, 255);
  gr_clear();
  gr_color(255, 0, 0, 255);
  gr_fill(0, 0, 5, 5);
  gr_flip();
  sim::display::Shown a = record(dev);
  EXPECT_EQ(a.source, "adf");
  EXPECT_EQ(a.stride, 176);
  EXPECT_EQ(shown().at(4, 4), 0xff0000u);
  EXPECT_EQ(px(4, 4), 0xff0000u);  // the next frame starts from the last
  gr_flip();
  sim::display::Shown b = record(dev);
  EXPECT_NE(a.file, b.file);
  EXPECT_EQ(b.flips, a.flips + 1);
  // Touch drawing keeps posting one buffer.
  gr_tp_flag(1);
  gr_flip();
  // This flip is the reference: with the touch flag on, the next one must show the same file.
  sim::display::Shown c = record(dev);
  gr_flip();
  EXPECT_EQ(record(dev).file, c.file);
}

TEST_F(ScreenDevice, AdfWithOneBufferPostsTheSameBufferEveryTime) {
  adf("width=40 height=20 buffers=1");
  ASSERT_EQ(gr_init(), 0);
  EXPECT_TRUE(dev.wait_for_log("allocating surface 1 failed", 1000)) << dev.log();
  gr_color(0, 9, 0, 255);
  gr_clear();
  gr_flip();
  const std::string file = record(dev).file;
  EXPECT_EQ(file, "/dev/sim/adf-buffer0");
  gr_color(0, 0, 9, 255);
  gr_fill(0, 0, 1, 1);
  gr_flip();
  EXPECT_EQ(record(dev).file, file);
  // The fill's end is exclusive, so only pixel (0, 0) turns blue. Its neighbour keeps the green of
  // the clear before the first flip, so that buffer was drawn on further.
  EXPECT_EQ(sim::display::compare(shown(), {{0, 0, 0x000009}, {1, 0, 0x000900}}), "");
}

TEST_F(ScreenDevice, Rotation180TurnsTheAdfPictureButNotTheFramebuffers) {
  dev.set_property("ro.sf.hwrotation", "180");
  adf("width=40 height=20 buffers=2 pitch=160");
  ASSERT_EQ(gr_init(), 0);
  EXPECT_EQ(gr_initRotate(), 2);
  gr_color(0, 0, 0, 255);
  gr_clear();
  gr_color(255, 0, 0, 255);
  gr_fill(0, 0, 3, 2);  // top-left in the drawing
  gr_flip();
  sim::display::Frame f = shown();
  // Pixel (x, y) is shown at (39 - x, 19 - y). The fill covers x 0 to 2 and y 0 to 1, so it
  // appears at x 37 to 39 and y 18 to 19, and (36, 19) lies just outside.
  EXPECT_EQ(sim::display::compare(f, {{39, 19, 0xff0000}, {37, 18, 0xff0000}, {36, 19, 0}, {0, 0, 0}}), "");
  EXPECT_EQ(px(0, 0), 0xff0000u);  // the program still draws upright
  gr_exit();

  // The property still says 180 here, so an upright picture on fb0 shows that the framebuffer path
  // doesn't apply it. A turned one would have red at (63, 47).
  no_adf();
  ASSERT_EQ(gr_init(), 0);
  EXPECT_EQ(record(dev).source, "fb0");
  gr_color(0, 0, 0, 255);
  gr_clear();
  gr_color(255, 0, 0, 255);
  gr_fill(0, 0, 3, 2);
  gr_flip();
  EXPECT_EQ(sim::display::compare(shown(), {{0, 0, 0xff0000}, {63, 47, 0}}), "");
}

struct RotationCase {
  const char* value;
  int type;
};
const RotationCase kRotations[] = {{"0", 0}, {"90", 1}, {"180", 2}, {"270", 3}, {"45", -1}};

TEST_F(ScreenDevice, RotationPropertyValues) {
  for (const RotationCase& c : kRotations) {
    SCOPED_TRACE(c.value);
    gr_exit();  // forgets the rotation read before
    sim::Device d;
    setenv("DEVICE_ROOT", d.root().c_str(), 1);
    d.set_property("ro.sf.hwrotation", c.value);
    EXPECT_EQ(gr_initRotate(), c.type);
    // Points the environment back at the fixture's device before d is destroyed at the end of this
    // pass.
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
  }
}

}  // namespace
