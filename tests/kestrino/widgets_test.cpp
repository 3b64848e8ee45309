// The agent's grid widgets on a simulated panel, in process: grid size,
// palette, title bar and buttons, text rows and their wrapping, the line
// walk and the display fills.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "kestrino/widgets.h"
#include "platform/log.h"
#include "sim/display/capture.h"
#include "sim/harness.h"

namespace {

// Runs the widgets against a simulated framebuffer and checks them by reading pixels back. A test
// opens a panel of a chosen size, draws, then looks at the draw surface, or at the flip count and
// last frame where what reached the display matters. DEVICE_ROOT links the drawing code to the
// fixture's device, so it has to be set before a panel is opened.
class KestrinoWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    platform_log_install();
  }
  void TearDown() override {
    gr_exit();
    unsetenv("DEVICE_ROOT");
  }
  // The panel description has to be in place before ui_init, and bpp=32 is what lets px step four
  // bytes per pixel.
  void panel(int w, int h) {
    dev.write("/dev/sim/fb0", "width=" + std::to_string(w) + " height=" + std::to_string(h) +
                                  " bpp=32 frames=2\n");
    ASSERT_EQ(ui_init(), 0);
  }
  static uint32_t px(int x, int y) {
    GRSurface* s = gr_draw_get();
    const unsigned char* p = s->data + y * s->row_bytes + x * 4;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
  // Pixels of colour `rgb` in [x1, x2) x [y1, y2) of the draw surface.
  static int count(uint32_t rgb, int x1, int y1, int x2, int y2) {
    int n = 0;
    for (int y = y1; y < y2; y++)
      for (int x = x1; x < x2; x++) n += px(x, y) == rgb;
    return n;
  }
  void black() {
    gr_color(0, 0, 0, 255);
    gr_clear();
  }

  // A fixture member, so each test gets a fresh device that still exists while TearDown closes the
  // graphics.
  sim::Device dev;
};

TEST_F(KestrinoWidgets, GridSizeIsCappedButLoggedUncapped) {
  // The cells are 18 by 35 pixels: 2160 / 35 gives 61 rows, capped to 48, and 1200 / 18 gives 66
  // columns, capped to 63. The log keeps the uncapped figure.
  struct {
    int w, h, cols, rows;
    const char* logged;
  } rows[] = {
      {1080, 2160, 60, 48, "mmitest fb_h=2160, rows=61"},
      {720, 1280, 40, 36, "mmitest fb_w=720, cols=40"},
      {1200, 400, 63, 11, "mmitest fb_w=1200, cols=66"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.w);
    panel(r.w, r.h);
    EXPECT_EQ(ui_columns(), r.cols);
    EXPECT_EQ(ui_rows(), r.rows);
    EXPECT_NE(dev.log().find(r.logged), std::string::npos);
    gr_exit();
  }
}

TEST_F(KestrinoWidgets, PaletteIndexes) {
  panel(64, 48);
  struct {
    int index;
    uint32_t rgb;
  } rows[] = {{0, 0xffffff}, {1, 0}, {2, 0xff0000}, {3, 0x0000ff}, {4, 0x00ff00}, {5, 0x21101c},
              {6, 0xffffff}, {7, 0x3e1e33}, {8, 0xebd6e4}, {9, 0}, {-1, 0}};
  for (const auto& r : rows) {
    // The base colour 0x010203 matches no expected value, so a fill that did nothing cannot pass,
    // even where black is expected.
    gr_color(1, 2, 3, 255);
    gr_clear();
    ui_set_color(r.index);
    gr_fill(0, 0, 1, 1);
    EXPECT_EQ(px(0, 0), r.rgb) << r.index;
  }
}

TEST_F(KestrinoWidgets, TextRowsWrapByCharactersAndReturnTheNextRow) {
  panel(1080, 2160);  // 60 columns
  struct {
    const char* name;
    std::string text;
    int row;
    int next;
  } rows[] = {
      {"70 ASCII characters: 60 and 10", std::string(70, 'x'), 2, 4},
      {"60 ASCII characters fit one row", std::string(60, 'x'), 5, 6},
      {"empty text draws no row", "", 7, 7},
  };
  for (const auto& r : rows) EXPECT_EQ(ui_show_text(r.row, 0, r.text.c_str()), r.next) << r.name;
  std::string han;
  for (int i = 0; i < 50; i++) han += "中";
  // Fifty of these characters are 150 bytes in UTF-8 yet fill one row, so wrapping counts
  // characters.
  EXPECT_EQ(ui_show_text(10, 0, han.c_str()), 11);  // 50 per row with a wide character
  EXPECT_EQ(ui_show_text(10, 0, (han + "中").c_str()), 12);
  // A single wide character lowers the limit for the whole text: 56 characters would fit 60
  // columns but not 50.
  EXPECT_EQ(ui_show_text(10, 0, (std::string(55, 'a') + "中").c_str()), 12);
}

