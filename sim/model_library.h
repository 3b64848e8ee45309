// A device model library: one shared library per area of simulated hardware
// (display, input, modem, ...), which `devsim init` and sim::Device place in
// a device tree's DEV_MODEL_LIBRARY_DIR and the host half of dev_open loads
// (platform/files.h). The programs carry no model; only the tree names them.
//
// Each model source declares its record once:
//
//   const dev_model kFbModel = {"framebuffer", fb_claims, fb_open, ...};
//   SIM_DEVICE_MODEL(kFbModel);
//
// and the library's CMakeLists.txt builds it with sim_device_model(NAME
// SOURCES ... LIBS ...) (sim/CMakeLists.txt), which adds the entry.
#pragma once

#include "platform/files.h"

namespace sim {

// Adds a record to this library's list (from a static initialiser).
// Returns 0.
int add_device_model(const dev_model* model);

}  // namespace sim

#define SIM_DEVICE_MODEL_JOIN2(a, b) a##b
#define SIM_DEVICE_MODEL_JOIN(a, b) SIM_DEVICE_MODEL_JOIN2(a, b)
#define SIM_DEVICE_MODEL(record) \
  const int SIM_DEVICE_MODEL_JOIN(sim_device_model_, __LINE__) = sim::add_device_model(&(record))
