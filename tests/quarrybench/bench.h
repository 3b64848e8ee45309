// Scenario fixture: quarrybench (or its stand-in build) on a fresh
// simulated device with the board's keypad and touch panel, a chosen
// configuration and a scripted operator that keys in only once a prompt
// waits (its "mmitest waite key" line).
#pragma once

#include <stdint.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "sim/input/input.h"
#include "sim/operator/operator.h"

namespace qbtest {

// Every wait of a scenario: generous enough for an emulated build.
constexpr int kStepMs = 25000;

// Prompts and menus as the log shows them waiting for a key.
constexpr const char* kRootWaits = "root_menu_loop: mmitest waite key";
constexpr const char* kPromptWaits = "ui_handle_button: mmitest waite key";
// The same prompt, logged before or after the previous step's text.
constexpr const char* kPromptAnyOrder = "^ui_handle_button: mmitest waite key";
constexpr const char* kKeyItemWaits = "test_key_start: mmitest waite key";

// Taps in panel units (the simulated panel's axes match its 720 x 1280
// pixels): the three buttons and the centre of menu row k (0-based).
constexpr int kButtonY = 1208;
inline std::string tap_left() { return "tap:90," + std::to_string(kButtonY); }
inline std::string tap_right() { return "tap:630," + std::to_string(kButtonY); }
inline std::string tap_middle() { return "tap:360," + std::to_string(kButtonY); }
inline std::string tap_row(int k) { return "tap:360," + std::to_string(118 + k * 79 + 39); }

// A configuration with the given item ids supported: 65 case lines, then
// `extra` (key and sensor lines).
inline std::string config_with(const std::set<int>& ids, const std::string& extra = "key\tPower\t116\n") {
  std::string s = "# test configuration\n";
  for (int id = 0; id < 65; id++)
    s += std::to_string(id) + "\t" + (ids.count(id) ? "1" : "0") + "\titem" + std::to_string(id) + "\n";
  return s + extra;
}

// A 260-byte record file image: kind, id, supported, result per entry.
inline std::string record_image(int kind, const std::set<int>& supported,
                                const std::vector<std::pair<int, int>>& results, int verdict = 0) {
  std::string b(260, '\0');
  for (int i = 0; i < 64; i++) {
    b[4 * i] = static_cast<char>(kind);
    b[4 * i + 1] = static_cast<char>(i);
    b[4 * i + 2] = static_cast<char>(supported.count(i) ? 1 : 0);
  }
  for (const auto& r : results) b[4 * r.first + 3] = static_cast<char>(r.second);
  b[259] = static_cast<char>(verdict);
  return b;
}

// A host file's bytes ("" when it cannot be read): fixture libraries to
// place in a device tree.
inline std::string host_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline int result_byte(const std::string& file, int id) {
  size_t at = static_cast<size_t>(4 * id + 3);
  return at < file.size() ? static_cast<uint8_t>(file[at]) : -1;
}

class Bench {
 public:
  // `config` empty: no configuration file at all. `clock_scale` > 0: the
  // device's clock runs that many times faster (the items' pauses and time
  // limits pass sooner; the operator's limits stay host time).
  explicit Bench(const std::string& config, int clock_scale = 0) {
    if (clock_scale > 0) dev.set_clock_scale(clock_scale);
    EXPECT_EQ(sim::input::add_default_devices(dev.root()), "");
    if (config.empty()) {
      dev.remove("/vendor/etc/PCBA.conf");
    } else {
      dev.write("/vendor/etc/PCBA.conf", config);
    }
  }

  void start(const char* program = QUARRYBENCH_PATH, const sim::ProcessOptions& opts = {}) {
    prog.reset(new sim::Process(dev, {program}, opts));
  }
  // A run that ends in a restart (the simulated reboot ends the process at
  // once, without exit handlers).
  void start_to_restart() { start(QUARRYBENCH_PATH); }

  // Runs operator steps ("wait text" => action); fails the test with the
  // step that did not happen. A wait text starting with '^' may also have
  // been logged before the previous step's text: a line of an item's worker
  // and the prompt of the item's own thread come in either order.
  ::testing::AssertionResult operate(const std::vector<sim::OperatorStep>& steps) {
    size_t previous = op.cursor();
    for (size_t i = 0; i < steps.size(); i++) {
      sim::OperatorStep s = steps[i];
      const size_t here = op.cursor();
      if (!s.wait.empty() && s.wait[0] == '^') {
        s.wait.erase(0, 1);
        op.set_cursor(std::min(previous, here));
      }
      previous = here;
      std::string err = op.step(s, kStepMs);
      if (!err.empty())
        return ::testing::AssertionFailure() << "step " << i + 1 << ": " << err << "\n--- log tail:\n"
                                             << log_tail();
      // A step that found its text before the previous one's goes on from
      // the later of the two.
      op.set_cursor(std::max(op.cursor(), here));
    }
    return ::testing::AssertionSuccess();
  }
  // Moves the root highlight from row `from` down to `row` and selects it.
  // The root menu comes back with the row last run highlighted.
  std::vector<sim::OperatorStep> choose_root_row(int row, int from = 0) const {
    std::vector<sim::OperatorStep> s;
    for (int i = from; i < row; i++) s.push_back({kRootWaits, "volumedown"});
    s.push_back({kRootWaits, "volumeup"});
    return s;
  }
  // The log from the operator's start (or `from`) on.
  std::string log_since(size_t from) const {
    std::string l = dev.log();
    return from < l.size() ? l.substr(from) : std::string();
  }
  std::string log_tail() const {
    std::string l = dev.log();
    return l.size() > 6000 ? l.substr(l.size() - 6000) : l;
  }
  bool logged_since(size_t from, const std::string& text) const {
    return log_since(from).find(text) != std::string::npos;
  }

  sim::Device dev;
  std::unique_ptr<sim::Process> prog;
  sim::Operator op{dev.root()};
};

}  // namespace qbtest
