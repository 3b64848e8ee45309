// Fuzz target for the charger item's judge of the power-supply texts.
// Byte 0 gives the number of fuel-gauge readings taken (b % 4); the rest is
// a run of texts separated by zero bytes, in the order the worker reads
// them: the battery voltage, the current node's first text, 50 current
// readings, 3 fuel-gauge readings. Missing texts are "" (an unreadable
// node); each is cut to what the worker reads of its node (16 bytes for a
// number node, 32 for the current node).
// Oracle: no crash or access outside a text (the sanitizers: each text lies
// in a buffer of exactly its size), and the figures and the verdict equal a
// model of the rules written here: a number is read as leading blanks, a
// sign and decimal digits, limited to the int range; the current text
// holding "ext charge ic" asks the fuel gauge, else one holding
// "discharging" is undecided, else the 50 readings are sorted and the
// middle 30 averaged (rounded toward zero): 200 mA or more passes, less
// fails (a full battery of 4150 mV or more is named); the fuel gauge's I1 of
// -40 or more passes at once, else with all three readings I3 above -40,
// or both I1-I2 and I3-I2 above 300, pass, anything else fails.
#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarrybench/core/registry.h"
#include "quarrybench/items/charge.h"

namespace {

enum { NUMBER_TEXT = 16, CURRENT_TEXT = 32 };

long long model_int(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && isspace((unsigned char)s[i])) i++;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    v = v * 10 + (s[i] - '0');
    if (v > (long long)INT_MAX + 1) v = (long long)INT_MAX + 1;  // past either limit
  }
  v = neg ? -v : v;
  return std::min<long long>(std::max<long long>(v, INT_MIN), INT_MAX);
}

// A text in a buffer of exactly its size.
struct Owned {
  std::vector<char*> bufs;
  const char* keep(const std::string& s) {
    char* b = static_cast<char*>(malloc(s.size() + 1));
    memcpy(b, s.c_str(), s.size() + 1);
    bufs.push_back(b);
    return b;
  }
  ~Owned() {
    for (char* b : bufs) free(b);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const int fgu_count = data[0] % 4;
  std::vector<std::string> texts;
  std::string cur;
  for (size_t i = 1; i < size; i++) {
    if (data[i] == 0) {
      texts.push_back(cur);
      cur.clear();
    } else {
      cur += (char)data[i];
    }
  }
  texts.push_back(cur);
  const size_t want = 2 + CHARGE_SAMPLES + CHARGE_FGU_READINGS;
  texts.resize(std::max(texts.size(), want));
  for (size_t i = 0; i < want; i++) {
    size_t room = i == 1 || (i >= 2 && i < 2 + CHARGE_SAMPLES) ? CURRENT_TEXT : NUMBER_TEXT;
    if (texts[i].size() > room) texts[i].resize(room);
  }

  Owned own;
  charge_texts t = {};
  t.battery_voltage = own.keep(texts[0]);
  t.current = own.keep(texts[1]);
  for (int i = 0; i < CHARGE_SAMPLES; i++) t.samples[i] = own.keep(texts[2 + i]);
  t.fgu_count = fgu_count;
  for (int i = 0; i < CHARGE_FGU_READINGS; i++) t.fgu[i] = own.keep(texts[2 + CHARGE_SAMPLES + i]);
  charge_figures f;
  charge_judge(&t, &f);

  for (size_t i = 0; i < want; i++)
    if (charge_node_int(texts[i].c_str()) != model_int(texts[i])) abort();
  const long long mv = model_int(texts[0]);
  if (f.battery_mv != mv) abort();
  const std::string& ct = texts[1];
  int mode = ct.find("ext charge ic") != std::string::npos ? CHARGE_MODE_EXTERNAL_IC
             : ct.find("discharging") != std::string::npos ? CHARGE_MODE_DISCHARGING
                                                           : CHARGE_MODE_SAMPLED;
  if (f.mode != mode || charge_current_mode(ct.c_str()) != mode) abort();

  long long current = 0, fgu[3] = {0, 0, 0}, d1 = 0, d2 = 0;
  int verdict = 0, full = 0;
  if (mode == CHARGE_MODE_SAMPLED) {
    std::vector<long long> v;
    for (int i = 0; i < CHARGE_SAMPLES; i++) v.push_back(model_int(texts[2 + i]));
    std::sort(v.begin(), v.end());
    long long sum = 0;
    for (int i = 10; i < 40; i++) sum += v[(size_t)i];
    current = sum / 30;
    verdict = current >= 200 ? RL_PASS : RL_FAIL;
    full = verdict == RL_FAIL && mv >= 4150;
  } else if (mode == CHARGE_MODE_EXTERNAL_IC) {
    for (int i = 0; i < fgu_count; i++) fgu[i] = model_int(texts[2 + CHARGE_SAMPLES + i]);
    if (fgu_count >= 1 && fgu[0] >= -40) {
      verdict = RL_PASS;
    } else if (fgu_count == 3) {
      d1 = fgu[0] - fgu[1];
      d2 = fgu[2] - fgu[1];
      verdict = fgu[2] > -40 || (d1 > 300 && d2 > 300) ? RL_PASS : RL_FAIL;
    }
  }
  if (f.current_ma != current || f.verdict != verdict || f.battery_full != full) abort();
  for (int i = 0; i < CHARGE_FGU_READINGS; i++)
    if (f.fgu_ma[i] != fgu[i]) abort();
  if (f.diff1 != d1 || f.diff2 != d2) abort();
  return 0;
}
