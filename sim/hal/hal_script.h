// Shared by the simulated HAL modules: their script and call record under
// the device root that DEVICE_ROOT names (the modules are loaded by
// programs running on a device).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

namespace sim::hal {

inline std::string device_file(const char* device_path) {
  const char* root = getenv("DEVICE_ROOT");
  return std::string(root ? root : ".") + device_path;
}

// The script's lines, comments ("#") and empty lines left out.
inline std::vector<std::string> script_lines(const char* device_path) {
  std::vector<std::string> out;
  FILE* f = fopen(device_file(device_path).c_str(), "r");
  if (!f) return out;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (line[0] && line[0] != '#') out.push_back(line);
  }
  fclose(f);
  return out;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  for (const auto& l : lines)
    if (l == want) return true;
  return false;
}

// Appends one line to the call record.
inline void record_call(const char* device_path, const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  FILE* f = fopen(device_file(device_path).c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

}  // namespace sim::hal
