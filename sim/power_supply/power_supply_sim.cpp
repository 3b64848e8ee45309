/*
 * Prepares a device tree for the power-supply model and reads back what the model recorded.
 * set_scenario creates placeholder files for the named nodes and stores the scenario text, while
 * stop_writes parses the log of stop-node writes; the two share nothing but files in the tree.
 */
#include "sim/power_supply/power_supply.h"

#include <sys/stat.h>

#include <sstream>

#include "platform/host/host_files.h"
#include "sim/device_tree.h"

namespace sim::power_supply {
namespace {

// A node the tree lacks, so that the name exists as on the device; one it
// has keeps its content (what it reads without the model).
std::string make_node(const std::string& root, const std::string& device_path,
                      const std::string& content) {
  struct stat st;
  if (stat((root + device_path).c_str(), &st) == 0) return std::string();
  return put_file(root, device_path, content);
}

}  // namespace

// The scenario is stored last, so an error leaves the previous one in force, though nodes made for
// earlier lines remain.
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
    // Rejects a statement cut short, such as "at 500", and a path that could climb out of the
    // power-supply folder.
    if (node.empty() || node.find("..") != std::string::npos)
      return "\"" + line + "\" names no power-supply node";
    std::string err = make_node(root, kNodeDir + node, "");
    if (!err.empty()) return err;
  }
  std::string err = make_node(root, kStopNode, "0\n");
  if (!err.empty()) return err;
  return put_file(root, kScenario, scenario);
}

std::vector<std::string> stop_writes(const std::string& root) {
  std::vector<std::string> out;
  std::string calls;
  platform::host::read_file(root + kCalls, &calls);
  std::istringstream in(calls);
  std::string line;
  // The trailing blank belongs to the prefix, so "stop_charge 1" yields just "1".
  const std::string prefix = "stop_charge ";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

}  // namespace sim::power_supply
