/*
 * Drives the devsim command through the shell and judges it by its exit status and printed text.
 * Each test gets its own device tree, made by `devsim init` below a temporary directory, and stops
 * it before the directory is deleted. Every step is a separate run of the command, so whatever one
 * step leaves for the next has to live in the tree or in processes belonging to it. Status 2 marks
 * refused arguments and 124 a program ended by its deadline.
 */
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
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/devsim_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The tree sits one level below the temporary directory, so trees made beside it, such as
    // device-0, are deleted along with it.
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
  // The probe reports 2 args because its own path counts as the first and "log" as the second.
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

// Each row gets a fresh directory. An accepted scale is checked from inside, by a program run on
// that tree; a refused one must leave no tree behind.
TEST_F(Devsim, InitSetsTheClockScaleThatProgramsOnTheDeviceRunOn) {
  struct Case {
    const char* name;
    std::string args;  // DIR stands for a fresh device directory
    int status;
    int scale;         // what a program on the device reads afterwards
    const char* said;
  } cases[] = {
      {"scale first", "--clock-scale 20 DIR", 0, 20, "its clock runs 20 times faster"},
      {"scale last", "DIR --clock-scale 4", 0, 4, "its clock runs 4 times faster"},
      {"no scale", "DIR", 0, 1, "device tree ready in"},
      {"zero", "--clock-scale 0 DIR", 2, 0, "a whole number from 1 to 1000, not '0'"},
      {"too large", "--clock-scale 1001 DIR", 2, 0, "not '1001'"},
      {"not a number", "--clock-scale fast DIR", 2, 0, "not 'fast'"},
      {"no directory", "--clock-scale 5", 2, 0, "usage: devsim init [--clock-scale N] DIR"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = dir + "-" + std::to_string(i++);
    std::string args = c.args;
    size_t at = args.find("DIR");
    // In row 0, "--clock-scale 20 DIR" becomes "--clock-scale 20 /tmp/.../device-0". The row
    // without DIR is passed on unchanged.
    if (at != std::string::npos) args.replace(at, 3, d);
    std::string out;
    EXPECT_EQ(devsim("init " + args, &out), c.status) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    if (c.status != 0) {
      EXPECT_NE(devsim("log " + d, &out), 0) << "a refused init made no tree";
      continue;
    }
    EXPECT_EQ(devsim("run " + d + " -- " PROBE_PATH " clock", &out), 0) << out;
    long long mono = 0, real = 0;
    int scale = 0;
    // The probe prints two clock readings and the scale; all three must parse, but only the scale
    // has a value known in advance.
    EXPECT_EQ(sscanf(out.c_str(), "%lld %lld %d", &mono, &real, &scale), 3) << out;
    EXPECT_EQ(scale, c.scale);
    // TearDown stops only `dir`, so each extra tree is stopped here.
    devsim("stop " + d, &out);
  }
}

}  // namespace
