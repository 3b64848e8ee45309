// The device paths of the modem's readback ports, shared by the port model
// and the scenario side.
#include <string.h>

#include "sim/modem/modem.h"

namespace sim::modem {
namespace {

const char* const kPorts[] = {"/dev/stty_lte0", "/dev/stty_lte3", "/dev/stty_w0", "/dev/stty_w3"};

}  // namespace

bool is_readback_port(const char* device_path) {
  if (!device_path) return false;
  for (const char* p : kPorts)
    if (strcmp(device_path, p) == 0) return true;
  return false;
}

}  // namespace sim::modem
