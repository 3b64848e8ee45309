// Host half of the shell commands (see platform/shell.h); the same forms
// would be carried out the same way on the device.
#define LOG_TAG "platform"
#include "platform/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_root.h"
#include "platform/effects.h"
#include "platform/files.h"
#include "platform/host/host_files.h"
#include "platform/log.h"

namespace {

using platform::host::open_in_root;

constexpr int kFailed = 1 << 8;
constexpr int kRefused = 127 << 8;

std::vector<std::string> split(const char* cmd) {
  std::vector<std::string> words;
  const char* p = cmd;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\n') p++;
    const char* s = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n') p++;
    if (p > s) words.emplace_back(s, p - s);
  }
  return words;
}

bool has_shell_syntax(const char* cmd) { return strpbrk(cmd, ";|`$()<'\"\\{}") != nullptr; }

int cmd_echo(const std::vector<std::string>& w, size_t redirect) {
  if (redirect + 2 != w.size()) return kRefused;
  std::string text;
  for (size_t i = 1; i < redirect; i++) text += (i > 1 ? " " : "") + w[i];
  text += '\n';
  bool append = w[redirect] == ">>";
  int fd = open_in_root(nullptr, w[redirect + 1].c_str(),
                        O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
  if (fd < 0) return kFailed;
  ssize_t n = write(fd, text.data(), text.size());
  close(fd);
  return n == static_cast<ssize_t>(text.size()) ? 0 : kFailed;
}

// Removes one device path, or every name matching the pattern of its last
// component.
int remove_matching(const std::string& device_path, bool force) {
  size_t slash = device_path.rfind('/');
  std::string dir = slash == std::string::npos ? "/" : device_path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? device_path : device_path.substr(slash + 1);
  if (name.find('*') == std::string::npos) {
    if (dev_unlink(device_path.c_str()) == 0) return 0;
    return force && errno == ENOENT ? 0 : kFailed;
  }
  DIR* d = dev_opendir(dir.c_str());
  if (!d) return force ? 0 : kFailed;
  int rc = 0;
  bool any = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || fnmatch(name.c_str(), e->d_name, 0) != 0) continue;
    any = true;
    if (dev_unlink((dir + e->d_name).c_str()) != 0) rc = kFailed;
  }
  closedir(d);
  return any || force ? rc : kFailed;
}

int cmd_rm(const std::vector<std::string>& w) {
  bool force = false;
  size_t i = 1;
  if (i < w.size() && w[i] == "-f") force = true, i++;
  if (i == w.size()) return kFailed;
  for (size_t k = i; k < w.size(); k++)
    if (w[k][0] == '-') return kRefused;  // only -f is known
  int rc = 0;
  for (; i < w.size(); i++)
    if (remove_matching(w[i], force) != 0) rc = kFailed;
  return rc;
}

int cmd_chmod(const std::vector<std::string>& w) {
  if (w.size() < 3) return kFailed;
  char* end = nullptr;
  unsigned long mode = strtoul(w[1].c_str(), &end, 8);
  if (!end || *end || mode > 07777) return kRefused;
  int rc = 0;
  for (size_t i = 2; i < w.size(); i++)
    if (dev_chmod(w[i].c_str(), static_cast<mode_t>(mode)) != 0) rc = kFailed;
  return rc;
}

int cmd_insmod(const std::vector<std::string>& w) {
  if (w.size() < 2) return kFailed;
  std::string image;
  if (!platform::host::read_file_in_root(nullptr, w[1].c_str(), &image)) return kFailed;
  std::string params;
  for (size_t i = 2; i < w.size(); i++) params += (i > 2 ? " " : "") + w[i];
  return platform_init_module(image.data(), image.size(), params.c_str()) == 0 ? 0 : kFailed;
}

// Copies the system log into the device file `out` and keeps following it
// until that file cannot be written.
void follow_log(std::string root, std::string out) {
  int dst = open_in_root(root.c_str(), out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (dst < 0) return;
  int src = -1;
  char buf[8192];
  for (;;) {
    if (src < 0) src = open_in_root(root.c_str(), "/dev/log/main", O_RDONLY);
    ssize_t n = src >= 0 ? read(src, buf, sizeof buf) : 0;
    if (n > 0) {
      if (write(dst, buf, static_cast<size_t>(n)) != n) break;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (src >= 0) close(src);
  close(dst);
}

int cmd_logcat(const std::vector<std::string>& w, bool background) {
  std::string file;
  for (size_t i = 1; i < w.size(); i++) {
    if (w[i] == "-f" && i + 1 < w.size()) {
      file = w[++i];
    } else if (w[i] == "-v" && i + 1 < w.size()) {
      ++i;  // the host log is kept in threadtime layout whatever is asked
    } else {
      return kRefused;
    }
  }
  if (file.empty()) return kRefused;
  const char* root = platform_device_root();
  if (!root) return kFailed;
  if (background) {
    std::thread(follow_log, std::string(root), file).detach();
    return 0;
  }
  follow_log(root, file);
  return kFailed;
}

int run(const char* command) {
  if (has_shell_syntax(command)) return kRefused;
  std::vector<std::string> w = split(command);
  if (w.empty()) return kRefused;
  bool background = w.back() == "&";
  if (background) w.pop_back();
  if (w.empty()) return kRefused;
  for (size_t i = 0; i < w.size(); i++) {
    if (w[i].find('&') != std::string::npos) return kRefused;
    if (w[i] == ">" || w[i] == ">>") return w[0] == "echo" ? cmd_echo(w, i) : kRefused;
    if (w[i].find('>') != std::string::npos) return kRefused;
  }
  const std::string& c = w[0];
  if (c == "rm") return cmd_rm(w);
  if (c == "chmod") return cmd_chmod(w);
  if (c == "mkdir" && w.size() == 2)
    return mkdir(platform::path(w[1]).c_str(), 0755) == 0 ? 0 : kFailed;
  if (c == "mount" && w.size() == 5 && w[1] == "-t")
    return platform_mount(w[3].c_str(), w[4].c_str(), w[2].c_str(), 0, nullptr) == 0 ? 0 : kFailed;
  if (c == "umount" && w.size() == 2) return platform_umount(w[1].c_str()) == 0 ? 0 : kFailed;
  if (c == "insmod") return cmd_insmod(w);
  if (c == "rmmod" && w.size() == 2)
    return platform_delete_module(w[1].c_str(), O_NONBLOCK) == 0 ? 0 : kFailed;
  if (c == "logcat") return cmd_logcat(w, background);
  if (c == "sync" && w.size() == 1) {
    platform_sync();
    return 0;
  }
  return kRefused;
}

}  // namespace

extern "C" int platform_system(const char* command) {
  if (!command) return kRefused;
  // The record is written first: a foreground logcat never returns.
  bool known = !has_shell_syntax(command);
  if (known) platform_effect("shell %s", command);
  int rc = run(command);
  if (rc == kRefused) {
    platform_effect("shell refused %s", command);
    errno = EPERM;
    LOGE("refused shell command \"%s\"\n", command);
  }
  return rc;
}
