// The AT channel against the simulated modem, in-process: exchanges, the
// start-up sequence's transcript, the SIM pretest and the daemon senders.
// The device's clock runs fast, so time limits pass in a fraction of their
// length.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/services/modem.h"
#include "sim/harness.h"
#include "sim/modem/modem.h"

namespace {

// One scale for every device of this process: the simulated modem, loaded
// once, keeps the clock it read first.
constexpr int kScale = 10;
// Host milliseconds for anything that must end on its own.
constexpr int kLimitMs = 20000;

// Points the process at a fresh simulated modem for each test. The tests script its answers, call
// the AT functions directly and compare the commands the modem recorded.
class Modem : public ::testing::Test {
 protected:
  void SetUp() override {
    dev.reset(new sim::Device(kScale));
    setenv("DEVICE_ROOT", dev->root().c_str(), 1);
    platform_clock_reload();
    platform_log_install();
    // The results live in globals such as modem_ready and modem_imei, which outlast a fixture, so
    // each test must start by resetting them.
    modem_state_reset();
  }
  void TearDown() override { unsetenv("DEVICE_ROOT"); }

  void script(const std::string& s) { sim::modem::set_at_script(dev->root(), s); }
  // The commands the modem received, one "NODE > COMMAND" a line.
  std::string commands() const {
    std::istringstream in(sim::modem::at_transcript(dev->root()));
    std::string line, out;
    // The transcript holds both directions, commands as " > " and answers as " < ", and this keeps
    // the first kind. The order of sending is preserved, which the start-up tests rely on.
    while (std::getline(in, line))
      if (line.find(" > ") != std::string::npos) out += line + "\n";
    return out;
  }
  // Runs the start-up sequence on its own thread; false when it did not end
  // within the limit.
  bool run_startup() {
    // The promise is shared because the thread may outlive this call: after a timeout, a promise
    // on this stack would be gone when the thread came to set it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    // Detached, since a join would block the test for as long as the sequence hangs. On a timeout
    // the thread is left running and the caller's ASSERT ends the test.
    std::thread([done] {
      modem_init_func(nullptr);
      done->set_value();
    }).detach();
    return f.wait_for(std::chrono::milliseconds(kLimitMs)) == std::future_status::ready;
  }

  std::unique_ptr<sim::Device> dev;
};

struct ExchangeCase {
  const char* name;
  const char* answer;  // the script's answer to "AT+TEST"
  unsigned size;       // response buffer size given
  // Seconds of device time; 0 takes the default limit.
  int limit_s;
  int expected;
  // Compared only when the call succeeds, so it is left empty in the failing cases.
  const char* stored;
};
class Exchange : public Modem, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchange, StoresAnswerLinesUntilTheFinalResult) {
  const ExchangeCase& c = GetParam();
  script(std::string("AT+TEST => ") + c.answer + "\n");
  char buf[64];
  memset(buf, '#', sizeof buf);
  int n = sendATCmd(0, "AT+TEST", buf, c.size, c.limit_s);
  EXPECT_EQ(n, c.expected);
  if (n >= 0) {
    // The string is built from the returned count because the answer may fill the buffer to its
    // last byte, leaving no room for a terminator.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.stored);
  }
  // One command, even when the exchange fails or times out: sendATCmd does not send it again.
  EXPECT_EQ(commands(), "/dev/stty_w1 > AT+TEST\n");
}

