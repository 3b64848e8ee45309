// Fixture: the test process is a service host on a fresh simulated device
// with the power service library and the recording module installed, and
// it captures the service's log lines.
#pragma once

#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "platform/hidl/hidl.h"
#include "power_hints/interfaces/power.h"
#include "sim/harness.h"
#include "sim/power/power_sim.h"

namespace power_test {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hidl::base::V1_0::IBase;
using ::vendor::wdmk::hardware::power::V2_0::IPower;

// Log lines of the service's tag, in order.
class LogCapture {
 public:
  static void install() {
    __android_log_set_logger(&LogCapture::logger);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    clear();
  }
  static void clear() {
    std::lock_guard<std::mutex> lock(mu());
    lines().clear();
  }
  static std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mu());
    std::vector<std::string> out;
    out.swap(lines());
    return out;
  }

 private:
  static void logger(const struct __android_logger_data* data, const char* message) {
    if (!data->tag || std::string(data->tag) != "android.hardware.power@2.0-impl") return;
    std::lock_guard<std::mutex> lock(mu());
    lines().push_back(message);
  }
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

inline size_t count_of(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  for (const auto& l : lines) n += l == text;
  return n;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return count_of(lines, text) != 0;
}

class PowerService : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    ASSERT_EQ(sim::power::install(dev.root(), true), "");
    ASSERT_TRUE(module.open());
    module.reset();
    LogCapture::install();
  }
  void TearDown() override {
    ::android::hardware::details::waitForDeathNotifications(5000);
    unsetenv("DEVICE_ROOT");
  }

  // A new service instance, loaded as the service host loads it.
  sp<IPower> fetch() { return IPower::getService("default", /*getStub=*/true); }

  // Declares `who` dead and waits until its recipients have run.
  static void kill(const sp<IBase>& who) {
    ASSERT_TRUE(::android::hardware::details::declareDead(who));
    ASSERT_TRUE(::android::hardware::details::waitForDeathNotifications(5000));
  }

  sim::Device dev;
  sim::power::Module module;
};

}  // namespace power_test
