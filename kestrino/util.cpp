// Small helpers shared by the agent's units: the bounded format and thread
// start-up.
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>

#include "kestrino/klog.h"

extern "C" int kestrino_format(char* buf, size_t size, const char* fmt, ...) {
  if (size == 0) return -1;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (n < 0) {
    buf[0] = 0;
    return -1;
  }
  return static_cast<size_t>(n) < size ? n : -1;
}

extern "C" int kestrino_start_thread(void* (*fn)(void*), void* arg, int detached) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGHUP);
  sigaddset(&block, SIGABRT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(&t, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc;
}
