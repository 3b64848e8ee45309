// Device model behind "/sys/class/power_supply/...": stands in for the
// charger and fuel-gauge drivers. A read of a node the scenario
// (sim/power_supply/power_supply.h) names gets the node's value at that
// moment of the device's clock, as a pipe holding the text; writes to the
// charger's stop node land in its file and are recorded. Nodes the scenario
// does not name, and every node of a tree without a scenario, stay plain
// files.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/files.h"
#include "sim/model_library.h"
#include "sim/power_supply/power_supply.h"

namespace {

using sim::power_supply::kCalls;
using sim::power_supply::kNodeDir;
using sim::power_supply::kScenario;
using sim::power_supply::kStopNode;

enum Kind { kPlain, kAt, kStopped, kCycle };
struct Statement {
  Kind kind;
  long long ms;
  std::string node;
  std::string value;                // kPlain, kAt, kStopped
  std::vector<std::string> values;  // kCycle
  size_t line;
};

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

// The rest of the stream after the words read so far, blanks trimmed.
std::string rest(std::istringstream& in) {
  std::string r;
  std::getline(in, r);
  size_t a = r.find_first_not_of(" \t");
  size_t b = r.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : r.substr(a, b - a + 1);
}

std::vector<Statement> scenario() {
  std::vector<Statement> out;
  std::string text;
  if (!read_all(platform::path(kScenario), &text)) return out;
  std::istringstream lines(text);
  std::string line;
  for (size_t n = 0; std::getline(lines, line); n++) {
    std::istringstream in(line);
    std::string w;
    if (!(in >> w) || w[0] == '#') continue;
    Statement s{kPlain, 0, "", "", {}, n};
    if (w == "at") {
      std::string ms;
      in >> ms >> s.node;
      s.kind = kAt;
      s.ms = atoll(ms.c_str());
      s.value = rest(in);
    } else if (w == "stopped") {
      in >> s.node;
      s.kind = kStopped;
      s.value = rest(in);
    } else if (w == "cycle") {
      in >> s.node;
      s.kind = kCycle;
      std::string v;
      while (in >> v) s.values.push_back(v);
      if (s.values.empty()) continue;
    } else {
      s.node = w;
      s.value = rest(in);
    }
    out.push_back(s);
  }
  return out;
}

// The node's name below the power-supply folder, "" for other paths.
std::string node_name(const char* device_path) {
  size_t n = strlen(kNodeDir);
  return strncmp(device_path, kNodeDir, n) == 0 ? std::string(device_path + n) : std::string();
}

std::mutex g_mutex;
long long g_origin_ns = -1;              // the process's first read
std::map<std::string, size_t> g_cycles;  // reads of each cycling node

long long now_ns() {
  timespec t;
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

bool charging_stopped() {
  std::string v;
  return read_all(platform::path(kStopNode), &v) && !v.empty() && v[0] == '1';
}

// The node's value now; false when the scenario does not name it.
bool value_of(const std::string& node, std::string* out) {
  std::vector<Statement> all = scenario();
  std::lock_guard<std::mutex> lock(g_mutex);
  long long now = now_ns();
  if (g_origin_ns < 0) g_origin_ns = now;
  long long elapsed_ms = (now - g_origin_ns) / 1000000;
  const Statement* pick = nullptr;
  const Statement* stopped = nullptr;
  for (const Statement& s : all) {
    if (s.node != node) continue;
    if (s.kind == kStopped) {
      stopped = &s;
    } else if (s.kind != kAt || s.ms <= elapsed_ms) {
      pick = &s;
    }
  }
  if (stopped && charging_stopped()) pick = stopped;
  if (!pick) {
    // A node whose first value comes later reads empty until then.
    out->clear();
    for (const Statement& s : all)
      if (s.node == node) return true;
    return false;
  }
  if (pick->kind == kCycle) {
    size_t& n = g_cycles[node];
    *out = pick->values[n % pick->values.size()];
    n++;
  } else {
    *out = pick->value;
  }
  return true;
}

bool named(const std::string& node) {
  for (const Statement& s : scenario())
    if (s.node == node) return true;
  return false;
}

int ps_claims(const char* device_path) {
  std::string node = node_name(device_path);
  if (node.empty() || access(platform::path(kScenario).c_str(), F_OK) != 0) return 0;
  return strcmp(device_path, kStopNode) == 0 || named(node) ? 1 : 0;
}

char kWriter;

int ps_open(const char* device_path, const char* host_path, int flags, void** state) {
  int mode = flags & O_ACCMODE;
  if (mode != O_RDONLY) {
    int fd = open(host_path, mode | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0 && strcmp(device_path, kStopNode) == 0) *state = &kWriter;
    return fd;
  }
  std::string value;
  if (!value_of(node_name(device_path), &value)) return open(host_path, O_RDONLY | O_CLOEXEC);
  value += "\n";
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  ssize_t n = write(p[1], value.data(), value.size());
  (void)n;
  close(p[1]);
  return p[0];
}

void ps_close(void* state, int) {
  if (state != &kWriter) return;
  std::string v;
  read_all(platform::path(kStopNode), &v);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\0')) v.pop_back();
  if (FILE* f = fopen(platform::path(kCalls).c_str(), "a")) {
    fprintf(f, "stop_charge %s\n", v.c_str());
    fclose(f);
  }
}

const dev_model kPowerSupplyModel = {"power supply", ps_claims, ps_open, nullptr, nullptr,
                                     ps_close};
SIM_DEVICE_MODEL(kPowerSupplyModel);

}  // namespace
