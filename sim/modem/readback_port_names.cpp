// The device paths of the modem's readback ports and AT channels and the
// files of its script and transcript, shared by the models and the
// scenario side.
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

bool is_at_channel(const char* device_path) {
  if (!device_path) return false;
  const char* rest = nullptr;
  if (strncmp(device_path, "/dev/stty_lte", 13) == 0) {
    rest = device_path + 13;
  } else if (strncmp(device_path, "/dev/stty_w", 11) == 0) {
    rest = device_path + 11;
  } else {
    return false;
  }
  static const char* const kIndexes[] = {"1", "2", "4", "5", "7", "8", "10", "11"};
  for (const char* i : kIndexes)
    if (strcmp(rest, i) == 0) return true;
  return false;
}

std::string at_script_path(const std::string& root) { return root + "/dev/sim/modem/at_script"; }
std::string at_transcript_path(const std::string& root) { return root + "/dev/sim/modem/at_transcript"; }

}  // namespace sim::modem
