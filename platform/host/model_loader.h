// Host only: loading the device models a device tree names (see
// DEV_MODEL_LIBRARY_DIR in platform/files.h).
#pragma once

#include <vector>

#include "platform/files.h"

namespace platform::host {

// The models of the current device root's libraries, in library name order
// (empty without a root or without models). The first call for a root loads
// what it names; a library that fails to load is logged and skipped. Never
// ends the process. The list lives as long as the process.
const std::vector<const dev_model*>& device_models();

}  // namespace platform::host
