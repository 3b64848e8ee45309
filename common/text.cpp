// Bounded copies and formats into fixed-size buffers.
#include "common/text.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Cuts copied or formatted text to the caller's buffer and looks up a number in a text list.
// text_copy measures its source and hands it to text_copy_n, and text_format hands its arguments
// to text_vformat, so each cut rule sits in one place.
extern "C" int text_copy_n(char* buf, size_t size, const char* src, size_t len) {
  if (size == 0) return -1;
  const void* zero = memchr(src, 0, len);
  if (zero) len = (size_t)((const char*)zero - src);
  bool fits = len < size;
  if (!fits) len = size - 1;
  memcpy(buf, src, len);
  buf[len] = 0;
  return fits ? (int)len : -1;
}

extern "C" int text_copy(char* buf, size_t size, const char* src) {
  return text_copy_n(buf, size, src, strlen(src));
}

extern "C" int text_vformat(char* buf, size_t size, const char* fmt, va_list ap) {
  if (size == 0) return -1;
  int n = vsnprintf(buf, size, fmt, ap);
  if (n < 0) {
    buf[0] = 0;
    return -1;
  }
  return (size_t)n < size ? n : -1;
}

extern "C" int text_format(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = text_vformat(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

int text_list_has_number(const char* list, unsigned long value) {
  for (const char* p = list; *p;) {
    while (*p == ',' || *p == ' ') p++;
    if (!*p) break;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // hide a matching entry.
    errno = 0;
    unsigned long v = strtoul(p, &end, 10);
    if (end == p) break;
    if (errno == 0 && v == value) return 1;
    p = end;
  }
  return 0;
}
