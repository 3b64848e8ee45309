// The touch panel items against simulated panels in both multi-touch
// protocols, fed with generated strokes: the border trace of "> Test TP"
// and the pinch of "> Test Multi TP".
#include <linux/input.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/input/touch.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using sim::input::Panel;
using sim::input::TouchProtocol;
using qbtest::result_byte;

constexpr const char* kMenuWaits = "show_pcba_test_menu: mmitest waite key";
constexpr const char* kTsConfigured = "key\tPower\t116\nsensor\tTs\tfocaltech\n";

// A board with a second panel (event2) whose name the items know.
void add_panel(Bench& b, const std::string& name, int max_x, int max_y, TouchProtocol p) {
  ASSERT_EQ(sim::input::add_device(b.dev.root(), "event2",
                                   sim::input::touch_panel_description(name, max_x, max_y, p)),
            "");
}

struct TraceCase {
  const char* name;
  TouchProtocol protocol;
  const char* panel_name;
  const char* config;
  int sides;            // of the border traced; 0: the panel is not found
  int cells;            // border cells marked by the trace
  const char* key;      // pressed afterwards; "" : none
  int result;
};
class TpItem : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TpItem, TracedBorderCellsDecideTheVerdict) {
  const TraceCase& c = GetParam();
  Bench b(qbtest::config_with({1}, c.config), 10);
  add_panel(b, c.panel_name, 719, 1279, c.protocol);
  b.start();
  auto steps = b.choose_root_row(2);
  steps.push_back({kMenuWaits, "volumeup"});
  // The item opens the panel before it waits; events sent once it waits
  // reach the worker, and its verdict comes after the wait emptied the queue.
  if (c.sides) {
    steps.push_back({"open 'focaltech_ts' OK", ""});
    steps.push_back({"ui_wait_button: mmitest waite key", ""});
  }
  ASSERT_TRUE(b.operate(steps));
  if (c.sides) {
    Panel panel;
    std::string err;
    ASSERT_TRUE(sim::input::read_panel(b.dev.root(), "event2", &panel, &err)) << err;
    // The finger stays down: its lift-off would only be a tap for the menus.
    auto trace = sim::input::border_trace(panel, 36, 32, 16, c.sides);
    ASSERT_EQ(
        sim::input::send(b.dev.root(), "event2", sim::input::stroke(trace, c.protocol, false)), "");
    std::string counted = "rect_cnt=" + std::to_string(c.cells) + "\n";
    ASSERT_TRUE(b.operate({{counted, c.key}}));
  } else {
    ASSERT_TRUE(b.operate({{"mmitest get tp event", ""}}));
  }
  ASSERT_TRUE(b.operate({{kMenuWaits, "power"},
                         {"write_bin: /productinfo/PCBAtest.txt", ""},
                         {kRootWaits, ""}}));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 1), c.result) << b.log_tail();
  const std::string log = b.dev.log();
  EXPECT_EQ(log.find("rect_cnt=" + std::to_string(c.cells + 1) + "\n"), std::string::npos);
  // The top row's corner cells belong to the side columns.
  EXPECT_EQ(log.find("rect_c1 drawed, rect_cnt=1\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Traces, TpItem,
    ::testing::Values(
        TraceCase{"WholeBorderProtocolA", TouchProtocol::A, "focaltech_ts", kTsConfigured,
                  sim::input::kAllSides, 28, "", 1},
        TraceCase{"WholeBorderProtocolB", TouchProtocol::B, "focaltech_ts", kTsConfigured,
                  sim::input::kAllSides, 28, "", 1},
        // Without the left side: its middle nine cells stay red; the
        // operator fails the item.
        TraceCase{"BorderWithoutTheLeftSide", TouchProtocol::B, "focaltech_ts", kTsConfigured,
                  sim::input::kTop | sim::input::kRight | sim::input::kBottom, 19, "power", 2},
        // No known controller name, or no touch screen configured: the
        // item fails by itself, without a wait.
        TraceCase{"UnknownController", TouchProtocol::A, "acme_touch", kTsConfigured, 0, 0, "", 2},
        TraceCase{"NoTouchScreenConfigured", TouchProtocol::A, "focaltech_ts",
                  "key\tPower\t116\n", 0, 0, "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- pinch

struct PinchCase {
  const char* name;
  TouchProtocol protocol;
  int max_x, max_y;  // the panel's range; the screen is 720 x 1280
  int from, to;      // finger distance in panel units
  bool third_finger; // a third contact in every frame, far from the others
  int result;
  const char* logged;
};
class MultiTpItem : public ::testing::TestWithParam<PinchCase> {};

// Adds a third contact to every frame of a two-finger stroke.
std::vector<sim::input::Event> with_third_finger(const std::vector<sim::input::Event>& in,
                                                 TouchProtocol p) {
  std::vector<sim::input::Event> out;
  bool first = true;
  for (const auto& e : in) {
    if (e.type == EV_SYN && e.code == SYN_REPORT) {
      if (p == TouchProtocol::A) {
        out.push_back({EV_ABS, ABS_MT_POSITION_X, 10});
        out.push_back({EV_ABS, ABS_MT_POSITION_Y, 1270});
        out.push_back({EV_SYN, SYN_MT_REPORT, 0});
      } else {
        out.push_back({EV_ABS, ABS_MT_SLOT, 2});
        if (first) out.push_back({EV_ABS, ABS_MT_TRACKING_ID, 77});
        out.push_back({EV_ABS, ABS_MT_POSITION_X, 10});
        out.push_back({EV_ABS, ABS_MT_POSITION_Y, 1270});
      }
      first = false;
    }
    out.push_back(e);
  }
  return out;
}

TEST_P(MultiTpItem, PinchPassesByItsProtocolsRule) {
  const PinchCase& c = GetParam();
  Bench b(qbtest::config_with({2}, kTsConfigured), 10);
  add_panel(b, "goodix_ts", c.max_x, c.max_y, c.protocol);
  b.start();
  auto steps = b.choose_root_row(2);
  steps.push_back({kMenuWaits, "volumeup"});
  steps.push_back({"open 'goodix_ts' OK", ""});
  steps.push_back({kPromptWaits, ""});
  ASSERT_TRUE(b.operate(steps));
  Panel panel;
  std::string err;
  ASSERT_TRUE(sim::input::read_panel(b.dev.root(), "event2", &panel, &err)) << err;
  auto events = sim::input::two_finger_stroke(sim::input::pinch(panel, c.from, c.to, 40),
                                              c.protocol, false);
  if (c.third_finger) events = with_third_finger(events, c.protocol);
  if (c.result != 1) {
    // The fingers lift after the stroke: once the worker logs that, it has
    // judged every frame, and the operator fails the item.
    auto lift = sim::input::lift_all(c.protocol);
    events.insert(events.end(), lift.begin(), lift.end());
  }
  ASSERT_EQ(sim::input::send(b.dev.root(), "event2", events), "");
  if (c.result == 1) {
    ASSERT_TRUE(b.operate({{"multi_touch successfull", ""}}));
  } else {
    const char* lifted =
        c.protocol == TouchProtocol::A ? "mmitest 0 contacts in the frame" : "reless A";
    ASSERT_TRUE(b.operate({{lifted, "power"}}));
  }
  ASSERT_TRUE(b.operate({{kMenuWaits, "power"},
                         {"write_bin: /productinfo/PCBAtest.txt", ""},
                         {kRootWaits, ""}}));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 2), c.result) << b.log_tail();
  EXPECT_NE(b.dev.log().find(c.logged), std::string::npos) << c.logged;
}

INSTANTIATE_TEST_SUITE_P(
    Pinches, MultiTpItem,
    ::testing::Values(
        // Protocol A needs the distance halved (and shrunk by 2 x H / 20).
        PinchCase{"ProtocolAHalvedPasses", TouchProtocol::A, 720, 1280, 600, 300, false, 1,
                  "driver type 4"},
        PinchCase{"ProtocolAByAThirdFails", TouchProtocol::A, 720, 1280, 600, 400, false, 2,
                  "driver type 4"},
        // A third contact in protocol A is logged and left out.
        PinchCase{"ProtocolAThirdContactIgnored", TouchProtocol::A, 720, 1280, 600, 300, true, 1,
                  "data error !"},
        // Protocol B passes at a third.
        PinchCase{"ProtocolBByAThirdPasses", TouchProtocol::B, 720, 1280, 600, 400, false, 1,
                  "driver type 5"},
        PinchCase{"ProtocolBByAQuarterFails", TouchProtocol::B, 720, 1280, 600, 450, false, 2,
                  "driver type 5"},
        // A panel twice as fine as the screen: the scale is 0.5, which
        // whole-number division would make 0.
        PinchCase{"FinerPanelScaledPasses", TouchProtocol::B, 1440, 2560, 1200, 800, false, 1,
                  "ratio 0.500000 x 0.500000"},
        // A finger in slot 2 does not move the two being judged.
        PinchCase{"ProtocolBThirdSlotIgnored", TouchProtocol::B, 720, 1280, 600, 400, true, 1,
                  "driver type 5"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Single touches on the cell borders of a panel whose units are the
// screen's pixels (cells 144 x 116): x = 144 is still the left column,
// x = 576 already the right one, and the top-left corner is the left
// column's first cell, never the top row's.
TEST(TpCells, BorderPixelsBelongToTheSideColumns) {
  Bench b(qbtest::config_with({1}, kTsConfigured), 10);
  add_panel(b, "focaltech_ts", 720, 1280, TouchProtocol::A);
  b.start();
  auto steps = b.choose_root_row(2);
  steps.push_back({kMenuWaits, "volumeup"});
  steps.push_back({"open 'focaltech_ts' OK", ""});
  steps.push_back({"ui_wait_button: mmitest waite key", ""});
  ASSERT_TRUE(b.operate(steps));
  // The first point only starts the line; the middle of the screen is no cell.
  std::vector<sim::input::Point> touches = {{360, 640}, {300, 600}, {144, 600}, {576, 600},
                                            {300, 60},  {5, 5},     {700, 1270}};
  ASSERT_EQ(sim::input::send(b.dev.root(), "event2",
                             sim::input::stroke(touches, TouchProtocol::A, false)),
            "");
  ASSERT_TRUE(b.operate({{"rect_r1 drawed, rect_cnt=1\n", ""},  // left cell 5
                         {"rect_r2 drawed, rect_cnt=2\n", ""},  // right cell 5
                         {"rect_c1 drawed, rect_cnt=3\n", ""},  // top cell 2
                         {"rect_r1 drawed, rect_cnt=4\n", ""},  // left cell 0
                         {"rect_r2 drawed, rect_cnt=5\n", "power"},  // right cell 10
                         {kMenuWaits, "power"},
                         {"write_bin: /productinfo/PCBAtest.txt", ""},
                         {kRootWaits, ""}}));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 1), 2);
}

// Without a panel of a known controller the pinch item fails by itself.
TEST(MultiTpFrames, NoKnownPanelFailsWithoutAWait) {
  Bench b(qbtest::config_with({2}, kTsConfigured), 10);
  add_panel(b, "acme_touch", 720, 1280, TouchProtocol::B);
  b.start();
  auto steps = b.choose_root_row(2);
  steps.insert(steps.end(), {{kMenuWaits, "volumeup"},
                             {"mmitest get tp event focaltech failed", ""},
                             {kMenuWaits, "power"},
                             {"write_bin: /productinfo/PCBAtest.txt", ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 2), 2);
  EXPECT_EQ(b.dev.log().find("ui_handle_button: mmitest waite key"), std::string::npos);
}

// A frame with one finger on the panel starts the measure again: the
// distance falls from 600 to 500, one finger lifts for a frame, then it
// falls from 450 to 300, which is not half of the new largest 450.
TEST(MultiTpFrames, OneContactFrameStartsTheMeasureAgain) {
  Bench b(qbtest::config_with({2}, kTsConfigured), 10);
  add_panel(b, "goodix_ts", 720, 1280, TouchProtocol::A);
  b.start();
  auto steps = b.choose_root_row(2);
  steps.push_back({kMenuWaits, "volumeup"});
  steps.push_back({"open 'goodix_ts' OK", ""});
  steps.push_back({kPromptWaits, ""});
  ASSERT_TRUE(b.operate(steps));
  Panel panel{720, 1280, TouchProtocol::A};
  auto events = sim::input::two_finger_stroke(sim::input::pinch(panel, 600, 500, 10),
                                              TouchProtocol::A, false);
  auto one = sim::input::stroke({{360, 640}}, TouchProtocol::A, false);
  auto rest = sim::input::two_finger_stroke(sim::input::pinch(panel, 450, 300, 10),
                                            TouchProtocol::A, true);
  events.insert(events.end(), one.begin(), one.end());
  events.insert(events.end(), rest.begin(), rest.end());
  ASSERT_EQ(sim::input::send(b.dev.root(), "event2", events), "");
  ASSERT_TRUE(b.operate({{"mmitest 1 contacts in the frame", ""},
                         {"mmitest 0 contacts in the frame", "power"},
                         {kMenuWaits, "power"},
                         {"write_bin: /productinfo/PCBAtest.txt", ""},
                         {kRootWaits, ""}}));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 2), 2) << b.log_tail();
  EXPECT_EQ(b.dev.log().find("multi_touch successfull"), std::string::npos);
}

}  // namespace
