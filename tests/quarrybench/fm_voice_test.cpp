// The FM radio and voice-trigger items on the simulated board, through the
// board's single-item menu: the FM seek and its signal-strength limit with
// the exact screen lines, the headset as antenna; the voice-trigger DSP's
// firmware, recognition, time limit and stop.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/audio/audio_sim.h"
#include "sim/display/capture.h"
#include "sim/fm/fm_sim.h"
#include "sim/voice/voice_sim.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptAnyOrder;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

const char kBoardMenuWaits[] = "show_pcba_test_menu: mmitest waite key";

std::vector<sim::OperatorStep> open_item(const Bench& b) {
  auto s = b.choose_root_row(2);
  s.push_back({kBoardMenuWaits, "volumeup"});
  return s;
}
const std::vector<sim::OperatorStep> kLeaveBoard = {
    {kBoardMenuWaits, "power"}, {"write_bin: /productinfo/PCBAtest.txt", ""}, {kRootWaits, ""}};

void expect_log(const Bench& b, const std::vector<const char*>& logged,
                const std::vector<const char*>& unlogged) {
  const std::string log = b.dev.log();
  for (const char* l : logged) EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << b.log_tail();
  for (const char* l : unlogged) EXPECT_EQ(log.find(l), std::string::npos) << l;
}

// ---------------------------------------------------------------- FM

struct FmCase {
  const char* name;
  int headset;          // state node value; -1: no node
  const char* driver;   // the driver's scenario; nullptr: no driver
  std::vector<sim::OperatorStep> steps;  // after the item started
  int result;
  std::vector<const char*> logged;
  std::vector<const char*> unlogged;
  const char* calls;  // what the driver was asked
};
class FmItem : public ::testing::TestWithParam<FmCase> {};

TEST_P(FmItem, SeeksFromTheBandStartAndJudgesTheSignal) {
  const FmCase& c = GetParam();
  Bench b(qbtest::config_with({18}), 10);
  if (c.headset >= 0) {
    ASSERT_EQ(sim::audio::set_headset_state(b.dev.root(), c.headset), "");
  } else {
    b.dev.remove(sim::audio::kHeadsetState);  // the tree has one by default
  }
  if (c.driver) {
    ASSERT_EQ(sim::fm::set_scenario(b.dev.root(), c.driver), "");
  }
  b.start();
  auto steps = open_item(b);
  steps.insert(steps.end(), c.steps.begin(), c.steps.end());
  ASSERT_TRUE(b.operate(steps));
  ASSERT_TRUE(b.operate(kLeaveBoard));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 18), c.result) << b.log_tail();
  expect_log(b, c.logged, c.unlogged);
  EXPECT_EQ(b.dev.read(sim::fm::kCalls), c.calls);
}

const char kPassPushed[] = "mmitest keyVD solved";
const char kFailPushed[] = "mmitest keyP solved";