// In a script, "|" separates the lines of an answer, so "||" holds an empty line, which adds
// nothing to the result. Lines are stored back to back: "+CGSN: 86" is 9 characters and "0012" 4,
// giving 13. A final result must be a line of its own, though blanks around it are accepted, as in
// " OK ". The same 3000 ms delay passes under the default limit and fails with a limit of 2.
INSTANTIATE_TEST_SUITE_P(
    Answers, Exchange,
    ::testing::Values(
        ExchangeCase{"VersionThenEmptyLine", "+CGMR: V1||OK", 64, 0, 9, "+CGMR: V1"},
        ExchangeCase{"LinesJoinedWithoutSeparator", "+CGSN: 86|0012|OK", 64, 0, 13, "+CGSN: 860012"},
        ExchangeCase{"FillsTheBufferExactly", "+CGMR: V1|OK", 9, 0, 9, "+CGMR: V1"},
        ExchangeCase{"OneByteOverTheBuffer", "+CGMR: V10|OK", 9, 0, -1, ""},
        ExchangeCase{"NoBufferStoresNothing", "+CGMR: V1|OK", 0, 0, 0, ""},
        ExchangeCase{"CmeError", "+CGMR: V1|+CME ERROR: 10", 64, 0, -1, ""},
        ExchangeCase{"CmsError", "+CMS ERROR: 500", 64, 0, -1, ""},
        ExchangeCase{"PlainError", "ERROR", 64, 0, -1, ""},
        ExchangeCase{"OkInsideALineIsData", "+CGMR: BOOKED|OK", 64, 0, 13, "+CGMR: BOOKED"},
        ExchangeCase{"ErrorInsideALineIsData", "+SPERRORS: 0| OK ", 64, 0, 12, "+SPERRORS: 0"},
        // 3 s of device time within the default limit of 5 s.
        ExchangeCase{"SlowAnswerWithinTheLimit", "<delay 3000>|+CGMR: V2|OK", 64, 0, 9, "+CGMR: V2"},
        ExchangeCase{"SlowAnswerPastALimit", "<delay 3000>|+CGMR: V2|OK", 64, 2, -1, ""},
        ExchangeCase{"StopsBeforeOk", "+CGMR: V1|<stop>", 64, 0, -1, ""},
        ExchangeCase{"StopsMidLine", "+CGMR: V1|<part +CG>|<stop>", 64, 0, -1, ""},
        ExchangeCase{"SilentAfterTheCommand", "<stop>", 64, 1, -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The delay before B leaves the stack 1 exchange waiting, so a stray line kept from stack 0 would
// be taken first and make the count differ from 1.
TEST_F(Modem, LeftoverTextOfOneChannelNeverAnswersAnother) {
  // The next exchange, on stack 1, must read only its own answer.
  // Stack 0's answer comes in one write, a stray line after its OK.
  script("/dev/stty_w1 AT+A => <part A\\r\\nOK\\r\\nSTRAY\\r\\n>\n/dev/stty_w4 AT+B => <delay 500>|B|OK\n");
  char buf[64];
  EXPECT_EQ(sendATCmd(0, "AT+A", buf, sizeof buf, 0), 1);
  EXPECT_EQ(std::string(buf, 1), "A");
  int n = sendATCmd(1, "AT+B", buf, sizeof buf, 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(std::string(buf, 1), "B");
}

// The refused calls, with indexes 4 and -1 and a null command, must return before reaching the
// modem: the transcript holds just the three accepted sends. A null buffer is accepted when its
// size is 0.
TEST_F(Modem, ChannelIndexesAndSets) {
  char buf[8];
  EXPECT_EQ(sendATCmd(4, "AT", buf, sizeof buf, 0), -1);
  EXPECT_EQ(telSendAt(-1, "AT", buf, sizeof buf, 0), -1);
  EXPECT_EQ(sendATCmd(0, nullptr, buf, sizeof buf, 0), -1);
  EXPECT_EQ(telSendAt(3, "AT", nullptr, 0, 0), 0);
  // Switches the same two functions from the stty_w nodes to the stty_lte nodes.
  modem_is_w = 0;
  EXPECT_EQ(sendATCmd(2, "AT", nullptr, 0, 0), 0);
  EXPECT_EQ(telSendAt(1, "AT", nullptr, 0, 0), 0);
  EXPECT_EQ(commands(), "/dev/stty_w11 > AT\n/dev/stty_lte7 > AT\n/dev/stty_lte5 > AT\n");
}

// Lines that name a node answer for the second stack, so its 862222 can be told from the first
// stack's 861111. Commands without a line here, such as AT and AT+SFUN=2, do not stop the
// sequence.
const char kFullScript[] =
    "AT+CGMR => +CGMR: V1.2|OK\n"
    "AT+SGMR=1,0,3,0 => +SGMR: GSM cali|OK\n"
    "AT+SGMR=1,0,3,1 => +SGMR: WCDMA cali|OK\n"
    "AT+SGMR=1,0,3,3 => +SGMR: LTE cali|OK\n"
    "/dev/stty_w4 AT+CGSN => 862222|OK\n"
    "/dev/stty_lte4 AT+CGSN => 862222|OK\n"
    "AT+CGSN => 861111|OK\n"
    "AT+SPCAPABILITY=51,0 => +SPCAPABILITY: 51,0,3|OK\n";

struct StartCase {
  const char* name;
  const char* lte;  // persist.modem.l.enable
  // Number of stacks, written to the count property of whichever set `lte` selects.
  const char* count;
  const char* transcript;
  const char* third_cali;
  const char* second_imei;
  // The last number of the AT+SPCAPABILITY answer, 3 for "51,0,3". The W set never sends that
  // command, so -1 is expected there.
  int conf;
};
class StartUp : public Modem, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUp, SequenceForEachSetAndStackCount) {
  const StartCase& c = GetParam();
  dev->set_property("persist.modem.l.enable", c.lte);
  dev->set_property(strcmp(c.lte, "1") == 0 ? "ro.modem.l.count" : "ro.modem.w.count", c.count);
  script(kFullScript);
  ASSERT_TRUE(run_startup());
  EXPECT_EQ(commands(), c.transcript);
  EXPECT_EQ(modem_ready, 1);
  EXPECT_STREQ(test_modem_get_ver(), "+CGMR: V1.2");
  // Start-up appends the marker "BIT" directly to the stored answer.
  EXPECT_STREQ(modem_cali_texts[0], "+SGMR: GSM caliBIT");
  EXPECT_STREQ(modem_cali_texts[1], "+SGMR: WCDMA caliBIT");
  EXPECT_STREQ(modem_cali_texts[2], c.third_cali);
  EXPECT_STREQ(modem_imei[0], "861111");
  EXPECT_STREQ(modem_imei[1], c.second_imei);
  EXPECT_EQ(test_modem_getlteconf(), c.conf);
  // Taking the lock from the test's thread without blocking proves that start-up released it; a
  // blocking lock would hang here instead of failing.
  EXPECT_EQ(pthread_mutex_trylock(&modem_lock), 0);
  pthread_mutex_unlock(&modem_lock);
}

// A second stack adds AT+SMMSWAP=0 after the first AT and a second AT+CGSN on its own node. The W
// set ends with AT+SFUN=2 on each stack; the LTE set reads a third calibration text and ends with
// AT+SPCAPABILITY on the first stack alone.
INSTANTIATE_TEST_SUITE_P(
    Sets, StartUp,
    ::testing::Values(
        StartCase{"WOneStack", "0", "1",
                  "/dev/stty_w1 > AT\n/dev/stty_w1 > AT+CGMR\n/dev/stty_w1 > AT+SGMR=1,0,3,0\n"
                  "/dev/stty_w1 > AT+SGMR=1,0,3,1\n/dev/stty_w1 > AT+CGSN\n/dev/stty_w1 > AT+SFUN=2\n",
                  "", "", -1},
        StartCase{"WTwoStacks", "0", "2",
                  "/dev/stty_w1 > AT\n/dev/stty_w1 > AT+SMMSWAP=0\n/dev/stty_w1 > AT+CGMR\n"
                  "/dev/stty_w1 > AT+SGMR=1,0,3,0\n/dev/stty_w1 > AT+SGMR=1,0,3,1\n"
                  "/dev/stty_w1 > AT+CGSN\n/dev/stty_w4 > AT+CGSN\n/dev/stty_w1 > AT+SFUN=2\n"
                  "/dev/stty_w4 > AT+SFUN=2\n",
                  "", "862222", -1},
        StartCase{"LteOneStack", "1", "1",
                  "/dev/stty_lte1 > AT\n/dev/stty_lte1 > AT+CGMR\n/dev/stty_lte1 > AT+SGMR=1,0,3,0\n"
                  "/dev/stty_lte1 > AT+SGMR=1,0,3,1\n/dev/stty_lte1 > AT+SGMR=1,0,3,3\n"
                  "/dev/stty_lte1 > AT+CGSN\n/dev/stty_lte1 > AT+SPCAPABILITY=51,0\n",
                  "+SGMR: LTE caliBIT", "", 3},
        StartCase{"LteTwoStacks", "1", "2",
                  "/dev/stty_lte1 > AT\n/dev/stty_lte1 > AT+SMMSWAP=0\n/dev/stty_lte1 > AT+CGMR\n"
                  "/dev/stty_lte1 > AT+SGMR=1,0,3,0\n/dev/stty_lte1 > AT+SGMR=1,0,3,1\n"
                  "/dev/stty_lte1 > AT+SGMR=1,0,3,3\n/dev/stty_lte1 > AT+CGSN\n"
                  "/dev/stty_lte4 > AT+CGSN\n/dev/stty_lte1 > AT+SPCAPABILITY=51,0\n",
                  "+SGMR: LTE caliBIT", "862222", 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
  const char* name;
  // An empty string leaves the count property unset.
  const char* count;
  const char* script;
  const char* transcript;
};
class StartUpStops : public Modem, public ::testing::WithParamInterface<StopCase> {};

// Start-up must return even when it fails, with the lock released and modem_ready still 0, or
// later users of the channel would block.
TEST_P(StartUpStops, EndsNotReadyWithTheLockFree) {
  const StopCase& c = GetParam();
  dev->set_property("persist.modem.l.enable", "0");
  if (*c.count) dev->set_property("ro.modem.w.count", c.count);
  script(c.script);
  ASSERT_TRUE(run_startup());
  // The transcript ends at the command that failed, so nothing more is sent after an error or a
  // timeout.
  EXPECT_EQ(commands(), c.transcript);
  EXPECT_EQ(modem_ready, 0);
  EXPECT_STREQ(modem_imei[0], "");
  EXPECT_EQ(pthread_mutex_trylock(&modem_lock), 0);
  pthread_mutex_unlock(&modem_lock);
}

// A missing count and a count of 3 are both refused before the first AT. CalibrationError fails on
// the second calibration read, so AT+CGSN is never reached and the IMEI stays empty.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartUpStops,
    ::testing::Values(
        StopCase{"NoCount", "", "", ""},
        StopCase{"CountThree", "3", "", ""},
        StopCase{"VersionStopsHalfWay", "1", "AT+CGMR => +CGMR: V1|<stop>\n",
                 "/dev/stty_w1 > AT\n/dev/stty_w1 > AT+CGMR\n"},
        StopCase{"CalibrationError", "1", "AT+SGMR=1,0,3,1 => +CME ERROR: 3\n",
                 "/dev/stty_w1 > AT\n/dev/stty_w1 > AT+CGMR\n/dev/stty_w1 > AT+SGMR=1,0,3,0\n"
                 "/dev/stty_w1 > AT+SGMR=1,0,3,1\n"},
        StopCase{"SilentModem", "1", "AT => <stop>\n", "/dev/stty_w1 > AT\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Modem, CalibrationTextLeavesRoomForItsMarker) {
  // An answer that fills the text but the marker and its terminator fits;
  // one character more is refused rather than cut.
  dev->set_property("persist.modem.l.enable", "0");
  dev->set_property("ro.modem.w.count", "1");
  // One byte is kept for the terminator and three for "BIT". The second answer is one character
  // longer, so its text stays empty and the sequence ends not ready.
  std::string fits(MODEM_TEXT_SIZE - 1 - 3, 'c');
  script("AT+SGMR=1,0,3,0 => " + fits + "|OK\nAT+SGMR=1,0,3,1 => " + fits + "c|OK\n");
  ASSERT_TRUE(run_startup());
  EXPECT_EQ(std::string(modem_cali_texts[0]), fits + "BIT");
  EXPECT_STREQ(modem_cali_texts[1], "");
  EXPECT_EQ(modem_ready, 0);
}

struct SimCase {
  const char* name;
  const char* count;  // "" : no modem configured
  const char* script;
  // 1 when the pretest passes, 2 when it fails.
  int result;
  // How many stacks reported state 0, counted even when the pretest fails.
  int good;
};
class SimPretest : public Modem, public ::testing::WithParamInterface<SimCase> {};

TEST_P(SimPretest, EveryStackMustReportStateZero) {
  const SimCase& c = GetParam();
  dev->set_property("persist.modem.l.enable", "0");
  if (*c.count) dev->set_property("ro.modem.w.count", c.count);
  script(c.script);
  // Runs after the properties are set, so that the pretest works with this case's stack count.
  initModemType();
  EXPECT_EQ(test_sim_pretest(), c.result);
  EXPECT_EQ(s_sim_state, c.good);
  // Without a modem the pretest passes with no card counted, so the log line is what tells this
  // case from a real pass.
  if (!*c.count) {
    EXPECT_TRUE(dev->wait_for_log("no modem configured: no SIM checked", kLimitMs));
  }
}

// SecondStackBad shows that one good card is not enough: the count is 1 and the result still 2. An
// answer with the right digit but another keyword, "+CARD: 0", fails as well.
INSTANTIATE_TEST_SUITE_P(
    States, SimPretest,
    ::testing::Values(SimCase{"GoodCard", "1", "AT+EUICC? => +EUICC: 0|OK\n", 1, 1},
                      SimCase{"StateOne", "1", "AT+EUICC? => +EUICC: 1|OK\n", 2, 0},
                      SimCase{"NoKeyword", "1", "AT+EUICC? => +CARD: 0|OK\n", 2, 0},
                      SimCase{"CommandFails", "1", "AT+EUICC? => ERROR\n", 2, 0},
                      SimCase{"SecondStackBad", "2",
                              "/dev/stty_w4 AT+EUICC? => +EUICC: 1|OK\nAT+EUICC? => +EUICC: 0|OK\n", 2, 1},
                      SimCase{"BothGood", "2", "AT+EUICC? => +EUICC: 0|OK\n", 1, 2},
                      SimCase{"NoModem", "", "", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Modem, DaemonSendersWriteTheTextWithItsZeroByte) {
  if (!dev->has_own_network()) GTEST_SKIP() << "no private network namespace (needs root)";
  sim::modem::DaemonRecorder tolvad(dev->root(), "tolvad");
  ASSERT_TRUE(tolvad.serving()) << tolvad.error();
  // Neither sender is expected to return -2, so a result that was never assigned fails its check.
  int flushed = -2, unreachable = -2;
  {
    // The inner scope ends this daemon while tolvad keeps recording, which sets up the unreachable
    // case below.
    sim::modem::DaemonRecorder vetchcore(dev->root(), "vetchcore");
    ASSERT_TRUE(vetchcore.serving()) << vetchcore.error();
    // The sender runs on a thread of its own because entering the device's network affects the
    // calling thread, and the test's thread should stay outside. The join makes the captured
    // references valid and the result ready to read.
    std::thread([&] {
      dev->enter_network();
      flushed = flush_wcn_log();
    }).join();
    ASSERT_TRUE(vetchcore.wait_for(1, kLimitMs));
    // The lengths include the zero byte: the text has 17 characters and the message 18. Without an
    // explicit length, std::string would stop before that byte and the comparison would miss it.
    EXPECT_EQ(vetchcore.messages(), (std::vector<std::string>{std::string("SAVE_LAST_LOG WCN", 18)}));
  }
  EXPECT_EQ(flushed, 0);
  // Delivery is not tied to the sender's return, so the test waits for both messages before
  // comparing them. Their order matters: power-on comes before the flush.
  ASSERT_TRUE(tolvad.wait_for(2, kLimitMs));
  EXPECT_EQ(tolvad.messages(), (std::vector<std::string>{std::string("wcn poweron", 12),
                                                          std::string("wcn at+flushwcnlog", 19)}));
  // With the daemon gone every try fails.
  std::thread([&] {
    dev->enter_network();
    unreachable = vetchcore_send("SAVE_LAST_LOG WCN");
  }).join();
  EXPECT_EQ(unreachable, -1);
}

// devsim runs as a separate process and shares just the device root with this one, so the script
// and the transcript must pass through the device's files.
TEST_F(Modem, DevsimSetsTheScriptAndShowsTheTranscript) {
  const std::string script = dev->host_path("/data/devsim-script.txt");
  dev->write("/data/devsim-script.txt", "AT+CGMR => +CGMR: FROM DEVSIM|OK\n");
  std::string out;
  ASSERT_EQ(sim::run_shell(std::string(DEVSIM_PATH) + " modem " + dev->root() + " --script " + script, &out), 0)
      << out;
  EXPECT_EQ(out, "");
  char buf[64];
  // "+CGMR: " is 7 characters and "FROM DEVSIM" 11, giving 18; this exact count shows that the
  // script set from outside was used.
  ASSERT_EQ(sendATCmd(0, "AT+CGMR", buf, sizeof buf, 0), 18);
  ASSERT_EQ(sim::run_shell(std::string(DEVSIM_PATH) + " modem " + dev->root(), &out), 0) << out;
  EXPECT_EQ(out, "/dev/stty_w1 > AT+CGMR\n/dev/stty_w1 < +CGMR: FROM DEVSIM\n/dev/stty_w1 < OK\n");
  ASSERT_EQ(sim::run_shell(std::string(DEVSIM_PATH) + " modem " + dev->root() + " --clear", &out), 0);
  EXPECT_EQ(out, "");
}

}  // namespace
