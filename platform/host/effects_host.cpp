// Host half of device effects: stands in for the reboot call, kill(2),
// init_module(2)/delete_module(2), mount(2)/umount(2), sync and the legacy
// wake-lock interface. Nothing here reaches the host; see platform/effects.h.
#include "platform/effects.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/device_root.h"
#include "platform/files.h"
#include "platform/host/host_files.h"
#include "platform/host/host_access.h"

namespace {

// The scenario's chosen errno for an effect, 0 for success.
int scripted_result(const char* what) {
  std::string v = platform::host::config_value_in_root(nullptr, "/dev/sim/results", what);
  return v.empty() ? 0 : atoi(v.c_str());
}

int finish(const char* what) {
  int e = scripted_result(what);
  if (e == 0) return 0;
  errno = e;
  return -1;
}

// A simulated /proc entry holds only plain files. `dir` is a device path.
void remove_tree(const std::string& dir) {
  if (DIR* d = dev_opendir(dir.c_str())) {
    while (dirent* ent = readdir(d)) {
      if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) continue;
      dev_unlink((dir + "/" + ent->d_name).c_str());
    }
    closedir(d);
  }
  dev_rmdir(dir.c_str());
}

int write_sysfs(const char* device_path, const char* text) {
  int fd = platform::host::open_in_root(nullptr, device_path, O_WRONLY);
  if (fd < 0) return -1;
  ssize_t n = write(fd, text, strlen(text));
  close(fd);
  return n < 0 ? -1 : 0;
}

}  // namespace

namespace platform::host {

int record_effect(const std::string& root, const std::string& body) {
  const char* r = root.empty() ? nullptr : root.c_str();
  make_dirs_in_root(r, "/dev", 0755);
  std::string line = std::to_string(getpid()) + " " + body + "\n";
  return append_file_in_root(r, "/dev/effects", line, 0644);
}

}  // namespace platform::host

extern "C" int platform_effect(const char* fmt, ...) {
  char body[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(body, sizeof body, fmt, ap);
  va_end(ap);
  const char* root = platform_device_root();
  if (!root) {
    errno = ENOENT;
    return -1;
  }
  return platform::host::record_effect(root, body);
}

extern "C" int platform_reboot(unsigned cmd, int flags, const char* reason) {
  platform_effect("reboot 0x%X %d %s", cmd, flags, reason ? reason : "");
  // A reboot runs no exit handlers of the process, and neither does this:
  // what the program still holds is not freed (nor reported as leaked).
  fflush(nullptr);
  _exit(0);
}

extern "C" int platform_kill(pid_t pid, int sig) {
  // Only processes of the simulated /proc exist for this device.
  std::string dir = "/proc/" + std::to_string(pid);
  struct stat st;
  if (pid <= 0 || dev_stat((dir + "/status").c_str(), &st) != 0) {
    platform_effect("kill %d %d refused: no such process on the device", pid, sig);
    errno = ESRCH;
    return -1;
  }
  platform_effect("kill %d %d", pid, sig);
  if (sig == SIGTERM || sig == SIGKILL || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT)
    remove_tree(dir);
  return 0;
}

extern "C" int platform_init_module(const void* image, size_t len, const char* params) {
  (void)image;
  platform_effect("init_module %zu bytes params=\"%s\"", len, params ? params : "");
  return finish("init_module");
}

extern "C" int platform_delete_module(const char* name, unsigned flags) {
  platform_effect("delete_module %s 0x%X", name ? name : "", flags);
  return finish("delete_module");
}

extern "C" int platform_mount(const char* source, const char* target, const char* fstype,
                              unsigned long flags, const void* data) {
  (void)data;
  platform_effect("mount %s %s %s 0x%lX", source ? source : "", target ? target : "",
                  fstype ? fstype : "", flags);
  return finish("mount");
}

extern "C" int platform_umount(const char* target) {
  platform_effect("umount %s", target ? target : "");
  return finish("umount");
}

extern "C" void platform_sync(void) {
  platform_effect("sync");
  const char* root = platform_device_root();
  if (!root) return;
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

extern "C" int acquire_wake_lock(int lock, const char* id) {
  platform_effect("wake_lock %d %s", lock, id ? id : "");
  write_sysfs("/sys/power/wake_lock", id ? id : "");
  return 0;
}

extern "C" int release_wake_lock(const char* id) {
  platform_effect("wake_unlock %s", id ? id : "");
  write_sysfs("/sys/power/wake_unlock", id ? id : "");
  return 0;
}
