// Internal to the kestrino library: logging to the system log and, while the
// debug switch is on, to the debug log file with a one-letter level prefix;
// helper threads. Fixed-size text buffers are filled through common/text.h.
//
// A translation unit defines LOG_TAG ("Kestrno" for the link and drivers,
// "KESTRINO" for the dispatcher and handlers, "kestrino" for the plug-in
// loader) before including this header. Messages are written without the
// function name; it is added as "func(): ".
#pragma once

#include <stdarg.h>
#include <pthread.h>
#include <stddef.h>

#include "platform/log.h"

#ifdef __cplusplus
extern "C" {
#endif

// Logs one message under `tag`, naming `func` as "func(): ". The agent's
// lines carry no errno suffix (`errno_suffix` is accepted and ignored: its
// texts format errno themselves where they show it). errno is preserved.
void kestrino_log(int prio, const char* tag, const char* func, int line, int errno_suffix,
                  const char* fmt, ...) __attribute__((format(printf, 6, 7)));

// Starts a thread running fn(arg) with SIGHUP and SIGABRT blocked in it, so
// that those signals reach the link thread. Returns 0 or an errno value.
int kestrino_start_thread(void* (*fn)(void*), void* arg, int detached);
// As kestrino_start_thread; *id receives the thread on success (join it
// when not detached).
int kestrino_start_thread_id(void* (*fn)(void*), void* arg, int detached, pthread_t* id);

#ifdef __cplusplus
}
#endif

#define KLOG_FN(prio, func, sfx, ...) kestrino_log((prio), LOG_TAG, (func), __LINE__, (sfx), __VA_ARGS__)
#define KLOGD(...) KLOG_FN(ANDROID_LOG_DEBUG, __func__, 0, __VA_ARGS__)
#define KLOGI(...) KLOG_FN(ANDROID_LOG_INFO, __func__, 0, __VA_ARGS__)
#define KLOGW(...) KLOG_FN(ANDROID_LOG_WARN, __func__, 0, __VA_ARGS__)
#define KLOGE(...) KLOG_FN(ANDROID_LOG_ERROR, __func__, 1, __VA_ARGS__)
// The agent's assertion texts are log lines only; none stops the process.
#define KASSERT_AT(line) \
  KLOG_FN(ANDROID_LOG_ERROR, __func__, 0, "!!!!!!!! %s(), line: %d Asserted !!!!!!!!\n\n", __func__, (line))
#define KASSERT_LOG() KASSERT_AT(__LINE__)
