/*
 * Checks the test harness itself: the files a new device starts with, running and stopping a
 * program on it, and the separation of two devices' sockets. A sim::Device supplies the tree and
 * its log, and a sim::Process runs a program against it. Tests line up with that program by
 * waiting for its log lines rather than by sleeping.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <cutils/sockets.h>
#include <gtest/gtest.h>

#include "sim/harness.h"

namespace {

TEST(Harness, DefaultTreeHasWhatTheProgramsExpect) {
  sim::Device dev;
  for (const char* p : {"/productinfo", "/vendor/etc/PCBA.conf", "/proc/cmdline",
                        "/sys/class/backlight/wdmk_backlight/brightness", "/dev/effects"})
    EXPECT_TRUE(dev.exists(p)) << p;
  EXPECT_EQ(dev.read("/proc/cmdline").find("modem=shutdown"), std::string::npos);
  EXPECT_EQ(dev.property("ro.hardware"), "wdmk");
  std::string conf = dev.read("/vendor/etc/PCBA.conf");
  size_t case_lines = 0;
  // Steps from line to line and counts those that begin with a digit. A last line without a
  // newline moves pos to the end and finishes the loop.
  for (size_t pos = 0; pos < conf.size();) {
    size_t end = conf.find('\n', pos);
    if (conf[pos] >= '0' && conf[pos] <= '9') case_lines++;
    pos = end == std::string::npos ? conf.size() : end + 1;
  }
  EXPECT_EQ(case_lines, 65u);  // one per item id 0..64
}

TEST(Harness, StartsAProgramWaitsForItsLogAndStopsIt) {
  sim::Device dev;
  sim::Process p(dev, {PROBE_PATH, "wait"});
  size_t cursor = 0;
  ASSERT_TRUE(dev.wait_for_log("probe waiting", 5000, &cursor)) << p.output();
  // The first wait left the cursor behind the matching line, so this one sees only later output
  // and has to time out.
  EXPECT_FALSE(dev.wait_for_log("probe waiting", 50, &cursor));  // only once
  EXPECT_TRUE(p.running());
  int st = p.stop(1000);
  ASSERT_NE(st, -1);
  // The probe never ends by itself, so the wait status must show that a signal ended it.
  EXPECT_TRUE(WIFSIGNALED(st));
  EXPECT_FALSE(dev.wait_for_log("never printed", 20));
}

TEST(Harness, DevicesHaveSeparateSocketNamespaces) {
  sim::Device a;
  sim::Device b;
  if (!a.has_own_network()) GTEST_SKIP() << "no private network namespaces here (needs root)";
  // A server in device a's namespace is not reachable from device b's.
  int server = -1;
  // A network namespace belongs to a thread on Linux. Entering it in a short-lived thread keeps
  // the test's own thread where it was, and the socket stays in the namespace it was created in
  // after the thread is gone.
  std::thread([&] {
    a.enter_network();
    server = socket_local_server("harness_probe_sck", ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                 SOCK_STREAM);
  }).join();
  ASSERT_GE(server, 0);
  int from_a = -1, from_b = -1;
  std::thread([&] {
    a.enter_network();
    from_a = socket_local_client("harness_probe_sck", ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                 SOCK_STREAM);
  }).join();
  std::thread([&] {
    b.enter_network();
    from_b = socket_local_client("harness_probe_sck", ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                 SOCK_STREAM);
  }).join();
  // The connection succeeds though nobody calls accept: a listening socket queues it.
  EXPECT_GE(from_a, 0);
  EXPECT_LT(from_b, 0);
  close(from_a);
  close(server);
}

}  // namespace
