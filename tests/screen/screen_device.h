// Fixture: the test process runs on a fresh simulated device with a small
// panel; the screen layer is released after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/log.h"
#include "screen/screen.h"
#include "sim/display/capture.h"
#include "sim/display/device_files.h"
#include "sim/harness.h"

class ScreenDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    platform_log_install();
    panel("width=64 height=48 bpp=32 frames=2");
  }
  void TearDown() override {
    gr_exit();
    unsetenv("DEVICE_ROOT");
  }
  // Replaces the framebuffer's description.
  void panel(const std::string& desc) { dev.write("/dev/sim/fb0", desc + "\n"); }
  // Gives the device a display framework device (none by default).
  void adf(const std::string& desc) { ASSERT_EQ(sim::add_adf_device(dev.root(), desc), ""); }
  void no_adf() { sim::remove_adf_device(dev.root()); }

  sim::display::Frame shown() {
    sim::display::Frame f;
    std::string err = sim::display::last_frame(dev.root(), &f);
    EXPECT_EQ(err, "");
    return f;
  }
  // Pixel of the draw surface as 0xRRGGBB.
  static uint32_t px(int x, int y) {
    GRSurface* s = gr_draw_get();
    const unsigned char* p = s->data + y * s->row_bytes + x * 4;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }

  sim::Device dev;
};
