// Fixture: the test process itself runs on a fresh simulated device.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/log.h"
#include "sim/harness.h"

class OnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    platform_log_install();
  }
  void TearDown() override { unsetenv("DEVICE_ROOT"); }

  // Runs the probe program on the device; returns its exit code (-1 when
  // it did not exit normally).
  int probe(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv{PROBE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    int st = sim::run_command(dev, argv, 10000, out);
    return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  sim::Device dev;
};
