#include "sim/fm/fm_sim.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>

namespace sim::fm {

std::string set_scenario(const std::string& root, const std::string& lines) {
  for (const char* dir : {"/dev", "/dev/sim"}) {
    std::string d = root + dir;
    if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) return "cannot make " + d + ": " + strerror(errno);
  }
  std::ofstream node(root + kNode, std::ios::trunc);
  std::ofstream scenario(root + kScenario, std::ios::trunc);
  scenario << lines;
  if (!node || !scenario) return "cannot write the FM driver's files under " + root;
  return "";
}

}  // namespace sim::fm
