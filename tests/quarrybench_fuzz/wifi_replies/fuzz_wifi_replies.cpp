// Fuzz target for the readers of the supplicant's replies. The input up to
// its first 0xFF byte is a GET_CAPABILITY reply, the rest a SCAN_RESULTS
// reply (each cut, as the command layer cuts it, to the reply buffer less
// one and ended at a zero byte). The replies go to
// wifi_take_capability_reply and wifi_take_scan_reply, and every stored
// line to wifi_parse_line, as the item reads them.
// Oracle: no crash, leak or access out of bounds (the sanitizers), and the
// results equal a model of the replies written here: "Mode[A]" anywhere in
// the capability reply sets the 5 GHz flag (which stays set); the scan
// reply's lines end at line feeds (a final line feed ends the last line,
// nothing follows it), the first is the header, up to 15 more are stored,
// each cut to 199 bytes; a stored line's fields are split at its first
// four tabs (the SSID runs to the end of the line), the BSSID cut to 31
// bytes and the SSID to 255, the frequency and signal level are the
// decimals at the start of their own fields (0 when a field has none), and
// a line without a tab has no frequency field and fails.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarrybench/services/wifi.h"

namespace {

std::string reply_text(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  if (s.size() > WIFI_REPLY_SIZE - 1) s.resize(WIFI_REPLY_SIZE - 1);
  return s.substr(0, strnlen(s.c_str(), s.size()));
}

std::vector<std::string> model_lines(const std::string& reply) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < reply.size() && lines.size() < WIFI_SCAN_LINES + 1) {
    size_t nl = reply.find('\n', at);
    lines.push_back(reply.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

// The decimal at the start of a field: blanks, a sign, digits. Only fields
// whose value fits comfortably are checked (`*sure` false otherwise).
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

void check_line(const std::string& line) {
  std::vector<std::string> f;
  size_t at = 0;
  while (f.size() < 4) {
    size_t tab = line.find('\t', at);
    if (tab == std::string::npos) break;
    f.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  f.push_back(line.substr(at));

  wifi_ap ap;
  int r = wifi_parse_line(line.c_str(), &ap);
  if (std::string(ap.bssid) != f[0].substr(0, WIFI_BSSID_SIZE - 1)) abort();
  if (f.size() < 2) {
    if (r != -1) abort();
    return;
  }
  if (r != 0) abort();
  bool sure = true;
  long freq = model_number(f[1], &sure);
  if (sure && ap.frequency != freq) abort();
  sure = true;
  long level = f.size() > 2 ? model_number(f[2], &sure) : 0;
  if (sure && ap.sig_level != level) abort();
  std::string ssid = f.size() > 4 ? f[4].substr(0, WIFI_SSID_SIZE - 1) : std::string();
  if (std::string(ap.ssid) != ssid) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* cut = static_cast<const uint8_t*>(memchr(data, 0xFF, size));
  size_t caps_len = cut ? (size_t)(cut - data) : size;
  std::string caps = reply_text(data, caps_len);
  std::string scan = cut ? reply_text(cut + 1, size - caps_len - 1) : std::string();

  int flag = wifi_take_capability_reply(caps.c_str());
  if (caps.find("Mode[A]") != std::string::npos && flag != 1) abort();
  if (flag != wifi_5g_capable()) abort();

  std::vector<std::string> lines = model_lines(scan);
  int aps = wifi_take_scan_reply(scan.c_str());
  int want = lines.empty() ? 0 : (int)lines.size() - 1;
  if (aps != want || wifi_ap_count() != want) abort();
  if (wifi_scan_line(-1) != nullptr || wifi_scan_line(aps) != nullptr) abort();
  for (int i = 0; i < aps; i++) {
    const char* stored = wifi_scan_line(i);
    std::string line = lines[(size_t)i + 1].substr(0, WIFI_SCAN_LINE_SIZE - 1);
    if (stored == nullptr || line != stored) abort();
    check_line(line);
  }
  // A result line is also read as the whole reply would be, past the
  // stored lines' cut.
  check_line(scan.substr(0, scan.find('\n')));
  return 0;
}
