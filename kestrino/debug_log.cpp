// The agent's diagnostic outputs beside the link: the copy of every message
// into the debug log file while the debug switch is on, and the capture of
// the system log into a file by a detached thread.
#define LOG_TAG "Kestrno"
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "common/text.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace {

std::atomic<int> g_enabled{0};
// Guards the file and the shared formatting buffer; taken around opening,
// formatting and writing, because handler-side threads log too.
std::mutex g_file_mu;
FILE* g_file = nullptr;
char g_fmt_buf[4096];
// At most this many characters of one message go to the file.
constexpr size_t kFileMsgMax = 4090;

char g_logcat_path[65];

char level_letter(int prio) {
  switch (prio) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

// Caller holds g_file_mu.
void open_locked(const char* path) {
  if (g_file) {
    LOGE("!!!!!!!! %s(), line: %d Asserted !!!!!!!!\n", "dbgMsg2FileOpen", __LINE__);
    fclose(g_file);
    g_file = nullptr;
  }
  FILE* f = dev_fopen(path, "a+");
  if (!f) return;
  struct stat st;
  // The size is looked at only here: the file may grow past the limit while
  // the agent runs.
  if (fstat(fileno(f), &st) == 0 && st.st_size > KESTRINO_DEBUG_LOG_LIMIT) {
    fclose(f);
    f = dev_fopen(path, "w");
  }
  g_file = f;
}

// Caller holds g_file_mu. Writes g_fmt_buf (length n) with a line end.
void write_locked(size_t n) {
  if (n == 0 || (g_fmt_buf[n - 1] != '\n' && g_fmt_buf[n - 1] != '\r')) g_fmt_buf[n++] = '\n';
  fwrite(g_fmt_buf, 1, n, g_file);
  fflush(g_file);
}

// Formats into the shared buffer under the lock and appends to the file.
void file_vprintf(const char* fmt, va_list ap) {
  if (!g_enabled.load()) return;
  std::lock_guard<std::mutex> lock(g_file_mu);
  if (!g_file) {
    char path[64];
    if (text_format(path, sizeof path, "%s/%s", "/data", "kestrno.log") < 0) return;
    open_locked(path);
    if (!g_file) return;
  }
  // A longer message goes to the file cut to its first kFileMsgMax characters.
  text_vformat(g_fmt_buf, kFileMsgMax + 1, fmt, ap);
  write_locked(strlen(g_fmt_buf));
}

void* logcat_thread(void*) {
  char cmd[128];
  if (text_format(cmd, sizeof cmd, "rm %s", g_logcat_path) >= 0) platform_system(cmd);
  if (text_format(cmd, sizeof cmd, "logcat -v time -f %s", g_logcat_path) >= 0)
    platform_system(cmd);  // runs for as long as the logging tool runs
  return nullptr;
}

}  // namespace

extern "C" void kestrino_log(int prio, const char* tag, const char* func, int line,
                             int errno_suffix, const char* fmt, ...) {
  int saved = errno;
  char msg[2048];
  va_list ap;
  va_start(ap, fmt);
  // Messages longer than the buffer are logged cut.
  text_vformat(msg, sizeof msg, fmt, ap);
  va_end(ap);
  // The agent's lines name their function as "func(): " and carry no errno
  // suffix; where a text wants errno it formats it itself.
  (void)errno_suffix;
  char name[128];
  text_format(name, sizeof name, "%s()", func ? func : "?");
  errno = saved;
  platform_logf(prio, tag, name, line, 0, "%s", msg);
  if (g_enabled.load()) dbgMsg2File("%c %s: %s", level_letter(prio), name, msg);
  errno = saved;
}

extern "C" void dbgMsg2FileEnable(int on) { g_enabled.store(on != 0); }

extern "C" int dbgMsg2FileOpen(const char* path) {
  std::lock_guard<std::mutex> lock(g_file_mu);
  open_locked(path);
  return 0;
}

extern "C" void dbgMsg2File(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  file_vprintf(fmt, ap);
  va_end(ap);
}

extern "C" void dbgMsg2FileClose(void) {
  std::lock_guard<std::mutex> lock(g_file_mu);
  if (g_file) fclose(g_file);
  g_file = nullptr;
}

extern "C" int dbgLogcat2File(const char* path) {
  if (text_copy(g_logcat_path, sizeof g_logcat_path, path) < 0) {
    LOGE("capture path '%s' is longer than %zu characters\n", path, sizeof g_logcat_path - 1);
    return -1;
  }
  if (kestrino_start_thread(logcat_thread, nullptr, 1) != 0) {
    LOGE("can't start the capture thread\n");
    return -1;
  }
  return 0;
}