INSTANTIATE_TEST_SUITE_P(
    Stations, FmItem,
    ::testing::Values(
        // -105 dBm is the weakest signal that passes.
        FmCase{"SignalAtTheLimitPasses", 1, "station 1017 105\nstation 1050 20\n",
               {{kPassPushed, ""}}, 1,
               {"Headset Inserted!", "FM Scaning...", "Searching Freq:101.7MHz",
                "Signal Intensity:-105(dBm)", "Signal Intensity>=-105(dBm)", "FM Testing Success!"},
               {"FM Testing Failed!"},
               "power_up 875\nseek 875 up -> 1017\ntune 1017\nrssi 1017 = 105\npower_down\n"},
        FmCase{"SignalBelowTheLimitFails", 2, "station 1017 106\n", {{kFailPushed, ""}}, 2,
               {"Searching Freq:101.7MHz", "Signal Intensity:-106(dBm)",
                "Signal Intensity<-105(dBm)", "FM Testing Failed!"},
               {"FM Testing Success!"},
               "power_up 875\nseek 875 up -> 1017\ntune 1017\nrssi 1017 = 106\npower_down\n"},
        // An RSSI that cannot be read counts as 0, which fails.
        FmCase{"RssiReadFailureFails", 1, "station 880 30\nfail rssi\n", {{kFailPushed, ""}}, 2,
               {"Searching Freq:88.0MHz", "Signal Intensity:0(dBm)", "Signal Intensity<-105(dBm)"},
               {},
               "power_up 875\nseek 875 up -> 880\ntune 880\nrssi 880 failed\npower_down\n"},
        // No station: the seek fails, and the radio is still powered down.
        FmCase{"NoStationSeekTimesOut", 1, "", {{kFailPushed, ""}}, 2,
               {"Seeking Timeout!", "FM Testing Failed!"}, {"Searching Freq"},
               "power_up 875\nseek 875 up -> none failed\npower_down\n"},
        // No verdict from the worker: the operator fails the item.
        FmCase{"PowerUpFailureLeavesItToTheOperator", 1, "station 1017 90\nfail power_up\n",
               {{"mmitest fm power up failed", ""}, {kPromptAnyOrder, "power"}}, 2, {},
               {"Seeking Timeout!", "Searching Freq"}, "power_up 875 failed\n"},
        FmCase{"NoDriverLeavesItToTheOperator", 1, nullptr,
               {{"mmitest open /dev/fm failed", ""}, {kPromptAnyOrder, "power"}}, 2, {}, {}, ""},
        // Without the node and without a configured jack device the
        // headset cannot be detected: no seek, the operator decides.
        FmCase{"NoHeadsetDetectionLeavesItToTheOperator", -1, "station 1017 90\n",
               {{"mmitest headset check failed", ""}, {kPromptAnyOrder, "power"}}, 2, {},
               {"FM Scaning..."}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The headset plugged in only after the item started: "Headset Uninsert!"
// with the pass key refused until then, then the seek passes by itself.
TEST(FmHeadset, UninsertedUntilPluggedThenSeeks) {
  Bench b(qbtest::config_with({18}), 10);
  ASSERT_EQ(sim::audio::set_headset_state(b.dev.root(), 0), "");
  ASSERT_EQ(sim::fm::set_scenario(b.dev.root(), "station 968 60\n"), "");
  b.start();
  auto steps = open_item(b);
  steps.insert(steps.end(), {{"mmitest Headset Uninsert!", ""},
                             {qbtest::kPromptAnyOrder, "volumedown"},
                             {"ui_handle_button: mmitest key=114", ""}});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(b.dev.read(sim::fm::kCalls), "");  // no seek without the antenna
  ASSERT_EQ(sim::audio::set_headset_state(b.dev.root(), 1), "");
  ASSERT_TRUE(b.operate({{"Searching Freq:96.8MHz", ""}, {kPassPushed, ""}}));
  ASSERT_TRUE(b.operate(kLeaveBoard));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 18), 1) << b.log_tail();
}

// The failing result on the screen: the four lines from the headset to the
// signal strength in green, the limit line and the failure in red under
// them; the pass button stays offered (green), the fail button red. The
// item keeps its screen for the worker's second after the verdict, on the
// device's own pace.
TEST(FmScreen, WeakSignalLinesRedUnderTheGreenOnes) {
  Bench b(qbtest::config_with({18}), 1);
  ASSERT_EQ(sim::audio::set_headset_state(b.dev.root(), 1), "");
  ASSERT_EQ(sim::fm::set_scenario(b.dev.root(), "station 1017 106\n"), "");
  b.start();
  auto steps = open_item(b);
  steps.push_back({kFailPushed, ""});
  ASSERT_TRUE(b.operate(steps));
  sim::display::Frame f;
  ASSERT_EQ(sim::display::last_frame(b.dev.root(), &f), "");
  // Rows are 47 pixels high from y 118 (row 2); the buttons start at 1136.
  const int row2 = 118, row6 = 118 + 4 * 47, row8 = 118 + 6 * 47;
  EXPECT_GT(sim::display::count_colour(f, 0x00ff00, 0, row2, 720, row6), 400);
  EXPECT_EQ(sim::display::count_colour(f, 0xff0000, 0, row2, 720, row6), 0);
  EXPECT_GT(sim::display::count_colour(f, 0xff0000, 0, row6, 720, row8), 200);
  EXPECT_EQ(sim::display::count_colour(f, 0x00ff00, 0, row6, 720, row8), 0);
  EXPECT_EQ(sim::display::count_colour(f, 0xff0000, 0, row8, 720, 1136), 0);
  ASSERT_TRUE(b.operate(kLeaveBoard));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 18), 2);
}

struct FmJackCase {
  const char* name;
  const char* jack_name;  // configured under "Hde"
  bool plug;              // the jack reports the headphone once the item waits
  int result;
  const char* calls;
};
class FmJack : public ::testing::TestWithParam<FmJackCase> {};

