// The SIM and telephony items on the simulated modem, through the board's
// single-item menu: what the modem heard and the recorded result byte.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/modem/modem.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

const char kBoardMenuWaits[] = "show_pcba_test_menu: mmitest waite key";

// The commands one node received, one a line.
std::string commands_on(const std::string& root, const std::string& node) {
  std::istringstream in(sim::modem::at_transcript(root));
  std::string line, out;
  const std::string head = node + " > ";
  while (std::getline(in, line))
    if (line.rfind(head, 0) == 0) out += line.substr(head.size()) + "\n";
  return out;
}

const char kStartUpScript[] =
    "AT+CGMR => +CGMR: V1|OK\n"
    "AT+SPCAPABILITY=51,0 => +SPCAPABILITY: 51,0,1|OK\n";

struct SimCase {
  const char* name;
  const char* lte;  // persist.modem.l.enable
  const char* count;
  const char* script;
  const char* startup_ends;  // the start-up thread's last line
  int result;                // result byte of id 15 afterwards
  const char* second_stack;  // commands stack 1's normal channel heard
};
class SimItem : public ::testing::TestWithParam<SimCase> {};

TEST_P(SimItem, WorkerJudgesEveryStack) {
  const SimCase& c = GetParam();
  Bench b(qbtest::config_with({15}), 10);
  b.dev.set_property("persist.modem.l.enable", c.lte);
  b.dev.set_property(std::string(c.lte) == "1" ? "ro.modem.l.count" : "ro.modem.w.count", c.count);
  sim::modem::set_at_script(b.dev.root(), std::string(c.script) + kStartUpScript);
  b.start();
  std::vector<sim::OperatorStep> steps = {{c.startup_ends, ""}};
  auto rows = b.choose_root_row(2);  // "> Board Single Test Item"
  steps.insert(steps.end(), rows.begin(), rows.end());
  steps.insert(steps.end(), {{kBoardMenuWaits, "volumeup"},  // "> Test SIM Card"
                             {kBoardMenuWaits, "power"},
                             {"write_bin: /productinfo/PCBAtest.txt", ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 15), c.result) << b.log_tail();
  const std::string w = std::string(c.lte) == "1" ? "/dev/stty_lte4" : "/dev/stty_w4";
  EXPECT_EQ(commands_on(b.dev.root(), w), c.second_stack);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, SimItem,
    ::testing::Values(
        SimCase{"BothGood", "0", "2", "AT+EUICC? => +EUICC: 0|OK\n", "modem start-up done", 1,
                "AT+CGSN\nAT+SFUN=2\nAT+EUICC?\n"},
        SimCase{"SecondStackBad", "0", "2",
                "/dev/stty_w4 AT+EUICC? => +EUICC: 1|OK\nAT+EUICC? => +EUICC: 0|OK\n",
                "modem start-up done", 2, "AT+CGSN\nAT+SFUN=2\nAT+EUICC?\n"},
        SimCase{"LteReady", "1", "1", "AT+EUICC? => +EUICC: 0|OK\n", "modem start-up done", 1, ""},
        // The LTE set waits for the start-up sequence, which failed here:
        // nothing is asked and nothing recorded.
        SimCase{"LteNotReady", "1", "1", "AT+CGMR => ERROR\n", "modem start-up stopped", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TelCase {
  const char* name;
  const char* testmode;  // persist.radio.ssda.testmode
  const char* script;
  const char* verdict_key;  // "" : the item ends without a prompt
  int result;
  const char* commands;  // what the telephony channel of stack 0 heard
};
class TelItem : public ::testing::TestWithParam<TelCase> {};

TEST_P(TelItem, StartsTheStackWaitsForTheNetworkAndCalls) {
  const TelCase& c = GetParam();
  // The item pauses 3 s and polls every 2 s for up to 101 s of device time.
  // Each AT answer has 5 device s: 500 host ms at scale 10 (at 20 the
  // simulated modem missed its 250 ms under emulation on a loaded machine).
  Bench b(qbtest::config_with({26}), 10);
  b.dev.set_property("persist.modem.l.enable", "1");
  b.dev.set_property("ro.modem.l.count", "1");
  b.dev.set_property("persist.radio.ssda.testmode", c.testmode);
  sim::modem::set_at_script(b.dev.root(), std::string(c.script) + kStartUpScript);
  b.start();
  std::vector<sim::OperatorStep> steps = {{"modem start-up done", ""}};
  auto rows = b.choose_root_row(2);
  steps.insert(steps.end(), rows.begin(), rows.end());
  steps.push_back({kBoardMenuWaits, "volumeup"});  // "> Test Tel"
  if (*c.verdict_key) steps.push_back({kPromptWaits, c.verdict_key});
  steps.insert(steps.end(), {{kBoardMenuWaits, "power"},
                             {"write_bin: /productinfo/PCBAtest.txt", ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(commands_on(b.dev.root(), "/dev/stty_lte2"), c.commands);
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 26), c.result) << b.log_tail();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TelItem,
    ::testing::Values(
        // Mode 0 keeps polling even with state 1; mode 2 with state 5 dials.
        TelCase{"RegistersOnThirdPollAndPasses", "0",
                "AT+CREG? => +CREG: 0,1|OK ;; +CREG: 2,2|OK ;; +CREG: 2,5|OK\n", "volumedown", 1,
                "AT+SFUN=2\nAT+SFUN=5\nAT+SPTESTMODEM=15,10\nAT+SFUN=4\nAT+CREG?\nAT+CREG?\nAT+CREG?\n"
                "ATD112@1,#;\nAT+SSAM=1\nATH\nAT\n"},
        TelCase{"LteOnlyOperatorFails", "3", "AT+CREG? => +CREG: 2,1|OK\n", "power", 2,
                "AT+SFUN=2\nAT+SFUN=5\nAT+SPTESTMODEM=21,254\nAT+SFUN=4\nAT+CREG?\nATD10086;\n"
                "AT+SSAM=1\nATH\nAT\n"},
        TelCase{"StackDoesNotStart", "0", "AT+SFUN=4 => +CME ERROR: 100\n", "", 2,
                "AT+SFUN=2\nAT+SFUN=5\nAT+SPTESTMODEM=15,10\nAT+SFUN=4\n"},
        // 60 s of device time for the network start lie within its 100 s.
        TelCase{"SlowStackStartWithinItsLimit", "0",
                "AT+SFUN=4 => <delay 60000>|OK\nAT+CREG? => +CREG: 2,8|OK\n", "volumedown", 1,
                "AT+SFUN=2\nAT+SFUN=5\nAT+SPTESTMODEM=15,10\nAT+SFUN=4\nAT+CREG?\nATD112@1,#;\n"
                "AT+SSAM=1\nATH\nAT\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TelItemTimeLimit, NoRegistrationWithinTheWindowFails) {
  Bench b(qbtest::config_with({26}), 20);
  b.dev.set_property("persist.modem.l.enable", "1");
  b.dev.set_property("ro.modem.l.count", "1");
  sim::modem::set_at_script(b.dev.root(), std::string("AT+CREG? => +CREG: 2,2|OK\n") + kStartUpScript);
  b.start();
  std::vector<sim::OperatorStep> steps = {{"modem start-up done", ""}};
  auto rows = b.choose_root_row(2);
  steps.insert(steps.end(), rows.begin(), rows.end());
  steps.insert(steps.end(), {{kBoardMenuWaits, "volumeup"},
                             {"test_tel_start: network registration timed out", ""},
                             {kBoardMenuWaits, "power"},
                             {"write_bin: /productinfo/PCBAtest.txt", ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 26), 2);
  // Polls 2 s apart over a 101 s window: at most 51, and never a dial.
  const std::string heard = commands_on(b.dev.root(), "/dev/stty_lte2");
  EXPECT_EQ(heard.find("ATD"), std::string::npos);
  size_t polls = 0;
  for (size_t at = heard.find("AT+CREG?"); at != std::string::npos; at = heard.find("AT+CREG?", at + 1)) polls++;
  EXPECT_GE(polls, 1u) << heard;
  EXPECT_LE(polls, 51u) << heard;
}

}  // namespace
