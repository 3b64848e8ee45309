// A scripted operator for programs on the simulated device: each step waits
// until a text appears in the device's log after the previous step's match,
// then presses a key or taps the panel. Prompts empty the key queue when
// they start and log a line once they wait ("mmitest waite key"), so a key
// sent after that line is never lost and never taken by an earlier prompt.
//
//   sim::Operator op(dev.root());
//   std::string err = op.run({{"ui_handle_button: mmitest waite key", "volumedown"},
//                             {"show_root_menu", ""}}, 10000);
//
// Every wait takes a limit in milliseconds. Used by scenario tests and by
// `devsim operate`.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace sim {

struct OperatorStep {
  std::string wait;    // log text to wait for; "" sends at once
  std::string action;  // key code or name, "tap:X,Y", or "" (only wait)
};

// Parses "TEXT=>ACTION" (or "TEXT" alone: only wait). False for an empty
// step.
bool parse_operator_step(const std::string& text, OperatorStep* out);

class Operator {
 public:
  explicit Operator(const std::string& device_root, size_t log_cursor = 0)
      : root_(device_root), cursor_(log_cursor) {}

  // Runs the steps in order, each wait with `step_limit_ms`. "" when all
  // ran, else an error naming the step that did not.
  std::string run(const std::vector<OperatorStep>& steps, int step_limit_ms);
  // One step.
  std::string step(const OperatorStep& s, int limit_ms);

  // Where the next wait starts looking in the log (bytes).
  size_t cursor() const { return cursor_; }
  void set_cursor(size_t c) { cursor_ = c; }

 private:
  std::string root_;
  size_t cursor_;
};

// Waits until `text` appears in the device's log at or after *cursor;
// moves *cursor past it. False after `limit_ms`.
bool wait_device_log(const std::string& device_root, const std::string& text, int limit_ms,
                     size_t* cursor);

}  // namespace sim
