// AT reply tokenizer.
#include "quarrybench/core/at_tok.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

void skip_white(char** cursor) {
  while (**cursor && isspace((unsigned char)**cursor)) (*cursor)++;
}

// Moves *cursor past the next `c`; NULL when there is none.
int skip_past(char** cursor, char c) {
  if (!*cursor) return -1;
  char* p = strchr(*cursor, c);
  if (!p) {
    *cursor = nullptr;
    return -1;
  }
  *cursor = p + 1;
  return 0;
}

}  // namespace

int eng_tok_start(char** cursor) { return skip_past(cursor, ':'); }

int eng_tok_nextline(char** cursor) { return skip_past(cursor, '\n'); }

char* nextTok(char** cursor) {
  if (!*cursor) return nullptr;
  skip_white(cursor);
  char* field;
  if (**cursor == '"') {
    field = ++(*cursor);
    char* close = strchr(field, '"');
    if (!close) {
      *cursor = nullptr;
      return field;
    }
    *close = '\0';
    char* comma = strchr(close + 1, ',');
    *cursor = comma ? comma + 1 : close + 1 + strlen(close + 1);
    return field;
  }
  field = *cursor;
  char* comma = strchr(field, ',');
  if (!comma) {
    *cursor = nullptr;
    return field;
  }
  *comma = '\0';
  *cursor = comma + 1;
  return field;
}

int eng_tok_nextint_base(char** cursor, int* out, int base, int is_unsigned) {
  if (!*cursor) return -1;
  char* tok = nextTok(cursor);
  if (!tok) return -1;
  char* end = nullptr;
  if (is_unsigned) {
    *out = (int)strtoul(tok, &end, base);
  } else {
    // A value past the int range reads as the nearest limit, as it does
    // where long is as wide as int (the device); cut down from a wider long
    // it would wrap into any value ("4294967298" into 2).
    long long v = strtoll(tok, &end, base);
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
  }
  if (end == tok) {
    *out = 0;
    return -1;
  }
  return 0;
}

int eng_tok_nextint(char** cursor, int* out) { return eng_tok_nextint_base(cursor, out, 10, 0); }
