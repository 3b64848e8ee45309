// Small helpers the kestrino scenarios share: request bytes written as a
// list, a host file's contents, and how often a text occurs in another.
#pragma once

#include <stddef.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

namespace ktest {

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// A host file's bytes ("" when it cannot be read).
inline std::string host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

}  // namespace ktest
