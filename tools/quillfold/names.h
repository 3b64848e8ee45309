// Member names as the tool shows and checks them.
#pragma once

#include <set>
#include <string>

// `name` with backslash, control characters and DEL escaped the way
// `ls -b` does (\n, \t, ..., \ooo, \\), so that one listed line is one name.
std::string quote_name(const std::string& name);

// The members of one archive as a tree: a name that is used as a file and,
// by another member, as a folder cannot be extracted. Both -x and --test
// refuse the later member of such a pair.
class MemberTree {
 public:
  // True and the member recorded, or false with the reason in *why.
  bool add(const std::string& name, std::string* why);

 private:
  std::set<std::string> files_, folders_;
};
