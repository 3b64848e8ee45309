// The camera preview items over the simulated camera test library, the
// flash and torch items and the rear flash of the back camera, through the
// board's single-item menu on a clock ten times faster; and one preview as
// the panel shows it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/display/capture.h"
#include "sim/display/device_files.h"
#include "tests/quarrybench/bench.h"
#include "tests/quarrybench/hw_items.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

constexpr const char* kMenuWaits = "show_pcba_test_menu: mmitest waite key";
constexpr const char* kBoardFile = "/productinfo/PCBAtest.txt";
constexpr const char* kPlatform = "wdmk9863";
constexpr const char* kLibrary = "/vendor/lib/hw/camera.wdmk9863.so";

// Places the simulated library where the items look for it.
void install_camera(Bench& b, const char* library = ENG_CAMERA_LIB_PATH) {
  b.dev.set_property("ro.board.platform", kPlatform);
  b.dev.write(kLibrary, qbtest::host_file(library), 0755);
}

// Runs the single supported item of the board menu: `during` runs at its
// prompt, then the menu is left and the board file written.
::testing::AssertionResult run_item(Bench& b, std::vector<sim::OperatorStep> during) {
  auto steps = b.choose_root_row(2);
  steps.push_back({kMenuWaits, "volumeup"});
  steps.insert(steps.end(), during.begin(), during.end());
  steps.push_back({kMenuWaits, "power"});
  steps.push_back({"write_bin: /productinfo/PCBAtest.txt", ""});
  steps.push_back({kRootWaits, ""});
  return b.operate(steps);
}

struct CameraCase {
  const char* name;
  int id;                      // the item's record id
  const char* scenario;        // the library's, "" for none
  const char* platform;        // "ro.board.platform"; nullptr: the library's name
  bool library;                // the simulated library placed at kLibrary
  std::vector<sim::OperatorStep> during;
  int result;
  const char* calls;           // the library's calls, frame counts left out
  const char* logged;
};
class CameraItem : public ::testing::TestWithParam<CameraCase> {};

// The library's calls without the frame counts of "deinit N".
std::string calls_without_counts(const std::string& calls) {
  std::string out;
  size_t at = 0;
  while (at < calls.size()) {
    size_t end = calls.find('\n', at);
    std::string line = calls.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("deinit", 0) == 0) line = "deinit";
    out += line + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

TEST_P(CameraItem, PreviewsTheCameraAndRecordsTheVerdict) {
  const CameraCase& c = GetParam();
  Bench b(qbtest::config_with({c.id}), 10);
  if (c.library) install_camera(b);
  if (c.platform) b.dev.set_property("ro.board.platform", c.platform);
  if (*c.scenario) b.dev.write("/dev/sim/eng_camera", c.scenario);
  b.start();
  ASSERT_TRUE(run_item(b, c.during));
  EXPECT_EQ(result_byte(b.dev.read(kBoardFile), c.id), c.result) << b.log_tail();
  EXPECT_EQ(calls_without_counts(b.dev.read("/dev/sim/eng_camera.calls")), c.calls);
  EXPECT_NE(b.dev.log().find(c.logged), std::string::npos) << c.logged;
}

// The verdict once a frame came while the prompt waited.
const std::vector<sim::OperatorStep> kPassAfterFrames = {{kPromptWaits, ""},
                                                         {"fram size=(960, 720)", "volumedown"}};

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraItem,
    ::testing::Values(
        CameraCase{"BackPasses", 7, "", nullptr, true, kPassAfterFrames, 1,
                   "init 0 720 960 4\ndeinit\nclose\n", "camera id:0, preview size:(720,960)"},
        CameraCase{"FrontFails", 6, "", nullptr, true,
                   {{kPromptWaits, ""}, {"fram size=(960, 720)", "power"}}, 2,
                   "init 1 720 960 4\ndeinit\nclose\n", "enter front camera test, cameraID= 1"},
        CameraCase{"BackAuxPasses", 50, "", nullptr, true, kPassAfterFrames, 1,
                   "init 2 720 960 4\ndeinit\nclose\n", "enter back aux camera test, cameraID= 2"},
        CameraCase{"FrontAuxPasses", 49, "", nullptr, true, kPassAfterFrames, 1,
                   "init 3 720 960 4\ndeinit\nclose\n", "enter front aux camera test, cameraID= 3"},
        // The middle button restarts the preview with the same parameters.
        CameraCase{"CaptureRestartsThePreview", 7, "", nullptr, true,
                   {{kPromptWaits, qbtest::tap_middle()},
                    {"switch to capture", ""},
                    {kPromptWaits, "volumedown"}},
                   1, "init 0 720 960 4\ndeinit\ninit 0 720 960 4\ndeinit\nclose\n",
                   "switch to capture"},
        CameraCase{"CaptureWhoseRestartFails", 7, "init=0 -1\n", nullptr, true,
                   {{kPromptWaits, qbtest::tap_middle()}, {"preview start failed", ""}}, 2,
                   "init 0 720 960 4\ndeinit\ninit 0 720 960 4\nclose\n", "switch to capture"},
        // Volume-up is no verdict of a camera item: it counts as a fail.
        CameraCase{"VolumeUpFails", 7, "", nullptr, true, {{kPromptWaits, "volumeup"}}, 2,
                   "init 0 720 960 4\ndeinit\nclose\n", "keyVU solved"},
        CameraCase{"PreviewStartFails", 7, "init=-5\n", nullptr, true,
                   {{"preview start failed", ""}}, 2, "init 0 720 960 4\nclose\n",
                   "preview start failed"},
        CameraCase{"NoLibrary", 7, "", nullptr, false, {{"mmitest dlopen", ""}}, 2, "",
                   "camera lib path: /vendor/lib/hw/camera..so"},
        // A platform name that is no single path component is not used.
        CameraCase{"PlatformNameLeavingTheFolder", 7, "", "../../data/evil", false,
                   {{"is no library name", ""}}, 2, "",
                   "camera lib path: /vendor/lib/hw/camera..so"},
        // Nor one whose library path would not fit: the path cut to its
        // buffer could name another file.
        CameraCase{"PlatformNameTooLongForThePath", 7, "",
                   "wdmk9863.so.wdmk9863.so.wdmk9863.so.wdmk", false,
                   {{"too long for a library path", ""}}, 2, "",
                   "camera lib path: /vendor/lib/hw/camera..so"}),
    [](const auto& info) { return std::string(info.param.name); });

