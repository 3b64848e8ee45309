// Fuzz target for the configuration reader: any bytes as "PCBA.conf".
// Oracle: no crash, leak or out-of-bounds access (the sanitizers), and the
// tables and the result equal those of a small model of the file's grammar
// written here from the format's description, line by line:
//   a line is at most 255 bytes with its newline; a longer one is dropped
//   whole; a zero byte ends the text of its line;
//   "#..." comment; digit: "first\tsecond\t..." (numbers of 1 to 9
//   characters, read as decimals, 0 when not a number), the first 65 kept;
//   "sensor" + tabs + type + tab(s) + name up to the newline;
//   "key" + tabs + name + tab(s) + code up to the newline, 128 kept;
//   anything else skipped; a rejected line ends the reading with -1.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarrybench/core/config.h"

namespace {

struct Model {
  int ret = 0;
  int cases = 0;
  uint8_t support[ITEM_ID_COUNT][2] = {};
  std::string sensors[SENSOR_SLOTS];
  struct Key {
    int code;
    std::string name, show;
  };
  std::vector<Key> keys;
};

const char* const kSensorWords[SENSOR_SLOTS] = {"Ts",        "Acc",      "Pxy",         "Lux",
                                                "Hde",       "Hdk",      "Gyroscope",   "Magnetic",
                                                "Orientation", "Pressure", "Temperature"};
const char* const kKeyWords[][2] = {
    {"Power", "Power Key"}, {"VolumeDown", "Volumedown Key"}, {"VolumeUp", "Volumeup Key"},
    {"Camera", "Camera Key"}, {"Home", "Homepage Key"}, {"Menu", "Menu Key"},
    {"Back", "Back Key"}, {"Torch", "Torch Key"}};

// A decimal as the C library reads one (blanks, sign, digits); 0 when none.
int decimal(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && isspace((unsigned char)s[i])) i++;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long v = 0;
  while (i < s.size() && isdigit((unsigned char)s[i])) v = v * 10 + (s[i++] - '0');
  return (int)(neg ? -v : v);
}

// A number field before the next `sep` from `at`: its length (1 to 9), or 0.
size_t number_field(const std::string& s, size_t at, char sep, int* value) {
  size_t end = s.find(sep, at);
  if (end == std::string::npos) return 0;
  size_t len = end - at;
  if (len == 0 || len > CONFIG_NUMBER_MAX) return 0;
  *value = decimal(s.substr(at, len));
  return len;
}

std::string cut(const std::string& s) { return s.substr(0, CONFIG_NAME_SIZE - 1); }

// Position after the first run of tabs at or after `at`, or npos.
size_t after_tabs(const std::string& s, size_t at) {
  size_t p = s.find('\t', at);
  if (p == std::string::npos) return p;
  while (p < s.size() && s[p] == '\t') p++;
  return p;
}

// One line's text; false when the line is rejected.
bool model_line(Model& m, const std::string& s) {
  if (s.empty() || s[0] == '#') return true;
  if (isdigit((unsigned char)s[0])) {
    if (m.cases >= ITEM_ID_COUNT) return true;
    int a = 0, b = 0;
    size_t n = number_field(s, 0, '\t', &a);
    if (n == 0 || number_field(s, n + 1, '\t', &b) == 0) return false;
    m.support[m.cases][0] = (uint8_t)a;
    m.support[m.cases][1] = (uint8_t)b;
    m.cases++;
    return true;
  }
  if (s.compare(0, 6, "sensor") == 0) {
    size_t p = after_tabs(s, 0);
    if (p == std::string::npos) return false;
    size_t tab = s.find('\t', p);
    if (tab == std::string::npos) return false;
    std::string type = cut(s.substr(p, tab - p));
    size_t q = after_tabs(s, p);
    size_t nl = s.find('\n', q);
    std::string name = nl == std::string::npos ? "" : cut(s.substr(q, nl - q));
    for (int i = 0; i < SENSOR_SLOTS; i++)
      if (type == kSensorWords[i]) m.sensors[i] = name;
    return true;
  }
  if (s.compare(0, 3, "key") == 0) {
    if (m.keys.size() >= KEY_INFO_MAX) return true;
    size_t p = after_tabs(s, 0);
    if (p == std::string::npos) return false;
    size_t tab = s.find('\t', p);
    if (tab == std::string::npos) return false;
    Model::Key k;
    k.name = cut(s.substr(p, tab - p));
    size_t q = after_tabs(s, p);
    k.code = 0;
    number_field(s, q, '\n', &k.code);
    for (const auto& w : kKeyWords)
      if (k.name == w[0]) k.show = w[1];
    m.keys.push_back(k);
  }
  return true;
}

Model model(const uint8_t* data, size_t size) {
  Model m;
  size_t at = 0;
  while (at < size) {
    const uint8_t* nl = static_cast<const uint8_t*>(memchr(data + at, '\n', size - at));
    size_t end = nl ? (size_t)(nl - data) + 1 : size;  // past the newline
    size_t len = end - at;
    std::string raw(reinterpret_cast<const char*>(data + at), len);
    at = end;
    if (len > CONFIG_LINE_MAX) continue;  // dropped whole
    std::string text = raw.substr(0, strnlen(raw.c_str(), raw.size()));
    if (!model_line(m, text)) {
      m.ret = -1;
      return m;
    }
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  config_reset();
  // fmemopen refuses an empty buffer: an empty file is a stream at its end.
  std::vector<uint8_t> copy(data, data + size);
  FILE* f = size ? fmemopen(copy.data(), size, "r") : fopen("/dev/null", "r");
  if (!f) abort();
  int ret = parse_config_stream(f, "PCBA.conf");
  fclose(f);

  Model m = model(data, size);
  if (ret != m.ret || case_count != m.cases) abort();
  if (memcmp(case_support, m.support, sizeof case_support) != 0) abort();
  for (int i = 0; i < SENSOR_SLOTS; i++)
    if (m.sensors[i] != sensor_name[i]) abort();
  if (key_count != (int)m.keys.size()) abort();
  for (int i = 0; i < key_count; i++) {
    const key_info_t& k = key_info[i];
    if (k.key != m.keys[i].code || m.keys[i].name != k.key_name || m.keys[i].show != k.show_name)
      abort();
  }
  return 0;
}
