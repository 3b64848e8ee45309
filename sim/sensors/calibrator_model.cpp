// Device model behind the sensor hub's calibration nodes
// "/sys/class/wdmk_sensorhub/sensor_hub/calibrator_cmd" and "calibrator_data"
// (both plain files of the tree, made by sim::sensors::set_calibrator).
//
// Each open of the command node for writing empties it; when the writer
// closes it, the command it wrote is appended as one line to
// "/dev/sim/sensor_hub.calls" and the data node is rewritten in place with
// the scenario's answer to that command. The scenario "/dev/sim/sensor_hub"
// holds one answer a line, in command order: the N-th line answers the N-th
// command of the tree (the number of lines in the calls file counts them).
// A command beyond the last line, or answered by a line "-", leaves the data
// node as it was.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/device_root.h"
#include "platform/files.h"
#include "sim/model_library.h"
#include "sim/sensors/sensors_sim.h"

namespace {

using sim::sensors::kCalibratorCalls;
using sim::sensors::kCalibratorCmd;
using sim::sensors::kCalibratorData;
using sim::sensors::kCalibratorScenario;

bool read_all(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  char buf[512];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

size_t count_lines(const std::string& text) {
  size_t n = 0;
  for (char c : text)
    if (c == '\n') n++;
  return n;
}

// Line `n` (0 = first) of `text` without its newline; false when absent.
bool nth_line(const std::string& text, size_t n, std::string* line) {
  size_t at = 0;
  for (size_t i = 0; i < n; i++) {
    at = text.find('\n', at);
    if (at == std::string::npos) return false;
    at++;
  }
  if (at >= text.size()) return false;
  size_t end = text.find('\n', at);
  *line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return true;
}

int cmd_claims(const char* device_path) { return strcmp(device_path, kCalibratorCmd) == 0 ? 1 : 0; }

// Marks descriptors opened for writing; only those are answered.
char kWriter;

int cmd_open(const char*, const char* host_path, int flags, void** state) {
  int mode = flags & O_ACCMODE;
  int extra = mode == O_RDONLY ? 0 : O_TRUNC;
  int fd = open(host_path, mode | (flags & O_NONBLOCK) | extra | O_CLOEXEC);
  if (fd >= 0 && mode != O_RDONLY) *state = &kWriter;
  return fd;
}

void cmd_close(void* state, int) {
  if (state != &kWriter) return;
  std::string cmd, calls, scenario, answer;
  read_all(platform::path(kCalibratorCmd), &cmd);
  while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\0')) cmd.pop_back();
  std::string calls_path = platform::path(kCalibratorCalls);
  read_all(calls_path, &calls);
  size_t n = count_lines(calls);
  if (FILE* f = fopen(calls_path.c_str(), "a")) {
    fprintf(f, "%s\n", cmd.c_str());
    fclose(f);
  }
  if (!read_all(platform::path(kCalibratorScenario), &scenario)) return;
  if (!nth_line(scenario, n, &answer) || answer == "-") return;
  std::string data_path = platform::path(kCalibratorData);
  int fd = open(data_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  answer += "\n";
  ssize_t w = write(fd, answer.data(), answer.size());
  (void)w;
  close(fd);
}

const dev_model kCalibratorModel = {"sensor hub calibration", cmd_claims, cmd_open,
                                    nullptr, nullptr, cmd_close};
SIM_DEVICE_MODEL(kCalibratorModel);

}  // namespace
