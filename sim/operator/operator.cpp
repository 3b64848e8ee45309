/*
 * Finds texts in the device's log by polling and turns matches into key presses or taps. run()
 * calls step() until one returns an error; step() waits first, then sends its action, and the
 * cursor it shares between steps moves only on a match, so one log line can't satisfy two waits.
 */
#include "sim/operator/operator.h"

#include <stdio.h>

#include <chrono>
#include <thread>

#include "sim/input/input.h"

namespace sim {
namespace {

std::string read_from(const std::string& path, size_t from) {
  std::string out;
  // A log that can't be opened reads as empty, so the caller goes on polling.
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  if (fseek(f, static_cast<long>(from), SEEK_SET) == 0) {
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  }
  fclose(f);
  return out;
}

}  // namespace

bool wait_device_log(const std::string& device_root, const std::string& text, int limit_ms,
                     size_t* cursor) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  const std::string path = device_root + "/dev/log/main";
  for (;;) {
    std::string tail = read_from(path, *cursor);
    size_t at = tail.find(text);
    // The cursor is absolute but the match is relative to it: from 100, a 5-byte text found at 20
    // moves it to 125.
    if (at != std::string::npos) {
      *cursor += at + text.size();
      return true;
    }
    // Checked after the search, so even a limit of 0 looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool parse_operator_step(const std::string& text, OperatorStep* out) {
  // The first arrow splits: "=>up" gives an empty wait and sends at once.
  size_t arrow = text.find("=>");
  if (arrow == std::string::npos) {
    out->wait = text;
    out->action.clear();
  } else {
    out->wait = text.substr(0, arrow);
    out->action = text.substr(arrow + 2);
  }
  return !out->wait.empty() || !out->action.empty();
}

std::string Operator::step(const OperatorStep& s, int limit_ms) {
  if (!s.wait.empty() && !wait_device_log(root_, s.wait, limit_ms, &cursor_))
    return "\"" + s.wait + "\" did not come within " + std::to_string(limit_ms) + " ms";
  if (s.action.empty()) return "";
  if (s.action.rfind("tap:", 0) == 0) {
    int x = 0, y = 0;
    if (sscanf(s.action.c_str() + 4, "%d,%d", &x, &y) != 2) return "\"" + s.action + "\" is not tap:X,Y";
    return input::tap(root_, x, y);
  }
  int code = input::key_code(s.action);
  if (code < 0) return "\"" + s.action + "\" is not a key code or name";
  return input::click(root_, code);
}

std::string Operator::run(const std::vector<OperatorStep>& steps, int step_limit_ms) {
  for (size_t i = 0; i < steps.size(); i++) {
    std::string err = step(steps[i], step_limit_ms);
    if (!err.empty()) return "step " + std::to_string(i + 1) + ": " + err;
  }
  return "";
}

}  // namespace sim
