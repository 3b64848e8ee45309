// Files the screen and input layer finds on a device, laid out with every
// device tree: the system font and FreeType (links to the host's), the
// panel's description and the default input devices (a keypad and a touch
// panel).
#pragma once

#include <string>

namespace sim {

// Returns "" or an error text naming the path that failed.
std::string make_screen_files(const std::string& root);

}  // namespace sim
