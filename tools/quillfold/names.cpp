/*
 * Makes member names printable for messages, and refuses names that would need one path to be both
 * file and folder.
 */
#include "tools/quillfold/names.h"

#include <stdio.h>

std::string quote_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // c is unsigned, so bytes from 0x80 up, as in UTF-8, pass unchanged; 0x1B becomes \033.
        if (c < 0x20 || c == 0x7F) {
          char octal[8];
          snprintf(octal, sizeof octal, "\\%03o", c);
          out += octal;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Either of two clashing members may come first, so both directions are checked.
bool MemberTree::add(const std::string& name, std::string* why) {
  if (folders_.count(name)) {
    *why = "an earlier member is a folder of this name";
    return false;
  }
  for (size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    const std::string folder = name.substr(0, slash);
    if (files_.count(folder)) {
      *why = "its folder " + folder + " is an earlier member file";
      return false;
    }
  }
  // Folders are recorded only after all checks pass, so a refused name leaves no trace. "a/b/c"
  // records "a" and "a/b".
  for (size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1))
    folders_.insert(name.substr(0, slash));
  files_.insert(name);
  return true;
}
