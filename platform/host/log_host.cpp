// Host half of logging: stands in for logd. liblog is real (Debian's
// android-liblog); its output is sent to "$DEVICE_ROOT/dev/log/main" in
// logcat's "threadtime" layout, one write per line so that the processes of
// one device root can share the file.
#include "platform/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/device_root.h"
#include "platform/host/host_files.h"

namespace {

std::atomic<int> g_log_fd{-1};
bool g_to_stderr = false;

char priority_letter(int prio) {
  static const char kLetters[] = "??VDIWEF";
  return (prio >= 0 && prio < 8) ? kLetters[prio] : '?';
}

void write_line(int fd, const char* header, const char* text, size_t len) {
  std::string line(header);
  line.append(text, len);
  line += '\n';
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
}

void host_logger(const struct __android_logger_data* data, const char* message) {
  // The host's own time, not the device's (platform/clock.h): log lines of
  // the programs, the simulator and the tests interleave in one file and
  // are read against each other by a person.
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char header[128];
  snprintf(header, sizeof header, "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c %-8s: ",
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
           static_cast<int>(tv.tv_usec / 1000), static_cast<int>(getpid()),
           static_cast<int>(syscall(SYS_gettid)), priority_letter(data->priority),
           data->tag ? data->tag : "");
  // Like logcat: a message of several lines gives several lines, each with
  // the header; trailing newlines give none.
  const char* p = message;
  size_t n = strlen(p);
  while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r')) n--;
  int fd = g_log_fd.load();
  size_t start = 0;
  do {
    size_t end = start;
    while (end < n && p[end] != '\n') end++;
    if (fd >= 0) write_line(fd, header, p + start, end - start);
    if (g_to_stderr) write_line(2, header, p + start, end - start);
    start = end + 1;
  } while (start < n);
}

}  // namespace

extern "C" void platform_log_install(void) {
  const char* env = getenv("PLATFORM_LOG_STDERR");
  g_to_stderr = env && strcmp(env, "1") == 0;
  if (platform_device_root()) {
    platform::host::make_dirs_in_root(nullptr, "/dev/log", 0755);
    int fd = platform::host::open_in_root(nullptr, "/dev/log/main", O_WRONLY | O_APPEND | O_CREAT,
                                          0644);
    if (fd >= 0) {
      int old = g_log_fd.exchange(fd);
      if (old >= 0) close(old);
    }
  }
  __android_log_set_logger(host_logger);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

extern "C" int platform_logf(int prio, const char* tag, const char* func, int line,
                             int errno_suffix, const char* fmt, ...) {
  int saved = errno;
  char msg[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  if (n < 0) msg[0] = 0;
  size_t len = strlen(msg);
  // Keep the message's own line ending after the suffix.
  size_t body = len;
  while (body > 0 && (msg[body - 1] == '\n' || msg[body - 1] == '\r')) body--;
  std::string text = std::string(func ? func : "?") + ": " + std::string(msg, body);
  if (errno_suffix) {
    char suffix[256];
    snprintf(suffix, sizeof suffix, "[%d][%s][%d]", saved, strerror(saved), line);
    text += suffix;
  }
  text.append(msg + body, len - body);
  int rc = __android_log_print(prio, tag, "%s", text.c_str());
  errno = saved;
  return rc;
}
