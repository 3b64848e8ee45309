// The audio items on the simulated board, through the board's single-item
// menu: the loops' modem commands or extension commands, the receiver's
// pipe commands, and the headset variants (state node, input events,
// extension) with the pass lock and the key check that pushes the verdict.
#include <dirent.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/audio/audio_sim.h"
#include "sim/input/input.h"
#include "sim/modem/modem.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

const char kBoardMenuWaits[] = "show_pcba_test_menu: mmitest waite key";
const char kStartUpScript[] =
    "AT+CGMR => +CGMR: V1|OK\n"
    "AT+SPCAPABILITY=51,0 => +SPCAPABILITY: 51,0,1|OK\n";
const char kExtLibrary[] = "/vendor/lib/npidevice/libaudioext.so";

// The LTE set with one stack: stack 0's normal channel is "/dev/stty_lte1".
void lte_modem(Bench& b) {
  b.dev.set_property("persist.modem.l.enable", "1");
  b.dev.set_property("ro.modem.l.count", "1");
  sim::modem::set_at_script(b.dev.root(), kStartUpScript);
}

// The audio commands stack 0's channel heard (loops and the extension's
// own), one a line.
std::string loop_commands(const std::string& root) {
  std::istringstream in(sim::modem::at_transcript(root));
  std::string line, out;
  const std::string head = "/dev/stty_lte1 > ";
  while (std::getline(in, line)) {
    if (line.rfind(head, 0) != 0) continue;
    std::string cmd = line.substr(head.size());
    if (cmd.rfind("AT+SPVLOOP", 0) == 0 || cmd.rfind("AT+EXTLOOP", 0) == 0) out += cmd + "\n";
  }
  return out;
}

// Start-up, the board menu, its first (only) row.
std::vector<sim::OperatorStep> open_item(const Bench& b) {
  std::vector<sim::OperatorStep> s = {{"modem start-up done", ""}};
  auto rows = b.choose_root_row(2);
  s.insert(s.end(), rows.begin(), rows.end());
  s.push_back({kBoardMenuWaits, "volumeup"});
  return s;
}
const std::vector<sim::OperatorStep> kLeaveBoard = {
    {kBoardMenuWaits, "power"}, {"write_bin: /productinfo/PCBAtest.txt", ""}, {kRootWaits, ""}};

void expect_logged(const Bench& b, const std::vector<const char*>& lines) {
  const std::string log = b.dev.log();
  for (const char* l : lines) EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << b.log_tail();
}

// ------------------------------------------------------------- loops

