// The supplicant layer of the Wi-Fi client: its files, its start and stop
// through init, and the control connection.
#define LOG_TAG "WifiHW"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "platform/wpa_ctrl.h"
#include "quarrybench/services/wifi.h"

namespace {

// 200 polls of 100 ms allow 20 s for a start, 50 allow 5 s for a stop.
enum {
  START_POLLS = 200,  // x 100 ms
  STOP_POLLS = 50,
  POLL_US = 100 * 1000,
  COPY_PIECE = 2048,
  PATH_SIZE = 256,
  FILE_MODE = 0660,
};

// The content of a new entropy file; the supplicant mixes it into its pool
// and replaces it with its own.
const unsigned char kEntropy[WIFI_ENTROPY_BYTES] = {0x02, 0x11, 0xbe, 0x33, 0x43, 0x35, 0x68,
                                                    0x47, 0x84, 0x99, 0xa9, 0x2b, 0x1c, 0xd3,
                                                    0xee, 0xff, 0xf1, 0xe2, 0xd3, 0xc4, 0xb5};

// ctrl_conn carries commands and their replies; monitor_conn is attached to receive the
// supplicant's own events, which would otherwise mix with the replies. Both are null while
// disconnected.
wpa_ctrl* ctrl_conn;
wpa_ctrl* monitor_conn;
// Written to when a command timed out, so that a reader of the monitor
// connection wakes up.
int exit_sockets[2] = {-1, -1};

void service_names(int p2p, const char** name, const char** prop) {
  *name = p2p ? WIFI_P2P_SUPPLICANT_NAME : WIFI_SUPPLICANT_NAME;
  *prop = p2p ? WIFI_P2P_SUPPLICANT_PROP : WIFI_SUPPLICANT_PROP;
}

// The match is exact: a state such as "restarting" counts neither as running nor as stopped, so
// the callers keep waiting.
bool property_is(const char* key, const char* want) {
  char value[PROPERTY_VALUE_MAX];
  property_get(key, value, "");
  return strcmp(value, want) == 0;
}

// A new file of the supplicant's: mode 0660, system's, group wifi. On
// failure the file is removed.
int own_file(const char* path) {
  // The mode given to open is reduced by the umask (0660 under 077 gives 0600), so it is set again
  // here. This comes before the chown, because an unprivileged process may not change the mode of
  // a file it no longer owns.
  if (dev_chmod(path, FILE_MODE) != 0) {
    LOGE("Error changing permissions of %s to 0660\n", path);
    dev_unlink(path);
    return -1;
  }
  if (dev_chown(path, WIFI_FILE_UID, WIFI_FILE_GID) != 0) {
    LOGE("Error changing group ownership of %s to %d\n", path, WIFI_FILE_GID);
    dev_unlink(path);
    return -1;
  }
  return 0;
}

// Opens again when a signal interrupts the call; any other failure is returned with errno intact
// for the caller's message.
int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = dev_open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A plain interface name: one path component of letters, digits and
// "._-", as the kernel names network interfaces.
bool plain_iface(const char* iface) {
  // The name becomes the last part of a socket path. "." and ".." would pass the character test
  // below yet name a directory, so they are refused first; "wlan0" passes and "a/b" fails at the
  // slash.
  if (!*iface || strcmp(iface, ".") == 0 || strcmp(iface, "..") == 0) return false;
  for (const char* p = iface; *p; p++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int ensure_entropy_file_exists(void) {
  if (dev_access(WIFI_ENTROPY_FILE, R_OK | W_OK) == 0) return 0;
  // The file exists but may not be used: widening its mode is enough, and its content is kept.
  // errno still belongs to dev_access here, so no call may come between.
  if (errno == EACCES) {
    if (dev_chmod(WIFI_ENTROPY_FILE, FILE_MODE) != 0) {
      LOGE("Cannot set RW to \"%s\"\n", WIFI_ENTROPY_FILE);
      return -1;
    }
    return 0;
  }
  int fd = open_retrying(WIFI_ENTROPY_FILE, O_CREAT | O_TRUNC | O_WRONLY, FILE_MODE);
  if (fd < 0) {
    LOGE("Cannot create \"%s\"\n", WIFI_ENTROPY_FILE);
    return -1;
  }
  ssize_t n = dev_write(fd, kEntropy, sizeof kEntropy);
  dev_close(fd);
  // A short write counts as a failure. The partial file has to go, because the access check at the
  // top would accept it on the next call.
  if (n != (ssize_t)sizeof kEntropy) {
    LOGE("Error writing \"%s\"\n", WIFI_ENTROPY_FILE);
    dev_unlink(WIFI_ENTROPY_FILE);
    return -1;
  }
  return own_file(WIFI_ENTROPY_FILE);
}

extern "C" int ensure_config_file_exists(const char* config_file) {
  if (dev_access(config_file, R_OK | W_OK) == 0) return 0;
  if (errno == EACCES) {
    if (dev_chmod(config_file, FILE_MODE) != 0) {
      LOGE("Cannot set RW to \"%s\"\n", config_file);
      return -1;
    }
    return 0;
  }
  // Only a missing file is made from the template. After any other error a configuration may
  // exist, and creating it with O_TRUNC would wipe it.
  if (errno != ENOENT) {
    LOGE("Cannot access \"%s\": %s\n", config_file, strerror(errno));
    return -1;
  }
  int src = open_retrying(WIFI_SUPP_CONFIG_TEMPLATE, O_RDONLY, 0);
  if (src < 0) {
    LOGE("Cannot open \"%s\": %s\n", WIFI_SUPP_CONFIG_TEMPLATE, strerror(errno));
    return -1;
  }
  int dst = open_retrying(config_file, O_CREAT | O_TRUNC | O_WRONLY, FILE_MODE);
  if (dst < 0) {
    LOGE("Cannot create \"%s\": %s\n", config_file, strerror(errno));
    dev_close(src);
    return -1;
  }
  char buf[COPY_PIECE];
  // Copies until a read returns 0: a 5000-byte template goes over in pieces of 2048, 2048 and 904
  // bytes. An interrupted read is repeated.
  for (;;) {
    ssize_t n = dev_read(src, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LOGE("Error reading \"%s\": %s\n", WIFI_SUPP_CONFIG_TEMPLATE, strerror(errno));
      dev_close(src);
      dev_close(dst);
      dev_unlink(config_file);
      return -1;
    }
    if (n == 0) break;
    if (dev_write(dst, buf, (size_t)n) != n) {
      // A short copy would start the supplicant on half a configuration.
      LOGE("Error writing \"%s\"\n", config_file);
      dev_close(src);
      dev_close(dst);
      dev_unlink(config_file);
      return -1;
    }
  }
  dev_close(src);
  dev_close(dst);
  return own_file(config_file);
}

extern "C" int wifi_start_supplicant(int p2p) {
  const char *name, *prop;
  service_names(p2p, &name, &prop);
  // This comes before the running test, so the P2P configuration is ensured even when the service
  // is already up. A P2P start needs the plain configuration as well.
  if (p2p && ensure_config_file_exists(WIFI_P2P_CONFIG_FILE) < 0) {
    LOGE("Failed to create a p2p config file\n");
    return -1;
  }
  if (property_is(prop, "running")) return 0;
  if (ensure_config_file_exists(WIFI_SUPP_CONFIG_FILE) < 0) {
    LOGE("Wi-Fi will not be enabled\n");
    return -1;
  }
  // Missing entropy is only logged; the start goes on without the file.
  if (ensure_entropy_file_exists() < 0) LOGE("Wi-Fi entropy file was not created.\n");
  // Client sockets of earlier runs would otherwise pile up.
  wpa_ctrl_cleanup();
  // Must be taken before "ctl.start". The property may still say "stopped" from an earlier run,
  // and only a changed serial shows that the value read below is the outcome of this start.
  unsigned serial = platform_property_serial(prop);
  char iface[PROPERTY_VALUE_MAX];
  property_get(WIFI_IFACE_PROP, iface, WIFI_IFACE_DEFAULT);
  property_set("ctl.start", name);
  sched_yield();
  for (int i = 0; i < START_POLLS; i++) {
    unsigned now = platform_property_serial(prop);
    if (now != 0 && now != serial) {
      if (property_is(prop, "running")) return 0;
      if (property_is(prop, "stopped")) return -1;
    }
    platform_usleep(POLL_US);
  }
  LOGD("%s did not start\n", name);
  return -1;
}

// Returns at once if init already reports "stopped"; otherwise it asks for the stop and polls the
// state, as the request itself does not wait.
extern "C" int wifi_stop_supplicant(int p2p) {
  const char *name, *prop;
  service_names(p2p, &name, &prop);
  if (property_is(prop, "stopped")) return 0;
  property_set("ctl.stop", name);
  sched_yield();
  for (int i = 0; i < STOP_POLLS; i++) {
    if (property_is(prop, "stopped")) return 0;
    platform_usleep(POLL_US);
  }
  errno = ETIMEDOUT;
  LOGE("Failed to stop supplicant\n");
  return -1;
}

extern "C" int wifi_supplicant_uid_allowed(uid_t uid) {
  char list[PROPERTY_VALUE_MAX];
  // A list in the property replaces the default ids and does not add to them: with "1010" alone,
  // root and system are refused.
  if (property_get(WIFI_SUPPLICANT_UIDS_PROP, list, nullptr) <= 0)
    return uid == 0 || uid == WIFI_FILE_UID || uid == WIFI_FILE_GID;
  return text_list_has_number(list, uid);
}

// Copes with a partly built connection and with repeated calls, since every handle is tested and
// then reset. The failure paths of wifi_connect_on_socket_path rely on this.
extern "C" void wifi_close_sockets(void) {
  if (ctrl_conn) {
    wpa_ctrl_close(ctrl_conn);
    ctrl_conn = nullptr;
  }
  if (monitor_conn) {
    wpa_ctrl_close(monitor_conn);
    monitor_conn = nullptr;
  }
  for (int& fd : exit_sockets) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Builds the connection in steps: command socket, check of who serves it, monitor socket, attach,
// wake-up pair. A failure after the first step undoes all earlier ones. The handles are
// overwritten, so an earlier connection must have been closed with wifi_close_sockets.
extern "C" int wifi_connect_on_socket_path(const char* path) {
  if (!property_is(WIFI_SUPPLICANT_PROP, "running")) {
    errno = ESRCH;
    LOGE("Supplicant not running, cannot connect\n");
    return -1;
  }
  ctrl_conn = platform_wpa_ctrl_open(path);
  if (!ctrl_conn) {
    LOGE("Unable to open connection to supplicant on \"%s\": %s\n", path, strerror(errno));
    return -1;
  }
  // The socket name comes from a property: only the platform's supplicant
  // may answer on it.
  uid_t uid = (uid_t)-1;
  if (platform_wpa_ctrl_server_uid(ctrl_conn, path, &uid) != 0 ||
      !wifi_supplicant_uid_allowed(uid)) {
    errno = EPERM;
    LOGE("\"%s\" is not served by the supplicant (uid %d)\n", path, (int)uid);
    wifi_close_sockets();
    return -1;
  }
  monitor_conn = platform_wpa_ctrl_open(path);
  if (!monitor_conn) {
    LOGE("Unable to open monitor connection to supplicant on \"%s\"\n", path);
    wifi_close_sockets();
    return -1;
  }
  if (wpa_ctrl_attach(monitor_conn) != 0) {
    LOGE("Unable to attach to the supplicant's monitor on \"%s\"\n", path);
    wifi_close_sockets();
    return -1;
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, exit_sockets) == -1) {
    // Leaves wifi_close_sockets no descriptor to close.
    exit_sockets[0] = exit_sockets[1] = -1;
    LOGE("socketpair failed\n");
    wifi_close_sockets();
    return -1;
  }
  return 0;
}

extern "C" int wifi_connect_to_supplicant(void) {
  char iface[PROPERTY_VALUE_MAX];
  property_get(WIFI_IFACE_PROP, iface, WIFI_IFACE_DEFAULT);
  if (!plain_iface(iface)) {
    errno = EINVAL;
    LOGE("interface name \"%s\" is not one path component\n", iface);
    return -1;
  }
  char path[PATH_SIZE];
  struct stat st;
  // Both path forms share one length check: a negative result from text_format is reported as a
  // name that is too long.
  int n = dev_stat(WIFI_IFACE_DIR, &st) == 0 && S_ISDIR(st.st_mode)
              ? text_format(path, sizeof path, "%s/%s", WIFI_IFACE_DIR, iface)
              : text_format(path, sizeof path, "%swpa_%s", WPA_CTRL_ANDROID_PREFIX, iface);
  if (n < 0) {
    errno = ENAMETOOLONG;
    LOGE("control socket name too long\n");
    return -1;
  }
  return wifi_connect_on_socket_path(path);
}

// *reply_len is both input and output, so the caller must set it to the buffer size again before
// each command. After -2, or a failed request, the reply is not terminated here and must not be
// read as text.
extern "C" int wifi_send_command(const char* command, char* reply, size_t* reply_len) {
  if (!ctrl_conn) {
    LOGD("Not connected to wpa_supplicant - \"%s\" command dropped.\n", command);
    return -1;
  }
  // One byte stays free: the reply is read as text.
  const size_t cap = *reply_len;
  // A size of 0 leaves no room for the closing zero, and cap - 1 would wrap to the largest size_t.
  // With 4096 the request may fill 4095 bytes.
  if (cap == 0) return -1;
  *reply_len = cap - 1;
  int ret = wpa_ctrl_request(ctrl_conn, command, strlen(command), reply, reply_len, nullptr);
  if (ret == -2) {
    LOGD("'%s' command timed out.\n", command);
    // One byte into this end makes the other end, exit_sockets[1], readable.
    if (exit_sockets[0] >= 0) {
      ssize_t w;
      do {
        w = write(exit_sockets[0], "T", 1);
      } while (w < 0 && errno == EINTR);
    }
    return -2;
  }
  if (ret < 0) return -1;
  // The index is limited to the last byte of the buffer, whatever length the request reported.
  reply[*reply_len < cap ? *reply_len : cap - 1] = 0;
  // Only the first four characters count, so "FAIL-BUSY" is a failure too; its text stays in
  // `reply` for the caller.
  if (strncmp(reply, "FAIL", 4) == 0) return -1;
  return 0;
}

extern "C" int wifi_command(const char* command, char* reply, size_t* reply_len) {
  return wifi_send_command(command, reply, reply_len);
}

// Only waits and does not ask init for a stop, so wifi_stop_supplicant has to come first. If the
// supplicant keeps running, it returns after about 5 s without reporting that. It watches the
// plain service, not the P2P one.
extern "C" void wifi_close_supplicant_connection(void) {
  wifi_close_sockets();
  for (int i = 0; i < STOP_POLLS; i++) {
    if (property_is(WIFI_SUPPLICANT_PROP, "stopped")) return;
    platform_usleep(POLL_US);
  }
}
