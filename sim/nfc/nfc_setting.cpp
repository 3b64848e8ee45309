/*
 * Looks up one key in the tree's scenario file, which is read afresh on every call.
 */
#include <stdio.h>
#include <string.h>

#include "sim/nfc/nfc_sim.h"

namespace sim::nfc {

std::string setting(const std::string& root, const std::string& key, const std::string& fallback) {
  FILE* f = fopen((root + kScenario).c_str(), "r");
  if (!f) return fallback;
  std::string value = fallback;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (line[0] == '#') continue;
    const char* eq = strchr(line, '=');
    // The whole key must match: "tag" doesn't take the line "tag_after_ms=500".
    if (!eq || key.compare(0, std::string::npos, line, static_cast<size_t>(eq - line)) != 0)
      continue;
    // The scan goes on, so the last line for a key wins.
    value = eq + 1;
  }
  fclose(f);
  return value;
}

}  // namespace sim::nfc
