// Host half of funopen: glibc has no funopen, so the callbacks are adapted to
// fopencookie. On the device the C library's own funopen is used.
#include "platform/funopen.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

namespace {

struct Adapter {
  void* cookie;
  funopen_read_fn readfn;
  funopen_write_fn writefn;
  funopen_close_fn closefn;
};

ssize_t adapter_read(void* c, char* buf, size_t size) {
  auto* a = static_cast<Adapter*>(c);
  if (!a->readfn) {
    errno = EBADF;
    return -1;
  }
  int n = a->readfn(a->cookie, buf, size > INT_MAX ? INT_MAX : static_cast<int>(size));
  return n < 0 ? -1 : n;
}

ssize_t adapter_write(void* c, const char* buf, size_t size) {
  auto* a = static_cast<Adapter*>(c);
  if (!a->writefn) {
    errno = EBADF;
    return -1;
  }
  // fopencookie treats a short write as an error; loop until all is out.
  size_t done = 0;
  while (done < size) {
    size_t left = size - done;
    int n = a->writefn(a->cookie, buf + done, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (n <= 0) return done ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int adapter_close(void* c) {
  auto* a = static_cast<Adapter*>(c);
  int rc = a->closefn ? a->closefn(a->cookie) : 0;
  free(a);
  return rc;
}

}  // namespace

extern "C" FILE* platform_funopen(void* cookie, funopen_read_fn readfn, funopen_write_fn writefn,
                                  funopen_close_fn closefn) {
  auto* a = static_cast<Adapter*>(malloc(sizeof(Adapter)));
  if (!a) {
    errno = ENOMEM;
    return nullptr;
  }
  *a = Adapter{cookie, readfn, writefn, closefn};
  cookie_io_functions_t io = {adapter_read, adapter_write, nullptr, adapter_close};
  const char* mode = readfn && writefn ? "r+" : (writefn ? "w" : "r");
  FILE* f = fopencookie(a, mode, io);
  if (!f) free(a);
  return f;
}
