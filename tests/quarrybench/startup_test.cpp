// Start-up on the simulated device: the modem gate of the boot command
// line, the readback ports, the log capture and the record files.
#include <string>

#include <gtest/gtest.h>

#include "sim/modem/modem.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kStepMs;

// Logged when the root menu comes up. The tests wait for it as the sign that start-up has run
// through, so a log read afterwards can also prove that something did not happen.
const char kRootShown[] = "show_root_menu: native mmi: show root menu";

struct GateCase {
  const char* name;
  const char* cmdline;
  bool gate;
};
class ModemGate : public ::testing::TestWithParam<GateCase> {};

// The control service is listening before the program starts, so the first connection attempt can
// succeed. Gated cases then walk through a split message, a hang-up and a whole message.
TEST_P(ModemGate, WaitsForModemAliveInOneRead) {
  Bench b(qbtest::config_with({}));
  if (!b.dev.has_own_network()) GTEST_SKIP() << "no private network namespace (needs root)";
  b.dev.write("/proc/cmdline", GetParam().cmdline);
  sim::modem::ControlService svc(b.dev.root());
  ASSERT_TRUE(svc.serving()) << svc.error();
  b.start();
  // Carried through the waits so that each one searches on from the previous match. The monitoring
  // line is logged repeatedly, and an earlier copy would otherwise satisfy a later wait.
  size_t cur = 0;
  if (!GetParam().gate) {
    ASSERT_TRUE(b.dev.wait_for_log(kRootShown, kStepMs)) << b.log_tail();
    EXPECT_EQ(b.dev.log().find("try to connect socket"), std::string::npos);
    // A zero timeout only looks for a connection already pending. The root menu is up by now, so
    // none is still to come.
    EXPECT_FALSE(svc.accept(0));
    return;
  }
  ASSERT_TRUE(svc.accept(kStepMs)) << b.log_tail();
  ASSERT_TRUE(b.dev.wait_for_log("connect socket control_modem success", kStepMs, &cur));
  // "Modem Alive" split over two reads is not recognised.
  ASSERT_TRUE(b.dev.wait_for_log("Monioring modem state", kStepMs, &cur));
  ASSERT_TRUE(svc.send("Modem Al"));
  // Waiting for the 8-byte read before sending the rest keeps the two pieces from arriving in one
  // read.
  ASSERT_TRUE(b.dev.wait_for_log("read numRead=8, buf=Modem Al", kStepMs, &cur));
  ASSERT_TRUE(b.dev.wait_for_log("Monioring modem state", kStepMs, &cur));
  ASSERT_TRUE(svc.send("ive"));
  ASSERT_TRUE(b.dev.wait_for_log("read numRead=3, buf=ive", kStepMs, &cur));
  ASSERT_TRUE(b.dev.wait_for_log("Monioring modem state", kStepMs, &cur));
  // A service that hangs up makes the program connect again.
  svc.hang_up();
  ASSERT_TRUE(b.dev.wait_for_log("try to connect socket control_modem", kStepMs, &cur));
  // Searched from the start of the log: neither the split message nor the hang-up let the program
  // go on to its screen.
  EXPECT_EQ(b.dev.log().find("mmitest start ui_init"), std::string::npos);
  ASSERT_TRUE(svc.accept(kStepMs));
  ASSERT_TRUE(b.dev.wait_for_log("Monioring modem state", kStepMs, &cur));
  // The words are found inside a longer message, with text before them and a newline after.
  ASSERT_TRUE(svc.send("state: Modem Alive\n"));
  ASSERT_TRUE(b.dev.wait_for_log(kRootShown, kStepMs, &cur)) << b.log_tail();
  // One connection before the hang-up and one after it.
  EXPECT_EQ(svc.accepted(), 2);
}

// The value must match whole: "shutdownx" does not close the gate, while a newline after
// "shutdown" does not count as part of it.
INSTANTIATE_TEST_SUITE_P(
    Cmdlines, ModemGate,
    ::testing::Values(GateCase{"ValueEndsTheLine", "console=ttyS1 modem=shutdown", true},
                      GateCase{"ValueThenNewline", "console=ttyS1 modem=shutdown\n", true},
                      GateCase{"LongerValue", "console=ttyS1 modem=shutdownx loglevel=1\n", false},
                      GateCase{"OtherValue", "modem=normal\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortCase {
  const char* name;
  const char* lte;  // persist.modem.l.enable, "" unset
  const char* first;
  const char* second;
};
class ReadbackPorts : public ::testing::TestWithParam<PortCase> {};

TEST_P(ReadbackPorts, PropertyChoosesThePairAndBothAreDrainedQuietly) {
  Bench b(qbtest::config_with({}));
  if (*GetParam().lte) {
    b.dev.set_property("persist.modem.l.enable", GetParam().lte);
  } else {
    // Unset is a case of its own, so the property file is removed rather than written empty.
    b.dev.remove("/dev/__properties__/persist.modem.l.enable");
  }
  b.start();
  ASSERT_TRUE(b.dev.wait_for_log(kRootShown, kStepMs)) << b.log_tail();
  const std::string log = b.dev.log();
  EXPECT_NE(log.find(std::string("n=2 tel_autofeedback_port[0] =") + GetParam().first), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("n=2 tel_autofeedback_port[1] =") + GetParam().second), std::string::npos);
  EXPECT_EQ(log.find("open readback channel"), std::string::npos);
  EXPECT_EQ(log.find("length error"), std::string::npos);
}

// Only "1" selects the lte pair; "0" and an unset property both give the w pair.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ReadbackPorts,
    ::testing::Values(PortCase{"Lte", "1", "/dev/stty_lte0", "/dev/stty_lte3"},
                      PortCase{"Other", "0", "/dev/stty_w0", "/dev/stty_w3"},
                      PortCase{"Unset", "", "/dev/stty_w0", "/dev/stty_w3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartUp, LogCaptureKeepsThePreviousLogAndFollowsTheSystemLog) {
  Bench b(qbtest::config_with({3}));
  const std::string dir = "/data/qrel/quarrybench_log";
  // Both names are filled beforehand, so the check below can tell that the older log was replaced
  // and not kept.
  b.dev.write(dir + "/quarrybench.log", "previous run\n");
  b.dev.write(dir + "/last_quarrybench.log", "run before that\n");
  b.start();
  ASSERT_TRUE(b.dev.wait_for_log(kRootShown, kStepMs)) << b.log_tail();
  EXPECT_EQ(b.dev.read(dir + "/last_quarrybench.log"), "previous run\n");
  ASSERT_TRUE(b.dev.wait_for_effect("shell logcat -v threadtime -f " + dir + "/quarrybench.log", kStepMs))
      << b.dev.effects();
  // The capture follows the system log from its start.
  bool followed = false;
  // Polls every 20 ms for about kStepMs in all, since the capture fills the file on its own time.
  for (int i = 0; i < kStepMs / 20 && !followed; i++) {
    followed = b.dev.read(dir + "/quarrybench.log").find("native mmi: show root menu") != std::string::npos;
    if (!followed) usleep(20 * 1000);
  }
  EXPECT_TRUE(followed) << b.dev.read(dir + "/quarrybench.log");
  // Fresh record files with the configuration's supported bytes.
  const std::string phone = b.dev.read("/productinfo/wholephonetest.txt");
  ASSERT_EQ(phone.size(), 256u);
  // Each id has four bytes, the third being its supported mark: id 3 is at offset 14 and is
  // configured, id 4 at 18 and is not.
  EXPECT_EQ(phone[4 * 3 + 2], 1);
  EXPECT_EQ(phone[4 * 4 + 2], 0);
}

}  // namespace
