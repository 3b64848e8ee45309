/*
 * Keeps the registered sub-commands in one vector that is created on first use, so static
 * initialisers may register in any order, and hands it out sorted by name with a closing nullptr.
 */
#include "sim/devsim.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace sim {
namespace {
std::vector<const DevsimCommand*>& table() {
  static std::vector<const DevsimCommand*> t;
  return t;
}
}  // namespace

int devsim_register(const DevsimCommand* cmd) {
  auto& t = table();
  // Removes the end mark of an earlier listing, which would otherwise hide the new entry.
  if (!t.empty() && t.back() == nullptr) t.pop_back();
  t.push_back(cmd);
  return 0;
}

const DevsimCommand* const* devsim_commands() {
  auto& t = table();
  if (!t.empty() && t.back() == nullptr) t.pop_back();
  std::sort(t.begin(), t.end(),
            [](const DevsimCommand* a, const DevsimCommand* b) { return strcmp(a->name, b->name) < 0; });
  t.push_back(nullptr);
  return t.data();
}

}  // namespace sim
