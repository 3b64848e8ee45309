// Fuzz target for the touch interpreter's readers of virtual keys: any bytes
// as the platform's virtual key file of a panel, and the same bytes as one
// line of the virtual key syntax. Oracle: no crash or access outside the
// text and the key array (the sanitizers; the array has exactly the
// device's 32 places), and the keys equal those of a model written here:
//   file: lines up to a newline, at most 32 counted, "#" lines skipped and
//   not counted, a line over 1279 characters dropped whole, a zero byte
//   ends a line's text;
//   line: fields split on ":", read six at a time; a group with a field
//   over 15 characters or not starting with "0x01" is skipped; the others
//   give code, centre x, centre y, width and height (decimal); at most 32.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarrybench/core/touch.h"

namespace {

void model_line(const std::string& line, std::vector<virtual_key>* keys) {
  std::vector<std::string> f;
  size_t at = 0;
  for (;;) {
    size_t colon = line.find(':', at);
    f.push_back(line.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  for (size_t g = 0; g + 6 <= f.size() && keys->size() < TOUCH_KEYS_PER_DEVICE; g += 6) {
    bool cut = false;
    for (size_t i = g; i < g + 6; i++) cut = cut || f[i].size() > 15;
    if (cut || f[g] != "0x01") continue;
    virtual_key k;
    k.code = atoi(f[g + 1].c_str());
    k.centre_x = atoi(f[g + 2].c_str());
    k.centre_y = atoi(f[g + 3].c_str());
    k.width = atoi(f[g + 4].c_str());
    k.height = atoi(f[g + 5].c_str());
    keys->push_back(k);
  }
}

void model_file(const uint8_t* data, size_t size, std::vector<virtual_key>* keys) {
  size_t at = 0;
  int lines = 0;
  while (at < size && lines < TOUCH_FILE_LINES) {
    const uint8_t* nl = static_cast<const uint8_t*>(memchr(data + at, '\n', size - at));
    size_t end = nl ? (size_t)(nl - data) : size;
    std::string raw(reinterpret_cast<const char*>(data + at), end - at);
    at = nl ? end + 1 : size;
    std::string text = raw.substr(0, strnlen(raw.c_str(), raw.size()));
    if (!text.empty() && text[0] == '#') continue;
    lines++;
    if (raw.size() > TOUCH_FILE_LINE_MAX) continue;
    model_line(text, keys);
  }
}

bool same(const std::vector<virtual_key>& want, const std::vector<virtual_key>& got, int count) {
  if ((int)want.size() != count) return false;
  for (int i = 0; i < count; i++) {
    const virtual_key &a = want[i], &b = got[i];
    if (a.code != b.code || a.centre_x != b.centre_x || a.centre_y != b.centre_y ||
        a.width != b.width || a.height != b.height)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::vector<virtual_key> keys(TOUCH_KEYS_PER_DEVICE);
  std::vector<virtual_key> want;

  std::vector<uint8_t> copy(data, data + size);
  FILE* f = size ? fmemopen(copy.data(), size, "r") : fopen("/dev/null", "r");
  if (!f) abort();
  int count = 0;
  int added = touch_read_key_file(f, keys.data(), &count, TOUCH_KEYS_PER_DEVICE);
  fclose(f);
  model_file(data, size, &want);
  if (added != count || !same(want, keys, count)) abort();

  // The same bytes as one line, into a list that already holds keys.
  std::vector<char> line(data, data + size);
  line.push_back(0);
  want.assign(3, virtual_key{1, 2, 3, 4, 5});
  std::fill(keys.begin(), keys.begin() + 3, virtual_key{1, 2, 3, 4, 5});
  count = 3;
  added = touch_parse_key_line(line.data(), keys.data(), &count, TOUCH_KEYS_PER_DEVICE);
  model_line(std::string(line.data()), &want);
  if (added != count - 3 || !same(want, keys, count)) abort();
  return 0;
}
