/*
 * Splits description text into lines, cuts each at "#" and gathers its words into key and value
 * pairs, which desc_int then looks up as numbers. Malformed text raises no error: words before a
 * line's first key are dropped.
 */
#include "sim/display/desc.h"

#include <stdio.h>
#include <stdlib.h>

namespace sim {

std::multimap<std::string, std::string> parse_description(const std::string& text) {
  std::multimap<std::string, std::string> d;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    // Words are "key=value"; a value runs to the next word that holds "=".
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') j++;
      if (j > i) words.push_back(line.substr(i, j - i));
      i = j;
    }
    // A pair is held back until the next key or the line's end, as more words may extend its
    // value: "name=big panel width=720" gives "big panel" and "720".
    std::string key, value;
    for (const std::string& w : words) {
      size_t eq = w.find('=');
      if (eq != std::string::npos) {
        if (!key.empty()) d.emplace(key, value);
        key = w.substr(0, eq);
        value = w.substr(eq + 1);
      } else if (!key.empty()) {
        value += (value.empty() ? "" : " ") + w;
      }
    }
    if (!key.empty()) d.emplace(key, value);
  }
  return d;
}

int desc_int(const std::multimap<std::string, std::string>& d, const std::string& key,
             int fallback) {
  auto it = d.find(key);
  // An empty value ("width=") also takes the fallback, but text that isn't a number gives 0, so
  // callers must check the range.
  if (it == d.end() || it->second.empty()) return fallback;
  return atoi(it->second.c_str());
}

}  // namespace sim
