// Fuzz target for the AT reply tokenizer. The first four bytes choose the
// operations (each byte: operation = b % 5, and for the integer reader its
// base and signedness), used over and over until the cursor is exhausted or
// 64 operations ran; the rest, up to its first zero byte, is the reply.
// Oracle: no crash or access outside the reply (the sanitizers: the reply
// lies in a buffer of exactly its size), and every result, field, number
// and cursor position equals that of a model of the tokenizer written here
// over an immutable string (fields are cut out instead of terminated in
// place).
#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarrybench/core/at_tok.h"

namespace {

const size_t kNone = std::string::npos;

struct Model {
  std::string text;
  size_t cur;  // kNone: exhausted

  int skip_past(char c) {
    if (cur == kNone) return -1;
    size_t p = text.find(c, cur);
    cur = p == kNone ? kNone : p + 1;
    return p == kNone ? -1 : 0;
  }
  // The next field, or false when the cursor is exhausted.
  bool next(std::string* field) {
    if (cur == kNone) return false;
    while (cur < text.size() && isspace((unsigned char)text[cur])) cur++;
    if (cur < text.size() && text[cur] == '"') {
      size_t start = cur + 1;
      size_t close = text.find('"', start);
      if (close == kNone) {
        *field = text.substr(start);
        cur = kNone;
        return true;
      }
      *field = text.substr(start, close - start);
      size_t comma = text.find(',', close + 1);
      cur = comma == kNone ? text.size() : comma + 1;
      return true;
    }
    size_t comma = text.find(',', cur);
    *field = text.substr(cur, comma == kNone ? kNone : comma - cur);
    cur = comma == kNone ? kNone : comma + 1;
    return true;
  }
  int next_int(int* out, int base, bool is_unsigned) {
    std::string f;
    if (!next(&f)) return -1;
    char* end = nullptr;
    long long v = is_unsigned ? (long long)(int)strtoul(f.c_str(), &end, base)
                              : strtoll(f.c_str(), &end, base);
    if (end == f.c_str()) {
      *out = 0;
      return -1;
    }
    // Signed values stop at the int limits.
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
    return 0;
  }
};

const int kBases[] = {10, 16, 0, 8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 8192) return 0;
  const uint8_t* ops = data;
  const char* body = reinterpret_cast<const char*>(data + 4);
  size_t len = strnlen(body, size - 4);
  std::vector<char> buf(body, body + len);
  buf.push_back(0);
  char* start = buf.data();
  char* cur = start;
  Model m{std::string(body, len), 0};
  for (int i = 0; i < 64 && (cur || i == 0); i++) {
    uint8_t op = ops[i % 4];
    int base = kBases[(op / 5) % 4];
    bool is_unsigned = (op / 20) & 1;
    int got = 0, want = 0;
    switch (op % 5) {
      case 0:
        got = eng_tok_start(&cur);
        want = m.skip_past(':');
        break;
      case 1:
        got = eng_tok_nextline(&cur);
        want = m.skip_past('\n');
        break;
      case 2: {
        char* tok = nextTok(&cur);
        std::string f;
        bool have = m.next(&f);
        if ((tok != nullptr) != have || (tok && f != tok)) abort();
        break;
      }
      case 3:
      case 4: {
        int a = -7, b = -7;
        if (op % 5 == 3) {
          got = eng_tok_nextint(&cur, &a);
          want = m.next_int(&b, 10, false);
        } else {
          got = eng_tok_nextint_base(&cur, &a, base, is_unsigned);
          want = m.next_int(&b, base, is_unsigned);
        }
        if (a != b) abort();
        break;
      }
    }
    if (got != want) abort();
    if ((cur == nullptr) != (m.cur == kNone)) abort();
    if (cur && (size_t)(cur - start) != m.cur) abort();
  }
  return 0;
}
