// Start-up and the root menu loop.
#define LOG_TAG "FACTORY"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "platform/shell.h"
#include "platform/sockets.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/eng_modules.h"
#include "quarrybench/core/results.h"
#include "quarrybench/core/touch.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/runner.h"
#include "quarrybench/services/modem.h"
#include "screen/screen.h"

// Brings the test program up in a fixed order and then turns the calling thread into the root menu
// loop, which never returns. Slow or endless work goes to detached threads: log capture, modem
// initialisation and one drain per readback port. Nobody joins them, so a failure there is only
// logged and start-up goes on. The one step that can hold start-up is the wait for the modem
// control service, entered only when the boot command line asks for it.
menu root_menu_view;

namespace {

const char kControlSocket[] = "control_modem";
const char kModemAlive[] = "Modem Alive";
enum { CMDLINE_MAX = 4095, CONTROL_READ_SIZE = 128, READBACK_READ_SIZE = 2048 };

// Pthread calls report an error through their return value, so it is copied into errno for the
// caller. The thread cannot be joined, so whatever `arg` refers to must outlive this call.
bool start_detached(void* (*fn)(void*), void* arg) {
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&t, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) errno = rc;
  return rc == 0;
}

// Keeps one older log: the previous "last" file is deleted, the current one takes its name, and
// logcat writes a new one. A failed step before the launch ends the thread, leaving this run
// without a captured log.
void* test_printlog_thread(void*) {
  LOGD("test_printlog_thread start\n");
  char state[PROPERTY_VALUE_MAX];
  property_get("ro.crypto.state", state, "NONE");
  LOGD("in %s: ro.crypto.state=%s\n\n", __func__, state);
  const char* dir = strcmp(state, "encrypted") == 0 ? "/cache/quarrybench_log" : "/data/qrel/quarrybench_log";
  if (dev_mkdir(dir, 0777) < 0 && errno != EEXIST) {
    LOGE("mkdir %s failed.\n", dir);
    return nullptr;
  }
  // The process umask can strip bits from the mode given to mkdir, and an existing directory keeps
  // its old mode, so the mode is set again.
  if (dev_chmod(dir, 0777) < 0) {
    LOGE("chmod %s failed.\n", dir);
    return nullptr;
  }
  char last[128], current[128];
  snprintf(last, sizeof last, "%s/last_quarrybench.log", dir);
  snprintf(current, sizeof current, "%s/quarrybench.log", dir);
  if (dev_access(last, F_OK) == 0 && dev_unlink(last) < 0) {
    LOGE("remove failed.\n");
    return nullptr;
  }
  if (dev_access(current, F_OK) == 0 && dev_rename(current, last) < 0) {
    LOGE("rename failed.\n");
    return nullptr;
  }
  int fd = dev_open(current, O_RDWR | O_CREAT, 0777);
  if (fd < 0 && errno != EEXIST) {
    LOGE("creat %s failed.\n", current);
    return nullptr;
  }
  // The open only makes the file exist for the chmod; logcat is given the path, not this
  // descriptor.
  if (fd >= 0) dev_close(fd);
  if (dev_chmod(current, 0777) < 0) {
    LOGE("chmod %s failed.\n", current);
    return nullptr;
  }
  // The command runs without a shell: platform_system carries out its words
  // directly, so the path cannot change what runs.
  char cmd[128];
  if (text_format(cmd, sizeof cmd, "logcat -v threadtime -f %s & ", current) < 0) {
    LOGD("logcat cmdline too long for %s\n", current);
    return nullptr;
  }
  LOGD("logcat cmdline = %s\n", cmd);
  if (platform_system(cmd) != 0) {
    LOGE("system failed.\n");
  } else {
    platform_system("sync");
  }
  return nullptr;
}

// True when the boot command line's "modem=" value is exactly "shutdown".
bool factrory_parse_cmdline() {
  int fd = dev_open("/proc/cmdline", O_RDONLY);
  if (fd < 0) {
    LOGD("/proc/cmdline open error\n");
    return false;
  }
  static char cmdline[CMDLINE_MAX + 1];
  // At most 4095 bytes are read into 4096, so the terminator written at index `n` stays inside the
  // buffer.
  ssize_t n = dev_read(fd, cmdline, CMDLINE_MAX);
  if (n < 1) {
    LOGD("cmdline modem=NULL\n");
    dev_close(fd);
    return false;
  }
  cmdline[n] = 0;
  LOGD("cmdline %s\n", cmdline);
  const char* at = strstr(cmdline, "modem=");
  if (!at) {
    LOGD("cmdline 'modem=' is not exist\n");
    dev_close(fd);
    return false;
  }
  const char* value = at + strlen("modem=");
  // The line ends with a newline on the device: any white space ends the value.
  size_t len = 0;
  while (value[len] && !isspace((unsigned char)value[len])) len++;
  LOGD("cmdline len = %zu, str=%.*s\n", len, (int)len, value);
  dev_close(fd);
  // The length test makes the match exact: "modem=shutdown quiet" gives length 8 and matches,
  // while "modem=shut" would pass strncmp alone with length 4.
  return len == strlen("shutdown") && strncmp(value, "shutdown", len) == 0;
}