// The library's path is built from the platform name; a library there
// without the three entry points fails the item.
TEST(CameraLibrary, LibraryWithoutTheEntryPointsFails) {
  Bench b(qbtest::config_with({7}), 10);
  install_camera(b, KESTRINO_CAMERA_LIB_PATH);
  b.start();
  ASSERT_TRUE(run_item(b, {{"symbol not found", ""}}));
  EXPECT_EQ(result_byte(b.dev.read(kBoardFile), 7), 2);
  EXPECT_NE(b.dev.log().find("camera lib path: /vendor/lib/hw/camera.wdmk9863.so"),
            std::string::npos);
}

// A library an unchecked platform name would reach: "camera." followed by
// "../../data/evil" folds to "/vendor/lib/hw/data/evil.so".
TEST(CameraLibrary, PlatformNameCannotReachAnotherFolder) {
  Bench b(qbtest::config_with({7}), 10);
  b.dev.set_property("ro.board.platform", "../../data/evil");
  b.dev.write("/vendor/lib/hw/data/evil.so", qbtest::host_file(ENG_CAMERA_LIB_PATH), 0755);
  b.start();
  ASSERT_TRUE(run_item(b, {{"mmitest dlopen", ""}}));
  EXPECT_EQ(result_byte(b.dev.read(kBoardFile), 7), 2);
  EXPECT_EQ(b.dev.read("/dev/sim/eng_camera.calls"), "");
}

// ---------------------------------------------------------------- flash

