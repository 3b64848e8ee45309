// Small file helpers shared by host-only code: the host half of the platform
// layer and the simulator.
#pragma once

#include <string>

namespace platform::host {

// Whole file as text; false when it cannot be read.
bool read_file(const std::string& path, std::string* out);
// Whole file as text; "" when it cannot be read.
std::string read_file(const std::string& path);

// Writes `data` to a temporary file beside `path` and renames it over `path`,
// so readers see the old or the new content, never a mix. Returns 0 or -1.
int replace_file(const std::string& path, const std::string& data);

// mkdir -p for a host path; existing directories are fine. Returns 0 or -1.
int make_dirs(const std::string& path, int mode);

// Value of "key=" in a file of key=value lines; empty when absent.
std::string config_value(const std::string& path, const std::string& key);

}  // namespace platform::host
