// Host only: the property store and the effects file of a device root named
// explicitly, for the simulator's tools and the scenario harness, which look
// at a device from outside instead of running on it.
#pragma once

#include <string>

namespace platform::host {

int property_get_at(const char* root, const char* key, char* value, const char* default_value);
int property_set_at(const char* root, const char* key, const char* value);
unsigned property_serial_at(const char* root, const char* key);

// Appends "<pid> <body>" to the device's effects file. Returns 0 or -1.
int record_effect(const std::string& root, const std::string& body);

}  // namespace platform::host
