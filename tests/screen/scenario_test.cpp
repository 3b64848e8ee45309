// Whole programs on the simulated device: a capture compared with expected
// pixels, keys from devsim, events reaching another process.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "sim/display/capture.h"
#include "sim/harness.h"
#include "sim/input/input.h"

namespace {

// Runs devsim (through the emulator in a cross build) with `args`.
int devsim(const std::string& args, std::string* out) {
  // The shell splits `args` into words, since nothing is quoted here, so a path with a blank in it
  // would fall apart. The tests compare the result with the command's exit status.
  return sim::run_shell(std::string(DEVSIM_PATH) + " " + args, out);
}

TEST(ScreenScenario, DemoFrameMatchesAndAKeyFromDevsimEndsIt) {
  sim::Device dev;
  ASSERT_EQ(sim::input::add_default_devices(dev.root()), "");
  dev.write("/dev/sim/fb0", "width=480 height=640 frames=2\n");
  sim::Process p(dev, {PROBE_PATH, "demo", "10000"});
  // The demo logs this line just after its first flip, so once it is seen, the frame read next is
  // the finished one.
  ASSERT_TRUE(dev.wait_for_log("screen demo: waiting for a key", 10000)) << dev.log() << p.output();
  sim::display::Frame f;
  ASSERT_EQ(sim::display::last_frame(dev.root(), &f), "");
  ASSERT_EQ(f.width, 480);
  // F = 24: the title bar is 72 rows; the rectangle spans x 120..359, y 384..479.
  EXPECT_EQ(sim::display::compare(f, {{479, 0, 0x2040a0},
                                      {0, 71, 0x2040a0},
                                      {0, 72, 0x000000},
                                      {120, 384, 0x00c8c8},
                                      {359, 479, 0x00c8c8},
                                      {119, 384, 0x000000},
                                      {360, 479, 0x000000},
                                      {240, 480, 0x000000}}),
            "");
  // Text rows in their colours; the title text in white on the bar.
  EXPECT_GT(sim::display::count_colour(f, 0xffffff, 0, 0, 480, 72), 50);
  // With F = 24 the five rows have their y at 120, 150, 180, 210 and 240, so the area between the
  // title bar and the rectangle (y 72..383) takes in all of them.
  EXPECT_GT(sim::display::count_colour(f, 0xff0000, 0, 72, 480, 384), 50);
  EXPECT_GT(sim::display::count_colour(f, 0x00ff00, 0, 72, 480, 384), 50);
  EXPECT_GT(sim::display::count_colour(f, 0xffff00, 0, 72, 480, 384), 50);

  std::string out;
  // The key goes out only after the first frame has been checked, because the demo draws over that
  // frame as soon as a key arrives.
  ASSERT_EQ(devsim("key " + dev.root() + " power", &out), 0) << out;
  // Waiting for the exit first means no later flip can come between the screenshot and the frame
  // it is compared with.
  ASSERT_EQ(p.wait(10000), 0) << p.output();
  EXPECT_NE(p.output().find("key 116"), std::string::npos) << p.output();
  std::string png = dev.root() + "/shot.png";
  ASSERT_EQ(devsim("screenshot " + dev.root() + " " + png, &out), 0) << out;
  sim::display::Frame back;
  ASSERT_EQ(sim::display::read_png(png, &back), "");
  ASSERT_EQ(sim::display::last_frame(dev.root(), &f), "");
  EXPECT_EQ(back.rgb, f.rgb);
  // 592 is 640 - 2 * 24, the top of the strip the demo clears for its last line.
  EXPECT_GT(sim::display::count_colour(back, 0xffff00, 0, 592, 480, 640), 50);  // "key 116"
}

TEST(ScreenScenario, EventsReachEveryProcessThatHasTheDeviceOpen) {
  sim::Device dev;
  ASSERT_EQ(sim::input::add_default_devices(dev.root()), "");
  // Each reader exits after seven events, so the tap has to deliver its lift-off within the first
  // seven or the checks below fail.
  sim::Process a(dev, {PROBE_PATH, "read", "event1", "7"});
  sim::Process b(dev, {PROBE_PATH, "read", "event1", "7"});
  size_t cursor = 0;
  // The cursor moves past a match, so the second wait needs a second line. A reader logs only
  // after it has opened the node; a tap sent before that could be missed by one of them.
  ASSERT_TRUE(dev.wait_for_log("reading event1", 10000, &cursor));
  ASSERT_TRUE(dev.wait_for_log("reading event1", 10000, &cursor));
  ASSERT_EQ(sim::input::tap(dev.root(), 360, 207), "");
  for (sim::Process* p : {&a, &b}) {
    ASSERT_EQ(p->wait(10000), 0) << p->output();
    const std::string o = p->output();
    EXPECT_NE(o.find("3 57 "), std::string::npos) << o;        // tracking id
    EXPECT_NE(o.find("3 53 360\n"), std::string::npos) << o;   // x
    EXPECT_NE(o.find("3 54 207\n"), std::string::npos) << o;   // y
    EXPECT_NE(o.find("3 57 -1\n0 0 0\n"), std::string::npos) << o;  // lift-off
  }
}

// Status 2 stands for arguments the command can't make sense of, status 1 for a request the device
// can't meet. KEY_A is refused as a name, while plain 30 passes as a code and fails only because
// no device has that key.
TEST(ScreenScenario, DevsimKeyRefusesWhatItCannotSend) {
  sim::Device dev;
  std::string out;
  EXPECT_EQ(devsim("key " + dev.root() + " power", &out), 1) << out;
  EXPECT_NE(out.find("no input device has key 116"), std::string::npos) << out;
  ASSERT_EQ(devsim("input " + dev.root(), &out), 0) << out;
  EXPECT_EQ(out, "event0: wdmk-keypad\nevent1: wdmk_ts\n");
  EXPECT_EQ(devsim("key " + dev.root() + " nosuchkey", &out), 2) << out;
  EXPECT_NE(out.find("not a key code or name"), std::string::npos) << out;
  EXPECT_EQ(devsim("key " + dev.root() + " KEY_A", &out), 2) << out;
  EXPECT_EQ(devsim("key " + dev.root() + " 30", &out), 1) << out;
  EXPECT_NE(out.find("no input device has key 30"), std::string::npos) << out;
  EXPECT_EQ(devsim("screenshot " + dev.root(), &out), 1) << out;
  EXPECT_NE(out.find("shown nothing yet"), std::string::npos) << out;
}

}  // namespace
