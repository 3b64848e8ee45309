// The simulated device's file tree: what `devsim init DIR` lays out and what
// the scenario harness starts from. Everything lives under one directory, the
// device root; programs find it through DEVICE_ROOT.
#pragma once

#include <string>

namespace sim {

// Lays out the default device tree under `root` (created when missing):
// folders, nodes, properties, the sample configuration, host links to the
// font and FreeType, and links to this build's device model libraries in
// "/dev/sim/models". Existing files are overwritten with the defaults.
// Returns "" or an error text naming the path that failed.
std::string make_device_tree(const std::string& root);

// Where this build keeps its device model libraries ("<name>.so").
std::string model_library_dir();

// Writes one file of the tree, creating its directories. `device_path` is a
// device path ("/sys/..."). Returns "" or an error text.
std::string put_file(const std::string& root, const std::string& device_path,
                     const std::string& content, int mode = 0644);

}  // namespace sim
