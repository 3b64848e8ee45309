// Files the screen layer finds on every device tree: the system font and
// FreeType (links to the host's) and the panel's description. Input devices
// are added by sim/input (add_default_devices), since tests lay out their
// own.
#pragma once

#include <string>

namespace sim {

// Returns "" or an error text naming the path that failed.
std::string make_screen_files(const std::string& root);

}  // namespace sim
