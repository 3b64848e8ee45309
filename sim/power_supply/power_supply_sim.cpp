#include "sim/power_supply/power_supply.h"

#include <sstream>

#include "platform/host/host_files.h"
#include "sim/device_tree.h"

namespace sim::power_supply {

std::string set_scenario(const std::string& root, const std::string& scenario) {
  std::istringstream in(scenario);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w, node;
    if (!(words >> w) || w[0] == '#') continue;
    if (w == "at") {
      std::string ms;
      words >> ms >> node;
    } else if (w == "stopped" || w == "cycle") {
      words >> node;
    } else {
      node = w;
    }
    if (node.empty() || node.find("..") != std::string::npos)
      return "\"" + line + "\" names no power-supply node";
    std::string err = put_file(root, kNodeDir + node, "");
    if (!err.empty()) return err;
  }
  std::string err = put_file(root, kStopNode, "0");
  if (!err.empty()) return err;
  return put_file(root, kScenario, scenario);
}

std::vector<std::string> stop_writes(const std::string& root) {
  std::vector<std::string> out;
  std::string calls;
  platform::host::read_file(root + kCalls, &calls);
  std::istringstream in(calls);
  std::string line;
  const std::string prefix = "stop_charge ";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

}  // namespace sim::power_supply
