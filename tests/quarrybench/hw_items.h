// Helpers of the camera, flash, charger and touch panel scenarios: a
// configuration with chosen support bytes, the flash commands the items ran
// and the camera test library placed on the device.
#pragma once

#include <stdio.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"  // host_file

namespace qbtest {

// 65 case lines with the given support bytes (others 0), then `extra`.
inline std::string config_support(const std::map<int, int>& support,
                                  const std::string& extra = "key\tPower\t116\n") {
  std::string s = "# test configuration\n";
  for (int id = 0; id < 65; id++) {
    auto it = support.find(id);
    s += std::to_string(id) + "\t" + std::to_string(it == support.end() ? 0 : it->second) +
         "\titem" + std::to_string(id) + "\n";
  }
  return s + extra;
}

// The codes written to the flash driver's test node, in order, from the
// effects file.
inline std::vector<int> flash_codes(const std::string& effects) {
  std::vector<int> out;
  std::istringstream in(effects);
  std::string line;
  const std::string tail = " > /sys/class/misc/wdmk_flash/test";
  while (std::getline(in, line)) {
    size_t at = line.find("shell echo 0x");
    if (at == std::string::npos || line.find(tail) == std::string::npos) continue;
    out.push_back(static_cast<int>(strtol(line.c_str() + at + 11, nullptr, 16)));
  }
  return out;
}

}  // namespace qbtest