// Waits until the modem control service says "Modem Alive" in one read.
void detect_modem_control() {
  // There is no timeout: the outer loop reconnects whenever the service hangs up, and the caller
  // stays blocked until the text arrives.
  for (;;) {
    LOGD("try to connect socket %s...\n", kControlSocket);
    int fd;
    do {
      // Sleeping before each attempt keeps the loop from spinning while the socket does not exist
      // yet.
      platform_usleep(10 * 1000);
      fd = platform_local_client(kControlSocket, SOCK_STREAM);
      LOGD("connect socket %s control_fd=%d\n", kControlSocket, fd);
    } while (fd < 0);
    LOGD("connect socket %s success\n", kControlSocket);
    for (;;) {
      // One byte stays zero so the buffer is always a terminated text.
      char buf[CONTROL_READ_SIZE];
      memset(buf, 0, sizeof buf);
      LOGD("Monioring modem state on socket %s...\n", kControlSocket);
      ssize_t n;
      do {
        n = read(fd, buf, sizeof buf - 1);
      } while (n < 0 && errno == EINTR);
      LOGD("read %zd from fd %d\n", n, fd);
      // Zero means the peer closed and a negative value a real error, as EINTR was retried above;
      // both lead to a new connection.
      if (n <= 0) break;
      LOGD("read numRead=%zd, buf=%s\n", n, buf);
      if (memmem(buf, (size_t)n, kModemAlive, strlen(kModemAlive))) {
        close(fd);
        return;
      }
    }
    close(fd);
  }
}

// Drains one readback port for the life of the process; what it reads is
// dropped. A port that failed to open logs a read error once a second.
void* test_channel_init(void* arg) {
  // The descriptor travels inside the pointer value, so no storage of the starting loop has to
  // stay alive.
  int fd = (int)(intptr_t)arg;
  char buf[READBACK_READ_SIZE];
  for (;;) {
    memset(buf, 0, sizeof buf);
    ssize_t n = fd >= 0 ? dev_read(fd, buf, sizeof buf) : -1;
    if (n <= 0) {
      if (fd < 0) errno = EBADF;
      LOGE("mmitest [fp:%d] read stty_lte0 length error\n", fd);
      // Without the pause, a port that keeps failing or reporting end of file would make this loop
      // spin.
      platform_sleep(1);
    }
  }
  return nullptr;
}

// Only the value "1" selects the lte ports; an unset property reads "not_find" and selects the
// others. Each thread takes over its descriptor, even a negative one.
void test_tel_init() {
  char value[PROPERTY_VALUE_MAX];
  property_get("persist.modem.l.enable", value, "not_find");
  static const char* const lte[2] = {"/dev/stty_lte0", "/dev/stty_lte3"};
  static const char* const w[2] = {"/dev/stty_w0", "/dev/stty_w3"};
  const char* const* ports = strcmp(value, "1") == 0 ? lte : w;
  for (int i = 0; i < 2; i++) {
    LOGD("n=%d tel_autofeedback_port[%d] =%s\n", 2, i, ports[i]);
    int fd = dev_open(ports[i], O_RDWR);
    if (fd < 0) LOGE("open readback channel %d faild\n", i);
    if (!start_detached(test_channel_init, (void*)(intptr_t)fd))
      LOGE("mmitest read %s thread start failed.\n", ports[i]);
  }
}

// The chosen action runs on this thread, so the menu handles no keys until it returns.
[[noreturn]] void root_menu_loop(menu* m) {
  for (;;) {
    draw_menu(m);
    LOGD("mmitest waite key\n");
    int key = ui_wait_key();
    LOGD("the pressed key = %d\n", key);
    int row = menu_change(m, device_handle_key(key));
    // No action, a page change, back or home: the root menu has no parent.
    if (row < 0) continue;
    draw_menu(m);
    m->root_index = m->highlight;
    if (m->items[row].func) m->items[row].func();
    // Keys still queued from the action are dropped, so they cannot move or select in the menu.
    ui_clear_key_queue();
  }
}

}  // namespace

void quarrybench_run(void) {
  LOGD("==== factory test start ====\n");
  if (!start_detached(test_printlog_thread, nullptr))
    LOGE("mmitest test_printlog_thread start failed.\n");
  // This must precede the modem thread, which would otherwise start before the control service has
  // reported the modem alive.
  if (factrory_parse_cmdline()) detect_modem_control();
  if (!start_detached(modem_init_func, nullptr))
    LOGE("mmitest create modem_init_func thread failed.\n");
  LOGD("mmitest start ui_init!!\n");
  chnl_init();
  ui_set_event_filter(touch_handle_input);
  ui_init();
  test_tel_init();
  parse_config();
  test_result_mkdir();
  read_bin();
  config_supported_item();
  menu* m = &root_menu_view;
  memset(m, 0, sizeof *m);
  set_menu(m, ROOT_MENU);
  PLOG_FN(ANDROID_LOG_DEBUG, "show_root_menu", 0, "native mmi: show root menu\n");
  root_menu_loop(m);
}