TEST_F(KestrinoWidgets, TextSitsInItsCellAndWrappedRowsKeepTheColumn) {
  panel(360, 200);  // 20 columns, 5 rows
  black();
  ui_set_color(UI_WHITE);
  EXPECT_EQ(ui_show_text(1, 2, std::string(25, 'H').c_str()), 3);
  // Glyphs are 47 rows high and end at their row's baseline (35 r + 34):
  // row 1 covers y 22..68, row 2 57..103; both start at column 2 (x 36).
  EXPECT_EQ(count(0xffffff, 0, 0, 360, 22), 0);
  // Stops at y 57, where row 2 begins, and the next check starts at 69, past row 1; the rows
  // overlap between, so each check sees one row only.
  EXPECT_GT(count(0xffffff, 36, 22, 360, 57), 0);
  EXPECT_GT(count(0xffffff, 36, 69, 360, 104), 0);
  EXPECT_EQ(count(0xffffff, 0, 0, 36, 200), 0);
  EXPECT_EQ(count(0xffffff, 0, 104, 360, 200), 0);
}

TEST_F(KestrinoWidgets, TitleBarAndButtons) {
  panel(720, 1280);
  black();
  ui_show_title("- 屏幕");
  EXPECT_EQ(px(719, 69), 0x3e1e33u);
  EXPECT_EQ(px(719, 70), 0u);
  EXPECT_GT(count(0xebd6e4, 0, 0, 200, 70), 100);
  // Later checks compare against this count, so flips made during set-up and by the title don't
  // matter.
  unsigned flips = sim::display::flip_count(dev.root());
  EXPECT_EQ(ui_handle_button(nullptr, nullptr), 0);
  EXPECT_EQ(sim::display::flip_count(dev.root()), flips);  // nothing drawn, no flip
  EXPECT_EQ(px(0, 1279), 0u);
  EXPECT_EQ(ui_handle_button("成功", nullptr), 0);
  EXPECT_EQ(sim::display::flip_count(dev.root()), flips + 1);
  EXPECT_EQ(px(0, 1210), 0x00ff00u);
  EXPECT_EQ(px(107, 1279), 0x00ff00u);
  EXPECT_EQ(px(108, 1279), 0u);
  // One label is enough to draw both blocks: the right one is filled red although its label is
  // null.
  EXPECT_EQ(px(612, 1210), 0xff0000u);
  EXPECT_GT(count(0xff0000, 18, 1210, 108, 1262), 50);  // the left label in red
  EXPECT_EQ(count(0x00ff00, 612, 1210, 720, 1280), 0);  // no right label
}

TEST_F(KestrinoWidgets, LineWalkLeavesOutItsStart) {
  panel(64, 48);
  struct {
    const char* name;
    int x1, y1, x2, y2;
    std::vector<std::pair<int, int>> drawn;
  } rows[] = {
      {"forward along x, end included", 2, 2, 6, 4, {{3, 2}, {4, 3}, {5, 3}, {6, 4}}},
      {"backward along x stops one short of the first", 6, 4, 2, 2, {{3, 2}, {4, 3}, {5, 3}}},
      {"steeper: along y", 10, 10, 11, 14, {{10, 11}, {10, 12}, {10, 13}, {11, 14}}},
      {"a point draws nothing", 20, 20, 20, 20, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    black();
    ui_set_color(UI_WHITE);
    ui_draw_line_mid(r.x1, r.y1, r.x2, r.y2);
    // The exact total together with the listed positions rules out stray pixels.
    EXPECT_EQ(count(0xffffff, 0, 0, 64, 48), static_cast<int>(r.drawn.size()));
    for (const auto& p : r.drawn) EXPECT_EQ(px(p.first, p.second), 0xffffffu) << p.first << "," << p.second;
  }
}

TEST_F(KestrinoWidgets, DisplayFills) {
  panel(64, 48);
  // This numbering is separate from the palette's: 2 is green here but red in ui_set_color.
  struct {
    int n;
    uint32_t rgb;
  } rows[] = {{0, 0xffffff}, {1, 0xff0000}, {2, 0x00ff00}, {3, 0x0000ff}, {4, 0}, {5, 0x21101c}};
  for (const auto& r : rows) {
    test_lcd_splitdisp(r.n);
    sim::display::Frame f;
    // Reads the frame that was shown, not the draw surface, so a fill that is never flipped fails;
    // opposite corners show that it spans the panel.
    ASSERT_EQ(sim::display::last_frame(dev.root(), &f), "");
    EXPECT_EQ(sim::display::compare(f, {{0, 0, r.rgb}, {63, 47, r.rgb}}), "") << r.n;
  }
  test_bl_lcd_start();
  EXPECT_EQ(px(30, 30), 0xffffffu);
  test_lcd_uinit();
  EXPECT_EQ(px(30, 30), 0u);
}

}  // namespace
