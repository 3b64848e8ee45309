// Host only: the property store and the effects file of a device root named
// explicitly, for the simulator's tools and the scenario harness, which look
// at a device from outside instead of running on it.
#pragma once

#include <stdint.h>

#include <string>

namespace platform::host {

int property_get_at(const char* root, const char* key, char* value, const char* default_value);
int property_set_at(const char* root, const char* key, const char* value);
unsigned property_serial_at(const char* root, const char* key);

// Appends "<pid> <body>" to the device's effects file. Returns 0 or -1.
int record_effect(const std::string& root, const std::string& body);

// The device's clock (platform/clock.h). Sets its scale in "/dev/sim/clock"
// with both origins taken now; programs started afterwards run on it.
// Returns 0, or -1 with errno EINVAL (scale below 1 or above 1000) or an I/O
// error.
int clock_scale_set_at(const std::string& root, int scale);
// The scale stored for a device: 1 when the file is missing or not valid.
int clock_scale_at(const std::string& root);
// Host milliseconds that `device_ms` of the device's time last (rounded up).
int64_t clock_host_ms_at(const std::string& root, int64_t device_ms);

}  // namespace platform::host
