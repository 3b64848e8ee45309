// Logging through Android's log API (liblog). Every line starts with the
// logging function's name and a colon; error lines end with
// "[errno][its text][source line]". Write the message only:
//
//   LOGD("mmitest start ui_init!!\n");          -> "main: mmitest start ui_init!!"
//   LOGE("mmitest chmod %s failed.\n", dir);    -> "...failed.[13][Permission denied][88]"
//
// A translation unit defines LOG_TAG before including this header.
// PLOG_FN logs under an explicit function name (for texts that name a step
// other than the C function). None of these ends the process.
#pragma once

#include <android/log.h>

#ifdef __cplusplus
extern "C" {
#endif

// Formats `fmt`, prefixes "func: " and, when `errno_suffix` is set, appends
// "[%d][%s][%d]" with the errno seen on entry, its text and `line`. A
// trailing newline of the message stays at the end. Returns what
// __android_log_print returns. errno is preserved.
int platform_logf(int prio, const char* tag, const char* func, int line, int errno_suffix,
                  const char* fmt, ...) __attribute__((format(printf, 6, 7)));

// Host: routes liblog to "$DEVICE_ROOT/dev/log/main" as logcat "threadtime"
// lines, every priority included, and to stderr as well when the
// environment has PLATFORM_LOG_STDERR=1. Called by platform_start; safe to
// call again. On the device this is a no-op (logd is the sink).
void platform_log_install(void);

#ifdef __cplusplus
}
#endif

#ifndef LOG_TAG
#define LOG_TAG "platform"
#endif

#define PLOG_FN(prio, func, errno_suffix, ...) \
  platform_logf((prio), LOG_TAG, (func), __LINE__, (errno_suffix), __VA_ARGS__)
#define LOGV(...) PLOG_FN(ANDROID_LOG_VERBOSE, __func__, 0, __VA_ARGS__)
#define LOGD(...) PLOG_FN(ANDROID_LOG_DEBUG, __func__, 0, __VA_ARGS__)
#define LOGI(...) PLOG_FN(ANDROID_LOG_INFO, __func__, 0, __VA_ARGS__)
#define LOGW(...) PLOG_FN(ANDROID_LOG_WARN, __func__, 0, __VA_ARGS__)
// Error line with the errno suffix.
#define LOGE(...) PLOG_FN(ANDROID_LOG_ERROR, __func__, 1, __VA_ARGS__)
