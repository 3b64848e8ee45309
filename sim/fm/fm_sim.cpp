/*
 * Makes the driver's node first, then its scenario, stopping at the first error.
 */
#include "sim/fm/fm_sim.h"

#include "sim/device_tree.h"

namespace sim::fm {

std::string set_scenario(const std::string& root, const std::string& lines) {
  std::string err = put_file(root, kNode, "");
  return err.empty() ? put_file(root, kScenario, lines) : err;
}

}  // namespace sim::fm
