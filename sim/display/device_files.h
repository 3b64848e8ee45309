// Files the screen layer finds on every device tree: the system font and
// FreeType (links to the host's) and the panel's description. Input devices
// are added by sim/input (add_default_devices), since tests lay out their
// own.
#pragma once

#include <string>

namespace sim {

// Returns "" or an error text naming the path that failed.
std::string make_screen_files(const std::string& root);

// Gives the device a display framework device described by `description`
// ("width=40 height=20 buffers=2 pitch=176", see sim/display/adf_model.cpp):
// its nodes in "/dev" and its description. Returns "" or an error text.
std::string add_adf_device(const std::string& root, const std::string& description);
// Takes it away again (nodes and description).
void remove_adf_device(const std::string& root);

}  // namespace sim
