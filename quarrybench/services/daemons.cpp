// Text commands to the connectivity daemon ("tolvad") and the modem log
// daemon ("vetchcore") over their abstract local sockets.
#define LOG_TAG "FACTORY"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sockets.h"
#include "quarrybench/services/modem.h"

namespace {

enum { DAEMON_TRIES = 10, DAEMON_TRY_GAP_US = 10 * 1000 };

// Sends `cmd` with its terminating zero byte on the first connection made.
int daemon_send(const char* fn, const char* name, const char* cmd) {
  for (int i = 1; i <= DAEMON_TRIES; i++) {
    platform_usleep(DAEMON_TRY_GAP_US);
    int fd = platform_local_client(name, SOCK_STREAM);
    if (fd < 0) {
      PLOG_FN(ANDROID_LOG_ERROR, fn, 1, "connect %s failed (try %d)\n", name, i);
      continue;
    }
    PLOG_FN(ANDROID_LOG_DEBUG, fn, 0, "connect %s: send %s\n", name, cmd);
    size_t len = strlen(cmd) + 1;
    ssize_t w = send(fd, cmd, len, MSG_NOSIGNAL);
    if (w < 0 || (size_t)w != len) PLOG_FN(ANDROID_LOG_ERROR, fn, 1, "write %s to %s failed\n", cmd, name);
    close(fd);
    return 0;
  }
  return -1;
}

}  // namespace

extern "C" {

int wcn_send_at(const char* cmd) { return daemon_send("wcn_send_at", "tolvad", cmd); }

int vetchcore_send(const char* cmd) { return daemon_send("vetchcore_send", "vetchcore", cmd); }

int flush_wcn_log(void) {
  wcn_send_at("wcn poweron");
  wcn_send_at("wcn at+flushwcnlog");
  vetchcore_send("SAVE_LAST_LOG WCN");
  return 0;
}

}  // extern "C"