struct FlashCase {
  const char* name;
  std::map<int, int> support;  // support bytes of the configuration
  std::vector<int> cycle;      // the codes the worker repeats while the prompt waits
  size_t min_cycles;           // codes of the cycle to see before the verdict
  std::vector<int> tail;       // the codes after the verdict
  int id;                      // record checked
  std::vector<int> also;       // further ids recorded with the same verdict
  std::vector<int> untouched;  // ids that keep 0
};
class FlashItem : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FlashItem, RunsTheFlashCommandsOfItsPattern) {
  const FlashCase& c = GetParam();
  Bench b(qbtest::config_support(c.support), 10);
  install_camera(b);
  b.start();
  ASSERT_TRUE(b.operate([&] {
    auto steps = b.choose_root_row(2);
    steps.push_back({kMenuWaits, "volumeup"});
    steps.push_back({kPromptWaits, ""});
    return steps;
  }()));
  // Every code of the first cycles, in order, before the verdict.
  size_t cursor = 0;
  for (size_t i = 0; i < c.min_cycles; i++) {
    char code[16];
    snprintf(code, sizeof code, "echo 0x%x >", c.cycle[i % c.cycle.size()]);
    ASSERT_TRUE(b.dev.wait_for_effect(code, qbtest::kStepMs, &cursor)) << code << b.dev.effects();
  }
  ASSERT_TRUE(b.operate({{"", "volumedown"},
                         {kMenuWaits, "power"},
                         {"write_bin: /productinfo/PCBAtest.txt", ""},
                         {kRootWaits, ""}}));
  std::vector<int> codes = qbtest::flash_codes(b.dev.effects());
  ASSERT_GE(codes.size(), c.tail.size() + c.min_cycles) << b.dev.effects();
  std::vector<int> tail(codes.end() - static_cast<long>(c.tail.size()), codes.end());
  EXPECT_EQ(tail, c.tail) << b.dev.effects();
  for (size_t i = 0; i + c.tail.size() < codes.size(); i++) {
    ASSERT_FALSE(c.cycle.empty()) << b.dev.effects();
    EXPECT_EQ(codes[i], c.cycle[i % c.cycle.size()]) << "code " << i << "\n" << b.dev.effects();
  }
  const std::string file = b.dev.read(kBoardFile);
  EXPECT_EQ(result_byte(file, c.id), 1);
  for (int id : c.also) EXPECT_EQ(result_byte(file, id), 1) << id;
  for (int id : c.untouched) EXPECT_EQ(result_byte(file, id), 0) << id;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FlashItem,
    ::testing::Values(
        // Back camera, item 8 blinking: each rear flash on for 1 s, off for
        // 1 s, in turn; both off at the end; the verdict also under id 8.
        FlashCase{"BackCameraBlinking", {{7, 1}, {8, 1}}, {0x10, 0x11, 0x20, 0x21}, 6,
                  {0x11, 0x21}, 7, {8}, {}},
        // Steady: the rear flashes switched on in turn every 500 ms.
        FlashCase{"BackCameraSteady", {{7, 1}, {8, 2}}, {0x10, 0x20}, 3, {0x11, 0x21}, 7, {8},
                  {}},
        // Item 8 unsupported: no flash, and nothing recorded under id 8.
        FlashCase{"BackCameraWithoutFlash", {{7, 1}}, {}, 0, {}, 7, {}, {8}},
        FlashCase{"FrontCameraFrontFlash", {{6, 1}}, {}, 0, {0x19, 0x1a}, 6, {}, {}},
        // The flashlight takes item 8's pattern; it switches both off twice:
        // its worker at its end and the item after the join.
        FlashCase{"FlashlightSteady", {{47, 1}, {8, 2}}, {0x10, 0x20}, 3,
                  {0x11, 0x21, 0x11, 0x21}, 47, {}, {8}},
        FlashCase{"FlashlightWithoutPattern", {{47, 1}}, {}, 0, {0x11, 0x21, 0x11, 0x21}, 47, {},
                  {}},
        // The torch, lit 500 ms in every 2 s while its support byte is 1.
        FlashCase{"TorchBlinking", {{64, 1}}, {0x1b, 0x1c}, 4, {}, 64, {}, {}},
        FlashCase{"TorchSupportTwoStaysDark", {{64, 2}}, {}, 0, {}, 64, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- screen

// Pixel (x, y) of camera `id`'s test picture of w x h, as the simulated
// library draws it upright (red along x, green down, blue for the camera).
uint32_t picture(int id, int w, int h, int x, int y) {
  uint32_t r = static_cast<uint32_t>(x * 255 / (w - 1));
  uint32_t g = static_cast<uint32_t>(y * 255 / (h - 1));
  uint32_t b = static_cast<uint32_t>(40 + 60 * id);
  return r << 16 | g << 8 | b;
}

struct ScreenCase {
  const char* name;
  int id;
  const char* scenario;
  std::vector<sim::display::Probe> probes;
  const char* logged;
  bool drawn = true;  // frames reach the panel
  bool adf = false;   // on a display framework panel, which can turn by 180 degrees
};
class CameraScreen : public ::testing::TestWithParam<ScreenCase> {};

// On the 720 x 1280 panel the title bar ends at row 118 and the button bar
// starts at row 1136; the preview is 720 x 960 from row 118.
constexpr int kTop = 118;
constexpr uint32_t kBackground = 0x21101c;
constexpr uint32_t kTitleBar = 0x3e0a33;

std::vector<sim::display::Probe> frame_probes(int id) {
  std::vector<sim::display::Probe> p;
  for (auto [x, y] : {std::pair{700, 400}, {200, 900}, {20, 950}, {719, 959}, {360, 480}})
    p.push_back({x, kTop + y, picture(id, 720, 960, x, y)});
  // The camera's digit, upright at the top-left: 18-pixel cells from (18, 18).
  p.push_back({18 * 3 + 9, kTop + 18 + 9, 0xffffff});
  p.push_back({10, 5, kTitleBar});
  p.push_back({360, kTop + 960 + 20, kBackground});  // under the preview
  p.push_back({5, 1140, 0x00ff00});                 // the buttons stay
  p.push_back({280, 1140, 0x0000ff});
  p.push_back({715, 1140, 0xff0000});
  return p;
}

TEST_P(CameraScreen, PreviewDrawnUprightBetweenTitleAndButtons) {
  const ScreenCase& c = GetParam();
  std::map<int, int> ids = {{0, 7}, {1, 6}, {2, 50}, {3, 49}};
  Bench b(qbtest::config_with({ids[c.id]}), 10);
  install_camera(b);
  if (*c.scenario) b.dev.write("/dev/sim/eng_camera", c.scenario);
  if (c.adf) {
    ASSERT_EQ(sim::add_adf_device(b.dev.root(), "width=720 height=1280 buffers=2"), "");
  }
  b.start();
  auto steps = b.choose_root_row(2);
  steps.push_back({kMenuWaits, "volumeup"});
  steps.push_back({kPromptWaits, ""});
  steps.push_back({c.logged, ""});
  ASSERT_TRUE(b.operate(steps));
  if (c.drawn) {
    unsigned flips = sim::display::flip_count(b.dev.root());
    ASSERT_TRUE(sim::display::wait_flips(b.dev.root(), flips + 2, qbtest::kStepMs));
  }
  sim::display::Frame f;
  ASSERT_EQ(sim::display::last_frame(b.dev.root(), &f), "");
  EXPECT_EQ(f.source, c.adf ? "adf" : "fb0");
  EXPECT_EQ(sim::display::compare(f, c.probes), "");
  ASSERT_TRUE(b.operate({{"", "power"}, {kMenuWaits, "power"}, {kRootWaits, ""}}));
}

// A plain 1100 x 720 frame turned by 270 degrees: 720 x 1100, cut at the
// button bar.
uint32_t turned_plain(int x, int y) {
  int sx = y, sy = 719 - x;  // source column and row
  return picture(0, 1100, 720, sx, sy);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CameraScreen,
    ::testing::Values(
        ScreenCase{"BackCamera", 0, "", frame_probes(0), "fram size=(960, 720)"},
        ScreenCase{"FrontCameraMirrored", 1, "", frame_probes(1), "fram size=(960, 720)"},
        ScreenCase{"FrontAuxCamera", 3, "", frame_probes(3), "fram size=(960, 720)"},
        // Camera 2 leaves the panel's rotation alone: the picture and the
        // title stay upright on a panel that could turn.
        ScreenCase{"BackAuxCameraOnADisplayFrameworkPanel", 2, "", frame_probes(2),
                   "fram size=(960, 720)", true, true},
        // Taller than the room between the bars: cut at the button bar.
        ScreenCase{"FrameCutAtTheButtonBar",
                   0,
                   "frame=1100x720\n",
                   {{360, kTop + 500, turned_plain(360, 500)},
                    {100, 1135, turned_plain(100, 1135 - kTop)},
                    {5, 1140, 0x00ff00},
                    {280, 1140, 0x0000ff},
                    {10, 5, kTitleBar}},
                   "fram size=(1100, 720)"},
        // More bytes than the display holds: refused, nothing drawn.
        ScreenCase{"FrameLargerThanTheBufferRefused",
                   0,
                   "frame=1400x1400\n",
                   {{360, 600, kBackground}, {10, kTop + 10, kBackground}, {5, 1140, 0x00ff00}},
                   "larger than the preview buffer, refused", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The preview's size from the panel's: at most 720 wide and 960 high, and
// no higher than the room between the title and the button bar.
struct SizeCase {
  const char* name;
  const char* panel;    // the framebuffer's description
  const char* preview;  // as logged
  const char* frame;    // the library's first frame, as logged
};
class CameraPreviewSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CameraPreviewSize, FollowsThePanel) {
  const SizeCase& c = GetParam();
  Bench b(qbtest::config_with({7}), 10);
  b.dev.write("/dev/sim/fb0", c.panel);
  install_camera(b);
  b.start();
  ASSERT_TRUE(run_item(b, {{c.preview, ""}, {kPromptWaits, ""}, {c.frame, "power"}}));
  EXPECT_EQ(result_byte(b.dev.read(kBoardFile), 7), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, CameraPreviewSize,
    ::testing::Values(
        // Title 178 and buttons 216 leave 1526 rows: 960 of them.
        SizeCase{"WidePanel", "width=1080 height=1920 bpp=32 frames=2\n",
                 "preview size:(720,960)", "fram size=(960, 720)"},
        // Title 118 and buttons 144 leave 838 rows.
        SizeCase{"ShortPanel", "width=720 height=1100 bpp=32 frames=2\n",
                 "preview size:(720,838)", "fram size=(838, 720)"},
        SizeCase{"SmallPanel", "width=480 height=800 bpp=32 frames=2\n",
                 "preview size:(480,625)", "fram size=(625, 480)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