// Without the state node the configured jack device tells that the headset
// is in.
TEST_P(FmJack, WaitsForTheJackWithoutTheStateNode) {
  const FmJackCase& c = GetParam();
  Bench b(qbtest::config_with({18}, std::string("key\tPower\t116\nsensor\tHde\t") + c.jack_name + "\n"), 10);
  b.dev.remove(sim::audio::kHeadsetState);
  std::string key_node, jack_node;
  ASSERT_EQ(sim::audio::add_headset_devices(b.dev.root(), &key_node, &jack_node), "");
  ASSERT_EQ(sim::fm::set_scenario(b.dev.root(), "station 1017 60\n"), "");
  b.start();
  auto steps = open_item(b);
  if (c.plug) {
    steps.push_back({"mmitest Please Reinsert the Headset!", ""});
    ASSERT_TRUE(b.operate(steps));
    ASSERT_EQ(sim::audio::jack(b.dev.root(), jack_node, true, false), "");
    steps = {{kPassPushed, ""}};
  } else {
    steps.push_back({kFailPushed, ""});
  }
  ASSERT_TRUE(b.operate(steps));
  ASSERT_TRUE(b.operate(kLeaveBoard));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 18), c.result) << b.log_tail();
  EXPECT_EQ(b.dev.read(sim::fm::kCalls), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Jack, FmJack,
    ::testing::Values(FmJackCase{"PluggedSeeks", "wdmkphone-Jack", true, 1,
                                 "power_up 875\nseek 875 up -> 1017\ntune 1017\nrssi 1017 = 60\npower_down\n"},
                      FmJackCase{"DeviceMissingFails", "other-jack", false, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ voice trigger

const char kFirmware[] = "/system/etc/quarrybench/SMicTD1.dat";
const char kStartPrompt[] = "Initialization Complete, Press \"Start\" to Start Recognition...";
const char kMixer[] = "micbias2 power=0\nADC Capture Volume=40 40\n";

struct VoiceCase {
  const char* name;
  bool firmware;
  const char* dsp;  // the DSP's scenario; nullptr: no driver
  bool mixer;
  std::vector<sim::OperatorStep> steps;  // after the item started
  int result;
  std::vector<const char*> logged;
  std::vector<const char*> unlogged;
  const char* calls;  // what the DSP was given
  std::vector<std::string> pipe;
};
class VoiceItem : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(VoiceItem, LoadsStartsAndStopsTheDsp) {
  const VoiceCase& c = GetParam();
  // The recognition limit is 31 s of device time.
  Bench b(qbtest::config_with({46}), 20);
  if (c.firmware) b.dev.write(kFirmware, "ABCDEFGHIJKL");
  if (c.dsp) {
    ASSERT_EQ(sim::voice::set_scenario(b.dev.root(), c.dsp), "");
  }
  if (c.mixer) {
    ASSERT_EQ(sim::audio::set_mixer(b.dev.root(), 0, kMixer), "");
  }
  sim::audio::PipeRecorder pipe(b.dev.root());
  ASSERT_EQ(pipe.error(), "");
  b.start();
  auto steps = open_item(b);
  steps.insert(steps.end(), c.steps.begin(), c.steps.end());
  steps.insert(steps.end(), kLeaveBoard.begin(), kLeaveBoard.end());
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 46), c.result) << b.log_tail();
  expect_log(b, c.logged, c.unlogged);
  EXPECT_EQ(b.dev.read(sim::voice::kCalls), c.calls);
  // Two writes close together may reach the recorder as one read: the
  // bytes in order are what counts.
  std::string want, got;
  for (const std::string& cmd : c.pipe) want += cmd;
  for (size_t n = 1; got.size() < want.size() && pipe.wait_for(n, qbtest::kStepMs); n++) {
    got.clear();
    for (const std::string& cmd : pipe.commands()) got += cmd;
  }
  EXPECT_EQ(got, want);
  // The microphone bias is off again; other controls are untouched.
  if (c.mixer) {
    EXPECT_EQ(sim::audio::mixer_value(b.dev.root(), 0, "micbias2 power"), "0");
    EXPECT_EQ(sim::audio::mixer_value(b.dev.root(), 0, "ADC Capture Volume"), "40 40");
  }
}

const std::vector<std::string> kTriggerPlayed = {
    "out_devices_test=1;test_stream_route=0x1;samplerate=48000;channels=2;"
    "filepath=/system/etc/quarrybench/sleep.pcm;",
    "out_devices_test=0"};
const char kStartWaits[] = "ui_handle_button: mmitest waite key";

INSTANTIATE_TEST_SUITE_P(
    Runs, VoiceItem,
    ::testing::Values(
        VoiceCase{"WithoutFirmwareFails", false, "", true,
                  {{"mmitest Initialization Failed! Please Try Again!", ""}}, 2,
                  {"mmitest Test Fail!"}, {kStartPrompt}, "command 0\ncommand 0\n", {}},
        // Volume-down at the start prompt asks again; "Start" starts, and
        // the DSP's wake-up passes.
        VoiceCase{"WakeUpPasses", true, "wake 500\n", true,
                  {{kStartWaits, "volumedown"},
                   {"ui_handle_button: mmitest keyVD solved", ""},
                   {kStartWaits, qbtest::tap_middle()},
                   {"mmitest Recognition Starting...", ""},
                   {"mmitest keyVD solved", ""}},
                  1, {"mmitest firmware size 12: 41 42 43 44 45 46", "mmitest Test Pass!"},
                  {"Recognition Timeout!", "can't"},
                  "command 0\nfirmware 12 bytes 414243444546\ncommand 1\nwake\nstop\ncommand 0\n",
                  kTriggerPlayed},
        // Without the mixer the item goes on; the DSP still decides.
        VoiceCase{"WithoutMixerStillRecognises", true, "wake 200\n", false,
                  {{kStartWaits, qbtest::tap_middle()}, {"mmitest keyVD solved", ""}}, 1,
                  {"can't open mixer!", "can't get mixer name!", "mmitest Test Pass!"}, {},
                  "command 0\nfirmware 12 bytes 414243444546\ncommand 1\nwake\nstop\ncommand 0\n",
                  kTriggerPlayed},
        VoiceCase{"NoWakeUpTimesOut", true, "", true,
                  {{kStartWaits, qbtest::tap_middle()},
                   {"mmitest Recognition Timeout!", ""},
                   {"mmitest keyP solved", ""}},
                  2, {"mmitest Test Fail!"}, {},
                  "command 0\nfirmware 12 bytes 414243444546\ncommand 1\nstop\ncommand 0\n",
                  kTriggerPlayed},
        // Anything but "Start" at the start prompt fails.
        VoiceCase{"BackAtTheStartPromptFails", true, "", true, {{kStartWaits, "back"}}, 2,
                  {"mmitest Test Fail!"}, {"Recognition Starting..."},
                  "command 0\nfirmware 12 bytes 414243444546\ncommand 0\n", {}},
        // A DSP that never answers the stop: the reader's device is closed
        // under it after a bounded wait, and the item ends.
        VoiceCase{"StopNotAnsweredClosesTheReader", true, "ignore_stop\n", true,
                  {{kStartWaits, qbtest::tap_middle()},
                   {"mmitest Recognition Starting...", ""},
                   {kStartWaits, "volumedown"},
                   {"reader still reading after the stop, closing /dev/rt5512", ""}},
                  1, {"mmitest Test Pass!"}, {},
                  "command 0\nfirmware 12 bytes 414243444546\ncommand 1\nstop\n", kTriggerPlayed},
        VoiceCase{"NoDeviceFails", true, nullptr, true,
                  {{"mmitest Initialization Failed! Please Try Again!", ""}}, 2,
                  {"can't open dev!", "write dsp  error!"}, {}, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// On the device's own pace the operator's verdict ends the 31 s limit at
// once: the item is back in its menu long before the limit, and the limit's
// failure never shows.
TEST(VoiceTimer, VerdictEndsTheLimitAtOnce) {
  Bench b(qbtest::config_with({46}), 1);
  b.dev.write(kFirmware, "ABCDEFGHIJKL");
  ASSERT_EQ(sim::voice::set_scenario(b.dev.root(), ""), "");
  ASSERT_EQ(sim::audio::set_mixer(b.dev.root(), 0, kMixer), "");
  sim::audio::PipeRecorder pipe(b.dev.root());
  b.start();
  auto steps = open_item(b);
  steps.insert(steps.end(), {{kStartWaits, qbtest::tap_middle()},
                             {"mmitest Recognition Starting...", ""},
                             {kStartWaits, "power"},
                             {"mmitest Test Fail!", ""}});
  steps.insert(steps.end(), kLeaveBoard.begin(), kLeaveBoard.end());
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 46), 2);
  EXPECT_EQ(b.dev.log().find("Recognition Timeout!"), std::string::npos);
}

}  // namespace