struct LoopCase {
  const char* name;
  int id;
  bool extension;  // the audio extension library on the device
  const char* key;
  int result;
  const char* modem;  // audio commands on stack 0's channel
  std::vector<const char*> logged;
};
class LoopItem : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopItem, SwitchesTheLoopOnAndOffAroundTheVerdict) {
  const LoopCase& c = GetParam();
  Bench b(qbtest::config_with({c.id}), 10);
  lte_modem(b);
  if (c.extension) b.dev.write(kExtLibrary, qbtest::host_file(AUDIO_EXT_LIB), 0755);
  b.start();
  auto steps = open_item(b);
  steps.push_back({kPromptWaits, c.key});
  steps.insert(steps.end(), kLeaveBoard.begin(), kLeaveBoard.end());
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(loop_commands(b.dev.root()), c.modem);
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), c.id), c.result) << b.log_tail();
  expect_logged(b, c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LoopItem,
    ::testing::Values(
        LoopCase{"MainOnTheModemPasses", 9, false, "volumedown", 1,
                 "AT+SPVLOOP=0,0,0,0,0,0\nAT+SPVLOOP=1,1,8,2,3,0\nAT+SPVLOOP=4,,,,,,2,1\n"
                 "AT+SPVLOOP=0,1,8,2,3,0\n",
                 {"Please Test the Mic&Speaker Loop..."}},
        LoopCase{"AssistantOnTheModemFails", 10, false, "power", 2,
                 "AT+SPVLOOP=0,0,0,0,0,0\nAT+SPVLOOP=1,1,8,2,3,0\nAT+SPVLOOP=4,,,,,,2,2\n"
                 "AT+SPVLOOP=0,3,8,2,3,0\n",
                 {}},
        // Back records nothing, and the loop is still switched off.
        LoopCase{"MainLeftWithBackSwitchesOff", 9, false, "back", 0,
                 "AT+SPVLOOP=0,0,0,0,0,0\nAT+SPVLOOP=1,1,8,2,3,0\nAT+SPVLOOP=4,,,,,,2,1\n"
                 "AT+SPVLOOP=0,1,8,2,3,0\n",
                 {}},
        // The extension was handed the modem sender before its first loop
        // command: both of its commands reached the modem through it.
        LoopCase{"MainThroughTheExtension", 9, true, "volumedown", 1, "AT+EXTLOOP\nAT+EXTLOOP\n",
                 {"AT+AUDIONPILOOP=1,2,1\r answered 0 [OK]", "AT+AUDIONPILOOP=0,2,1\r answered 0 [OK]"}},
        LoopCase{"AssistantThroughTheExtensionFails", 10, true, "power", 2,
                 "AT+EXTLOOP\nAT+EXTLOOP\n",
                 {"AT+AUDIONPILOOP=1,2,2\r answered 0 [OK]", "AT+AUDIONPILOOP=0,2,2\r answered 0 [OK]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------- receiver

enum PipeKind { NO_PIPE, RECORDING_PIPE, FULL_PIPE };

struct ReceiverCase {
  const char* name;
  PipeKind pipe;
  bool extension;
  const char* key;
  int result;
  std::vector<std::string> commands;  // what the audio service read
  std::vector<const char*> logged;
};
class ReceiverItem : public ::testing::TestWithParam<ReceiverCase> {};

TEST_P(ReceiverItem, PlaysUntilTheVerdict) {
  const ReceiverCase& c = GetParam();
  Bench b(qbtest::config_with({12}), 10);
  lte_modem(b);
  if (c.extension) b.dev.write(kExtLibrary, qbtest::host_file(AUDIO_EXT_LIB), 0755);
  std::unique_ptr<sim::audio::PipeRecorder> pipe;
  if (c.pipe != NO_PIPE) {
    pipe.reset(new sim::audio::PipeRecorder(
        b.dev.root(), c.pipe == FULL_PIPE ? sim::audio::PipeRecorder::kStalled
                                          : sim::audio::PipeRecorder::kRecord));
    ASSERT_EQ(pipe->error(), "");
  }
  b.start();
  auto steps = open_item(b);
  steps.push_back({kPromptWaits, ""});
  ASSERT_TRUE(b.operate(steps));
  // The pipe is a byte stream: the stop command written before the start
  // command was read would arrive glued to it. Key only once it was read.
  if (c.pipe == RECORDING_PIPE && !c.commands.empty()) {
    ASSERT_TRUE(pipe->wait_for(1, qbtest::kStepMs)) << b.log_tail();
  }
  steps = {{"", c.key}};
  steps.insert(steps.end(), kLeaveBoard.begin(), kLeaveBoard.end());
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 12), c.result) << b.log_tail();
  if (c.pipe == RECORDING_PIPE) {
    pipe->wait_for(c.commands.size(), qbtest::kStepMs);
    EXPECT_EQ(pipe->commands(), c.commands);
  }
  expect_logged(b, c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReceiverItem,
    ::testing::Values(
        ReceiverCase{"PipePlaysAndStops", RECORDING_PIPE, false, "volumedown", 1,
                     {"out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2;"
                      "filepath=/system/media/engtest_sample.pcm;",
                      "out_devices_test=0"},
                     {"Audio is Playing on the Receiver..."}},
        // Two extension commands and no pipe writes.
        ReceiverCase{"ExtensionPlaysWithoutThePipe", RECORDING_PIPE, true, "volumedown", 1, {},
                     {"AT+AUDIOPLAY=1,1,44100,2,\"/system/media/engtest_sample.pcm\"\r answered 0 [OK]",
                      "AT+AUDIOPLAY=0\r answered 0 [OK]"}},
        // A service that never reads: each command is tried for a bounded
        // time and dropped, and the item still ends on the operator's key.
        ReceiverCase{"FullPipeGivesUp", FULL_PIPE, false, "power", 2, {},
                     {"pipe_write_warning ret is -1",
                      "pipe still full after 100 tries, command dropped"}},
        ReceiverCase{"NoPipeDropsTheCommands", NO_PIPE, false, "power", 2, {}, {"open pipe fail"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------- headset

// One scenario action after waiting for a log text ("" : at once):
//   "state:N"   the headset state node now reads N
//   "hs:V"      the headset key device reports key 226 with value V
//   "jack:H,M"  the jack reports headphone H and microphone M
//   "KEY"       the operator presses a keypad key ("volumedown", "226")
//   ""          only the wait
// A wait text starting with "^" is looked for from the item's start, for a
// line whose order against the worker's lines is not fixed (the prompt's).
struct Act {
  const char* wait;
  const char* what;
};

struct HeadsetCase {
  const char* name;
  int node;           // initial state of the state node; -1: no node (event variant)
  const char* extra;  // configuration lines after the key line
  std::vector<Act> acts;
  int result;
  const char* modem;  // loop commands
};
class HeadsetItem : public ::testing::TestWithParam<HeadsetCase> {};

void run_acts(Bench& b, const std::string& key_node, const std::string& jack_node,
              const std::vector<Act>& acts) {
  const size_t item_start = b.op.cursor();
  for (const Act& a : acts) {
    std::string what = a.what;
    std::string err;
    const char* wait = a.wait;
    if (*wait == '^') {
      b.op.set_cursor(item_start);
      wait++;
    }
    if (what.rfind("state:", 0) == 0) {
      err = b.op.step({wait, ""}, qbtest::kStepMs);
      if (err.empty()) err = sim::audio::set_headset_state(b.dev.root(), std::stoi(what.substr(6)));
    } else if (what.rfind("hs:", 0) == 0) {
      err = b.op.step({wait, ""}, qbtest::kStepMs);
      if (err.empty())
        err = sim::input::key(b.dev.root(), sim::audio::kHeadsetKey, std::stoi(what.substr(3)), key_node);
    } else if (what.rfind("jack:", 0) == 0) {
      err = b.op.step({wait, ""}, qbtest::kStepMs);
      if (err.empty()) err = sim::audio::jack(b.dev.root(), jack_node, what[5] == '1', what[7] == '1');
    } else {
      err = b.op.step({wait, what}, qbtest::kStepMs);
    }
    ASSERT_EQ(err, "") << a.wait << " => " << a.what << "\n" << b.log_tail();
  }
}

const char kEventConfig[] = "sensor\tHdk\theadset-keyboard\nsensor\tHde\twdmkphone-Jack\n";
const char kIn1[] = "mmitest headset in, state 1";
const char kIn2[] = "mmitest headset in, state 2";
const char kOut[] = "mmitest headset out";
const char kPromptAnyTime[] = "^ui_handle_button: mmitest waite key";
const char kReinsert[] = "mmitest Please Reinsert the Headset!";
const char kPassRefused[] = "ui_handle_button: mmitest key=114";
const char kVerdictPass[] = "mmitest keyVD solved";

TEST_P(HeadsetItem, JudgesTheJackAndTheKey) {
  const HeadsetCase& c = GetParam();
  Bench b(qbtest::config_with({13}, std::string("key\tPower\t116\n") + c.extra), 10);
  lte_modem(b);
  std::string key_node, jack_node;
  ASSERT_EQ(sim::audio::add_headset_devices(b.dev.root(), &key_node, &jack_node), "");
  if (c.node >= 0) {
    ASSERT_EQ(sim::audio::set_headset_state(b.dev.root(), c.node), "");
  } else {
    b.dev.remove(sim::audio::kHeadsetState);  // the tree has one by default
  }
  b.start();
  ASSERT_TRUE(b.operate(open_item(b)));
  run_acts(b, key_node, jack_node, c.acts);
  ASSERT_TRUE(b.operate(kLeaveBoard));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 13), c.result) << b.log_tail();
  EXPECT_EQ(loop_commands(b.dev.root()), c.modem);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, HeadsetItem,
    ::testing::Values(
        // Pressed, released, pressed: three changes push PASS.
        HeadsetCase{"NodeWithMicThreeKeyChangesPass", 1, "",
                    {{kIn1, "hs:1"}, {"", "hs:0"}, {"", "hs:1"}, {kVerdictPass, ""}}, 1,
                    "AT+SPVLOOP=1,2,8,2,3,0\nAT+SPVLOOP=4,,,,,,4,4\nAT+SPVLOOP=0,2,8,2,3,0\n"},
        // A repeated value is no change: two changes leave it to the operator.
        HeadsetCase{"NodeWithoutMicRepeatedPressIsNoChange", 2, "",
                    {{kIn2, ""},
                     {kPromptAnyTime, "hs:1"},
                     {"Key State on Headset:Pressed!", "hs:1"},
                     {"", "hs:0"},
                     {"Key State on Headset:Release!", "power"}},
                    2, "AT+SPVLOOP=1,4,8,2,3,0\nAT+SPVLOOP=4,,,,,,4,1\nAT+SPVLOOP=0,4,8,2,3,0\n"},
        // Headset out: only FAIL; the pass key is refused.
        HeadsetCase{"NodeOutRefusesPass", 0, "",
                    {{kOut, ""}, {kPromptAnyTime, "volumedown"}, {kPassRefused, "power"}}, 2,
                    "AT+SPVLOOP=0,0,0,0,0,0\nAT+SPVLOOP=0,2,8,2,3,0\n"},
        // Removed while the item waits, then inserted again: the pass key
        // is refused meanwhile, and the key check starts over.
        HeadsetCase{"NodeRemovedAndReinserted", 1, "",
                    {{kIn1, "hs:1"},
                     {"Key State on Headset:Pressed!", "state:0"},
                     {kOut, ""},
                     {kPromptAnyTime, "volumedown"},
                     {kPassRefused, "state:1"},
                     {kIn1, "hs:1"},
                     {"", "hs:0"},
                     {"", "hs:1"},
                     {kVerdictPass, ""}},
                    1,
                    "AT+SPVLOOP=1,2,8,2,3,0\nAT+SPVLOOP=4,,,,,,4,4\nAT+SPVLOOP=0,0,0,0,0,0\n"
                    "AT+SPVLOOP=1,2,8,2,3,0\nAT+SPVLOOP=4,,,,,,4,4\nAT+SPVLOOP=0,2,8,2,3,0\n"},
        HeadsetCase{"EventsWithMicThreeKeyChangesPass", -1, kEventConfig,
                    {{kReinsert, "jack:1,1"},
                     {"mmitest headset in, microphone 1", "hs:1"},
                     {"", "hs:0"},
                     {"", "hs:1"},
                     {kVerdictPass, ""}},
                    1,
                    "AT+SPVLOOP=0,0,0,0,0,0\nAT+SPVLOOP=1,1,8,2,3,0\nAT+SPVLOOP=4,,,,,,4,4\n"
                    "AT+SPVLOOP=0,1,8,2,3,0\n"},
        HeadsetCase{"EventsJackOutRefusesPass", -1, kEventConfig,
                    {{kReinsert, "jack:0,0"},
                     {kOut, ""},
                     {kPromptAnyTime, "volumedown"},
                     {kPassRefused, "power"}},
                    2, "AT+SPVLOOP=0,0,0,0,0,0\nAT+SPVLOOP=0,1,8,2,3,0\n"},
        // A configured jack device that is not there fails the item by
        // itself, and nothing reaches the modem.
        HeadsetCase{"EventsJackDeviceMissingFails", -1,
                    "sensor\tHdk\theadset-keyboard\nsensor\tHde\tno-such-jack\n",
                    {{"mmitest input device no-such-jack not found", ""}, {"mmitest keyP solved", ""}},
                    2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Descriptors open in the program (under an emulator: in the emulator).
int open_descriptors(pid_t pid) {
  int n = 0;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

// The event variant opens the key and the jack device on every run and
// closes both: two runs leave as many descriptors open as none.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#endif

TEST(HeadsetEvents, EachRunClosesBothDevices) {
#ifdef UNDER_THREAD_SANITIZER
  GTEST_SKIP() << "the race reporter opens descriptors of its own in the program";
#endif
  Bench b(qbtest::config_with({13}, std::string("key\tPower\t116\n") + kEventConfig), 10);
  lte_modem(b);
  std::string key_node, jack_node;
  ASSERT_EQ(sim::audio::add_headset_devices(b.dev.root(), &key_node, &jack_node), "");
  b.dev.remove(sim::audio::kHeadsetState);
  b.start();
  auto steps = open_item(b);
  steps.back().action = "";  // stay in the board menu
  ASSERT_TRUE(b.operate(steps));
  const int before = open_descriptors(b.prog->pid());
  ASSERT_GT(before, 0);
  for (int run = 0; run < 2; run++) {
    ASSERT_TRUE(b.operate({{"", "volumeup"}}));
    run_acts(b, key_node, jack_node,
             {{kReinsert, "jack:1,0"},
              {"mmitest headset in, microphone 0", "hs:1"},
              {"", "hs:0"},
              {"", "hs:1"},
              {"mmitest headset devices closed", ""},
              {kBoardMenuWaits, ""}});
  }
  EXPECT_EQ(open_descriptors(b.prog->pid()), before);
  ASSERT_TRUE(b.operate(kLeaveBoard));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 13), 1);
}

// The extension variant: the library reports no headset twice, then one
// with a microphone; two presses of the headset key push PASS.
TEST(HeadsetExtension, AsksTheTypeAndCountsTwoPresses) {
  Bench b(qbtest::config_with({13}), 10);
  lte_modem(b);
  b.dev.write(kExtLibrary, qbtest::host_file(AUDIO_EXT_LIB), 0755);
  b.start();
  auto steps = open_item(b);
  steps.insert(steps.end(), {{"mmitest waiting for headset key presses", "226"},
                             {"mmitest Key pressed times:1", "226"},
                             {"mmitest Key pressed times:2", ""},
                             {kVerdictPass, ""}});
  steps.insert(steps.end(), kLeaveBoard.begin(), kLeaveBoard.end());
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 13), 1) << b.log_tail();
  expect_logged(b, {"AT+AUDIONPILOOP=1,4,4\r answered 0 [OK]", "AT+AUDIONPILOOP=0,4,4\r answered 0 [OK]"});
  // Announced before the loop command: the library reached the modem.
  EXPECT_EQ(loop_commands(b.dev.root()), "AT+EXTLOOP\nAT+EXTLOOP\n");
}

}  // namespace
