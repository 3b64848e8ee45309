#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "sim/harness.h"

namespace {

class Devsim : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/devsim_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = std::string(tmpl) + "/device";
    std::string out;
    ASSERT_EQ(devsim("init " + dir, &out), 0) << out;
  }
  void TearDown() override {
    std::string out;
    devsim("stop " + dir, &out);
    std::string cmd = "rm -rf " + dir.substr(0, dir.rfind('/'));
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  int devsim(const std::string& args, std::string* out) {
    return sim::run_shell(std::string(DEVSIM_PATH) + " " + args, out);
  }
  std::string dir;
};

TEST_F(Devsim, RunsAProgramOnTheDeviceAndShowsItsLogAndEffects) {
  std::string out;
  ASSERT_EQ(devsim("run " + dir + " -- " PROBE_PATH " log", &out), 0) << out;
  ASSERT_EQ(devsim("prop " + dir + " ctl.start tessaro", &out), 0) << out;
  ASSERT_EQ(devsim("prop " + dir + " init.svc.tessaro", &out), 0);
  EXPECT_EQ(out, "running\n");
  ASSERT_EQ(devsim("log " + dir, &out), 0);
  EXPECT_NE(out.find("main: probe started with 2 args"), std::string::npos) << out;
  ASSERT_EQ(devsim("effects " + dir, &out), 0);
  EXPECT_NE(out.find("ctl.start tessaro"), std::string::npos) << out;
}

TEST_F(Devsim, DeadlineEndsAProgramThatNeverStops) {
  std::string out;
  EXPECT_EQ(devsim("run " + dir + " --timeout 1 -- " PROBE_PATH " wait", &out), 124) << out;
  EXPECT_NE(out.find("stopped after 1 s"), std::string::npos) << out;
}

TEST_F(Devsim, RefusesADirectoryThatIsNoDevice) {
  std::string out;
  EXPECT_EQ(devsim("log /nonexistent-device", &out), 2);
  EXPECT_NE(out.find("is not a device tree"), std::string::npos) << out;
  EXPECT_EQ(devsim("frobnicate " + dir, &out), 2);
  EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
}

}  // namespace
