// Host half of the supplicant control client: stands in for the platform's
// additions to the wpa_ctrl library (reserved socket names, the cleanup of
// client sockets). Control and client sockets are files under the device
// root, so one device's supplicant never meets another's.
#include "platform/wpa_ctrl.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "platform/host/host_files.h"

namespace {

// Longest file name a local socket address holds, its terminating zero
// excluded.
constexpr size_t kSocketNameMax = sizeof(sockaddr_un{}.sun_path) - 1;

// The device path a control socket name stands for; empty (errno EINVAL)
// for a reserved name that is not one path component.
std::string device_socket_path(const char* ctrl_path) {
  const size_t prefix = strlen(WPA_CTRL_ANDROID_PREFIX);
  if (strncmp(ctrl_path, WPA_CTRL_ANDROID_PREFIX, prefix) != 0) return ctrl_path;
  const char* name = ctrl_path + prefix;
  if (!*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    errno = EINVAL;
    return std::string();
  }
  return std::string("/dev/socket/") + name;
}

std::string host_socket_path(const char* ctrl_path) {
  if (!ctrl_path || !*ctrl_path) {
    errno = EINVAL;
    return std::string();
  }
  std::string dev = device_socket_path(ctrl_path);
  if (dev.empty()) return dev;
  return platform::host::resolve_in_root(nullptr, dev.c_str());
}

}  // namespace

extern "C" struct wpa_ctrl* platform_wpa_ctrl_open(const char* ctrl_path) {
  std::string server = host_socket_path(ctrl_path);
  if (server.empty()) return nullptr;
  std::string client_dir = platform::host::resolve_in_root(nullptr, WPA_CTRL_CLIENT_DIR);
  if (client_dir.empty()) return nullptr;
  // The library names its end "<dir>/wpa_ctrl_<pid>-<n>"; 24 bytes cover
  // the name part.
  if (server.size() > kSocketNameMax || client_dir.size() + 24 > kSocketNameMax) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return wpa_ctrl_open2(server.c_str(), client_dir.c_str());
}

extern "C" void wpa_ctrl_cleanup(void) {
  std::string dir = platform::host::resolve_in_root(nullptr, WPA_CTRL_CLIENT_DIR);
  if (dir.empty()) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const char prefix[] = "wpa_ctrl_";
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, prefix, sizeof prefix - 1) != 0) continue;
    // The name carries the pid of the process that bound it.
    char* end = nullptr;
    long pid = strtol(e->d_name + sizeof prefix - 1, &end, 10);
    if (pid > 0 && end && *end == '-' && (kill((pid_t)pid, 0) == 0 || errno == EPERM)) continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

extern "C" int platform_wpa_ctrl_server_uid(struct wpa_ctrl* ctrl, const char* ctrl_path,
                                            uid_t* uid) {
  if (!ctrl || !uid) {
    errno = EINVAL;
    return -1;
  }
  // A connected datagram socket carries no credentials on Linux (pid 0);
  // only a stream peer's are real.
  ucred cred;
  socklen_t len = sizeof cred;
  int fd = wpa_ctrl_get_fd(ctrl);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
      cred.pid > 0) {
    *uid = cred.uid;
    return 0;
  }
  std::string server = host_socket_path(ctrl_path);
  if (server.empty()) return -1;
  struct stat st;
  if (lstat(server.c_str(), &st) != 0) return -1;
  if (!S_ISSOCK(st.st_mode)) {
    errno = ENOTSOCK;
    return -1;
  }
  *uid = st.st_uid;
  return 0;
}
