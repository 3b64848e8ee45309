// funopen: a stdio stream over read, write and close callbacks, as the
// device's C library offers it. Module code calls this; the build chooses
// the half that provides it (the host half sits on glibc's fopencookie).
//
// Returns a FILE* that owns `cookie` until the stream is closed: fclose calls
// `closefn(cookie)` once. Returns NULL with errno set on failure (the cookie
// is then still the caller's). Either of readfn or writefn may be NULL; the
// stream then refuses that direction. Seeking is not supported.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*funopen_read_fn)(void* cookie, char* buf, int size);
typedef int (*funopen_write_fn)(void* cookie, const char* buf, int size);
typedef int (*funopen_close_fn)(void* cookie);

FILE* platform_funopen(void* cookie, funopen_read_fn readfn, funopen_write_fn writefn,
                       funopen_close_fn closefn);

#ifdef __cplusplus
}
#endif
