// Small key=value descriptions of simulated devices ("width=720" on a line
// or several separated by blanks; "#" starts a comment), read from a file
// under the device root.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sim {

// Every "key=value" word of `text`; a key given twice keeps all its values
// in order.
std::multimap<std::string, std::string> parse_description(const std::string& text);
// First value of `key` as an int, or `fallback`.
int desc_int(const std::multimap<std::string, std::string>& d, const std::string& key,
             int fallback);

}  // namespace sim
