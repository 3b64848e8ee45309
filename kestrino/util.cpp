// Thread start-up shared by the agent's units.
#include <pthread.h>
#include <signal.h>

#include "kestrino/klog.h"

// Returns pthread_create's result, 0 or a positive error number; *id is written only on success.
extern "C" int kestrino_start_thread_id(void* (*fn)(void*), void* arg, int detached,
                                        pthread_t* id) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGHUP);
  sigaddset(&block, SIGABRT);
  // A new thread inherits its creator's signal mask, so blocking around pthread_create leaves
  // SIGHUP and SIGABRT blocked in the thread, while the caller gets its own mask back afterwards.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(&t, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc == 0 && id) *id = t;
  return rc;
}

extern "C" int kestrino_start_thread(void* (*fn)(void*), void* arg, int detached) {
  return kestrino_start_thread_id(fn, arg, detached, nullptr);
}
