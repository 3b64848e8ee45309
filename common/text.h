// Bounded text into fixed-size buffers, shared by both test programs.
//
// Every call always terminates the buffer (when it has at least one byte)
// and says whether the whole text fit: the length written, or -1 when the
// text was longer than size - 1 characters. After -1 the buffer holds the
// text cut to size - 1 characters; the caller decides what a cut means
// (refuse the value, log it, or show it cut). A size of 0 writes nothing
// and returns -1.
//
// No call allocates, locks or ends the process.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies the zero-terminated `src`.
int text_copy(char* buf, size_t size, const char* src);
// Copies the first `len` bytes of `src` (a field inside a larger text; a
// zero byte among them ends the copy early).
int text_copy_n(char* buf, size_t size, const char* src, size_t len);
// snprintf with the contract above. A format error leaves the buffer empty
// and returns -1.
int text_format(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int text_vformat(char* buf, size_t size, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

// 1 when the list of decimals (separated by commas and blanks) holds
// `value`, else 0. Reading stops at the first entry that is not a number;
// an entry too large for an unsigned long matches nothing.
int text_list_has_number(const char* list, unsigned long value);

#ifdef __cplusplus
}
#endif
