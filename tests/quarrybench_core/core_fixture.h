// Fixture: the test process runs on one simulated device shared by the
// suite; every test starts with empty configuration tables, zero record
// sets and no record files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/results.h"
#include "sim/harness.h"

class CoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    device_.reset(new sim::Device());
    setenv("DEVICE_ROOT", device_->root().c_str(), 1);
    platform_log_install();
  }
  static void TearDownTestSuite() {
    unsetenv("DEVICE_ROOT");
    device_.reset();
  }
  void SetUp() override {
    config_reset();
    memset(&pcba_records, 0, sizeof(pcba_records));
    memset(&phone_records, 0, sizeof(phone_records));
    for (menu_info* list : {menu_phone_supported, menu_pcba_supported, menu_suggest_supported,
                            menu_pcba_result, menu_phone_result, menu_suggest_result}) {
      memset(list, 0, sizeof(menu_info) * RUN_LIST_SLOTS);
    }
    pcba_phone = 0;
    max_items = 12;
    dev().remove(PCBA_RESULT_PATH);
    dev().remove(PHONE_RESULT_PATH);
    platform_fault_inject(FAULT_OPEN, 0, 0, 0);
    platform_fault_inject(FAULT_READ, 0, 0, 0);
    platform_fault_inject(FAULT_WRITE, 0, 0, 0);
    log_mark_ = dev().log().size();
  }
  void TearDown() override {
    platform_fault_inject(FAULT_OPEN, 0, 0, 0);
    platform_fault_inject(FAULT_READ, 0, 0, 0);
    platform_fault_inject(FAULT_WRITE, 0, 0, 0);
  }

  static sim::Device& dev() { return *device_; }
  // Log written since the test started.
  std::string new_log() const { return dev().log().substr(log_mark_); }
  bool logged(const std::string& text) const {
    return new_log().find(text) != std::string::npos;
  }
  // Marks the given ids supported in the configuration tables.
  static void support(std::initializer_list<int> ids) {
    for (int id : ids) case_support[id][1] = 1;
  }

 private:
  static std::unique_ptr<sim::Device> device_;
  size_t log_mark_ = 0;
};
