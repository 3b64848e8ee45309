// A model of how quarrybench reads the numbers of a modem answer's text
// with the AT tokenizer, for the fuzz targets' oracles: written over an
// immutable string, apart from the tokenizer it checks.
#pragma once

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

namespace fuzz_model {

// The integers of an answer's text as the program reads them: after the
// first ':' behind `prefix`, comma-separated fields (leading blanks
// skipped; a quoted field runs to its closing quote and the next field
// starts after the comma behind it), each read as a decimal, a value past
// the int range as the nearest limit. Up to `n` of them into `out`; the
// count read before the first field that is missing or not a number.
inline int at_ints(const std::string& text, const char* prefix, int n, int* out) {
  size_t p = text.find(prefix);
  if (p == std::string::npos) return 0;
  size_t at = text.find(':', p);
  if (at == std::string::npos) return 0;
  at++;
  int got = 0;
  while (got < n && at != std::string::npos) {
    while (at < text.size() && isspace((unsigned char)text[at])) at++;
    std::string field;
    if (at < text.size() && text[at] == '"') {
      size_t close = text.find('"', at + 1);
      if (close == std::string::npos) {
        field = text.substr(at + 1);
        at = std::string::npos;
      } else {
        field = text.substr(at + 1, close - at - 1);
        size_t comma = text.find(',', close + 1);
        at = comma == std::string::npos ? text.size() : comma + 1;
      }
    } else {
      size_t comma = text.find(',', at);
      field = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? std::string::npos : comma + 1;
    }
    char* end = nullptr;
    long long v = strtoll(field.c_str(), &end, 10);
    if (end == field.c_str()) break;
    out[got++] = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
  }
  return got;
}

}  // namespace fuzz_model
