// Fuzz target for kestrino's access-point table: the input (cut to the
// reply buffer less one, ended at a zero byte) is a SCAN_RESULTS reply,
// handed to kwifi_take_scan_reply; then kwifi_parse_lines builds the table.
// Oracle: no crash, leak or access out of bounds (the sanitizers), and the
// results equal a model written here: the reply's lines end at line feeds
// (a final line feed ends the last line, nothing follows it), all of them
// count, the first is the header, the next 14 are stored cut to 199 bytes,
// the rest of the slots are empty; the table has one entry per stored line
// (at most 10); a line's fields are split at its first four tabs (the name
// runs to the end of the line): address text cut to 31 bytes, frequency
// and signal level the decimals at the start of their own fields (0 when
// there is none), name cut to 63 bytes; the address text's ':'-separated
// parts (at most 6) give the address bytes, a part of one or two hex digits
// its value; bytes past the sixth stay 0.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kestrino/radio.h"
#include "quarrybench/services/wifi.h"

namespace {

std::vector<std::string> model_lines(const std::string& reply) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < reply.size()) {
    size_t nl = reply.find('\n', at);
    lines.push_back(reply.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

long model_number(const std::string& f, bool* sure) {
  size_t i = 0;
  while (i < f.size() && isspace((unsigned char)f[i])) i++;
  bool neg = false;
  if (i < f.size() && (f[i] == '-' || f[i] == '+')) neg = f[i++] == '-';
  long v = 0;
  size_t digits = 0;
  while (i < f.size() && isdigit((unsigned char)f[i])) {
    if (++digits > 9) {
      *sure = false;
      return 0;
    }
    v = v * 10 + (f[i++] - '0');
  }
  return neg ? -v : v;
}

void check_entry(const std::string& line, const kwifi_ap& ap) {
  std::vector<std::string> f;
  size_t at = 0;
  while (f.size() < 4) {
    size_t tab = line.find('\t', at);
    if (tab == std::string::npos) break;
    f.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  f.push_back(line.substr(at));

  std::string addr = f[0].substr(0, sizeof ap.addr_text - 1);
  if (strnlen(ap.addr_text, sizeof ap.addr_text) == sizeof ap.addr_text) abort();
  if (std::string(ap.addr_text) != addr) abort();
  bool sure = true;
  long freq = f.size() > 1 ? model_number(f[1], &sure) : 0;
  if (sure && ap.frequency != freq) abort();
  sure = true;
  long level = f.size() > 2 ? model_number(f[2], &sure) : 0;
  if (sure && ap.sig_level != level) abort();
  std::string name = f.size() > 4 ? f[4].substr(0, sizeof ap.name - 1) : std::string();
  if (strnlen(ap.name, sizeof ap.name) == sizeof ap.name) abort();
  if (std::string(ap.name) != name) abort();

  std::vector<std::string> parts;
  at = 0;
  while (!addr.empty() && parts.size() < 6) {
    size_t colon = addr.find(':', at);
    parts.push_back(addr.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  for (size_t i = 0; i < sizeof ap.addr; i++) {
    if (i >= parts.size()) {
      if (ap.addr[i] != 0) abort();
      continue;
    }
    const std::string& p = parts[i];
    bool plain = !p.empty() && p.size() <= 2 && isxdigit((unsigned char)p[0]) &&
                 (p.size() == 1 || isxdigit((unsigned char)p[1]));
    if (plain && ap.addr[i] != (uint8_t)strtoul(p.c_str(), nullptr, 16)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply(reinterpret_cast<const char*>(data), size);
  if (reply.size() > WIFI_REPLY_SIZE - 1) reply.resize(WIFI_REPLY_SIZE - 1);
  reply.resize(strnlen(reply.c_str(), reply.size()));

  std::vector<std::string> lines = model_lines(reply);
  int counted = kwifi_take_scan_reply(reply.c_str());
  if (counted != (int)lines.size() || kwifi_line_count() != counted) abort();
  if (kwifi_line(-1) != nullptr || kwifi_line(WIFI_STORED_LINES) != nullptr) abort();
  for (int i = 0; i < WIFI_STORED_LINES; i++) {
    std::string want;
    if ((size_t)i + 1 < lines.size()) want = lines[(size_t)i + 1].substr(0, WIFI_STORED_LINE_SIZE - 1);
    if (kwifi_line(i) == nullptr || want != kwifi_line(i)) abort();
  }

  int stored = counted - 1 < 0 ? 0 : counted - 1 > WIFI_STORED_LINES ? WIFI_STORED_LINES : counted - 1;
  int want_aps = stored < WIFI_AP_MAX ? stored : WIFI_AP_MAX;
  if (kwifi_ap_num() != want_aps) abort();
  int n = kwifi_parse_lines();
  if (n != want_aps) abort();
  const kwifi_ap* table = kwifi_ap_table();
  for (int i = 0; i < n; i++) check_entry(kwifi_line(i), table[i]);
  return 0;
}
