// The simulated HAL modules of a device tree: a module library installed
// as "/vendor/lib/hw/<id>.default.so" with its script "/dev/sim/<id>" (the
// module's source tells the script's statements; its calls are recorded in
// "/dev/sim/<id>.calls").
#pragma once

#include <string>

namespace sim::hal {

// Installs module `id` ("bluetooth" or "gps") and writes its script. "" or
// an error text.
std::string install(const std::string& root, const std::string& id, const std::string& script);
// The calls module `id` recorded, one a line.
std::string calls(const std::string& root, const std::string& id);

}  // namespace sim::hal
