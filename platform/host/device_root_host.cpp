// Host half of device paths: stands in for the device's own file system by
// mapping every device path under $DEVICE_ROOT (see platform/device_root.h),
// and resolves them so that nothing reached through a device path lies
// outside the root (see platform/host/host_files.h for the rule).
#include "platform/device_root.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/host_files.h"
#include "platform/log.h"

#ifndef SYS_openat2
#define SYS_openat2 437  // the same number on every architecture
#endif

namespace {

using Parts = std::vector<std::string>;

// The kernel's limit on links followed in one lookup.
constexpr int kMaxLinks = 40;
// openat2 with RESOLVE_IN_ROOT answers EAGAIN when a rename elsewhere raced
// a ".." step; after this many tries the component walk takes over.
constexpr int kMaxRetries = 16;

// Folds a device path into its components: "." and empty ones dropped, ".."
// drops the one before it and stays at the top.
bool fold(const char* device_path, Parts* parts) {
  if (!device_path || !*device_path) {
    errno = EINVAL;
    return false;
  }
  parts->clear();
  const char* p = device_path;
  while (*p) {
    while (*p == '/') p++;
    const char* start = p;
    while (*p && *p != '/') p++;
    std::string comp(start, p - start);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts->empty()) parts->pop_back();
      continue;
    }
    parts->push_back(std::move(comp));
  }
  return true;
}

std::string join(const Parts& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); i++) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// ---- Descriptors of device roots ----

// One root as this process opened it. A root is looked up by its name and
// checked against the directory that name now stands for, so a tree made
// afresh under the same name is opened afresh. Holders keep the descriptor
// alive while they use it.
struct RootRef {
  std::string name;  // as given, without trailing slashes (except "/")
  std::string real;  // the host's canonical path of the directory
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;  // O_PATH | O_DIRECTORY
  ~RootRef() {
    if (fd >= 0) close(fd);
  }
};
using RootPtr = std::shared_ptr<const RootRef>;

std::mutex g_roots_mu;
// A process uses one root, tests and tools a few by turns.
RootPtr g_roots[4];
size_t g_next_root = 0;

RootPtr root_ref(const char* root) {
  const char* name = root ? root : getenv("DEVICE_ROOT");
  struct stat st;
  if (!name || !*name || stat(name, &st) != 0 || !S_ISDIR(st.st_mode)) {
    errno = ENOENT;
    return nullptr;
  }
  std::string key(name);
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  std::lock_guard<std::mutex> lock(g_roots_mu);
  for (const RootPtr& r : g_roots)
    if (r && r->name == key && r->dev == st.st_dev && r->ino == st.st_ino) return r;
  auto r = std::make_shared<RootRef>();
  r->fd = open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (r->fd < 0) return nullptr;
  struct stat now;
  if (fstat(r->fd, &now) != 0) return nullptr;
  r->name = key;
  r->dev = now.st_dev;
  r->ino = now.st_ino;
  char real[PATH_MAX];
  if (realpath(name, real)) r->real = real;
  g_roots[g_next_root++ % (sizeof g_roots / sizeof g_roots[0])] = r;
  return r;
}

// ---- The kernel's resolution ----

std::atomic<bool> g_force_walk{false};
std::atomic<bool> g_kernel_lacks_openat2{false};

bool use_kernel() { return !g_force_walk.load() && !g_kernel_lacks_openat2.load(); }

// openat2 under the root; -1 with errno ENOSYS when the kernel lacks it.
int kernel_open(int root_fd, const std::string& rel, int flags, mode_t mode) {
  struct open_how how;
  memset(&how, 0, sizeof how);
  // open(2) in the C library adds O_LARGEFILE for 32-bit programs; the raw
  // call does not.
  how.flags = static_cast<unsigned>(flags | O_CLOEXEC | O_LARGEFILE);
  bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;  // openat2 refuses a mode it would not use
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  const char* path = rel.empty() ? "." : rel.c_str();
  for (int tries = 0;; tries++) {
    long fd = syscall(SYS_openat2, root_fd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) {
      g_kernel_lacks_openat2.store(true);
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && tries < kMaxRetries) continue;
    return -1;
  }
}

// ---- The component walk (where the kernel lacks openat2) ----

// Walks components from the root as RESOLVE_IN_ROOT resolves them: each
// folder is opened with O_NOFOLLOW, a link is read and its target walked in
// its place (an absolute target from the root), ".." stops at the root.
class Walker {
 public:
  explicit Walker(int root_fd) : root_(root_fd) {}
  ~Walker() {
    for (int fd : fds_) close(fd);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Descriptor of the folder reached; owned by the walker.
  int dir() const { return fds_.empty() ? root_ : fds_.back(); }
  // That folder's components from the root.
  const Parts& at() const { return at_; }

  // Walks `parts`. With `follow_last` a link in the last component is
  // followed too. Afterwards `name` is the last component, not followed
  // further ("" when the walk ended on a folder). With `lenient` a missing
  // folder (or a file where a folder should be) ends the walk there and
  // what was not walked is left in `rest`; otherwise that fails with errno.
  int walk(const Parts& parts, bool follow_last, bool lenient) {
    std::deque<std::string> todo(parts.begin(), parts.end());
    int links = 0;
    name.clear();
    rest.clear();
    while (!todo.empty()) {
      std::string c = std::move(todo.front());
      todo.pop_front();
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        up();
        continue;
      }
      bool last = todo.empty();
      struct stat st;
      if (fstatat(dir(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (last && errno == ENOENT) {
          name = c;
          return 0;
        }
        if (lenient && (errno == ENOENT || errno == ENOTDIR)) {
          rest.assign(1, c);
          rest.insert(rest.end(), todo.begin(), todo.end());
          return 0;
        }
        return -1;
      }
      if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
        if (++links > kMaxLinks) {
          errno = ELOOP;
          return -1;
        }
        char target[PATH_MAX];
        ssize_t n = readlinkat(dir(), c.c_str(), target, sizeof target - 1);
        if (n < 0) return -1;
        target[n] = 0;
        if (target[0] == '/')
          while (!fds_.empty()) up();
        Parts t;
        for (const char* p = target; *p;) {
          while (*p == '/') p++;
          const char* s = p;
          while (*p && *p != '/') p++;
          if (p > s) t.emplace_back(s, p - s);
        }
        todo.insert(todo.begin(), t.begin(), t.end());
        continue;
      }
      if (last) {
        name = c;
        return 0;
      }
      if (!S_ISDIR(st.st_mode)) {
        if (lenient) {
          rest.assign(1, c);
          rest.insert(rest.end(), todo.begin(), todo.end());
          return 0;
        }
        errno = ENOTDIR;
        return -1;
      }
      // O_NOFOLLOW: a link swapped in since the fstatat fails here.
      int fd = openat(dir(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return -1;
      fds_.push_back(fd);
      at_.push_back(c);
    }
    return 0;
  }

  std::string name;
  Parts rest;

 private:
  void up() {
    if (fds_.empty()) return;
    close(fds_.back());
    fds_.pop_back();
    at_.pop_back();
  }

  int root_;
  std::vector<int> fds_;
  Parts at_;
};

int walk_open(int root_fd, const Parts& parts, int flags, mode_t mode) {
  // As open(2): O_NOFOLLOW and O_CREAT|O_EXCL do not follow a last link.
  bool follow = !(flags & O_NOFOLLOW) && !((flags & O_CREAT) && (flags & O_EXCL));
  Walker w(root_fd);
  if (w.walk(parts, follow, false) != 0) return -1;
  if (w.name.empty()) return openat(w.dir(), ".", flags | O_CLOEXEC, mode);
  // The last component is not a link (or not followed): O_NOFOLLOW keeps it so.
  return openat(w.dir(), w.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int resolve_open(int root_fd, const Parts& parts, int flags, mode_t mode) {
  if (use_kernel()) {
    int fd = kernel_open(root_fd, join(parts, parts.size()), flags, mode);
    if (fd >= 0 || errno != ENOSYS) return fd;
  }
  return walk_open(root_fd, parts, flags, mode);
}

// ---- The host links of the tree ----

bool ends_with(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

bool host_link_name(const Parts& p) {
  if (p.size() == 3 && p[0] == "system" && p[1] == "lib" && p[2] == "libft2.so") return true;
  if (p.size() == 3 && p[0] == "system" && p[1] == "fonts" && p[2] == "NotoSansCJK-Regular.ttc")
    return true;
  return p.size() == 4 && p[0] == "dev" && p[1] == "sim" && p[2] == "models" &&
         ends_with(p[3], ".so");
}

// When `p` names a host link whose folders are real folders of the tree:
// a descriptor of its folder (the caller closes it). Otherwise -1.
int host_link_dir(int root_fd, const Parts& p) {
  if (!host_link_name(p)) return -1;
  int saved = errno;
  int dir = root_fd;
  for (size_t i = 0; i + 1 < p.size(); i++) {
    int next = openat(dir, p[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir != root_fd) close(dir);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    dir = next;
  }
  struct stat st;
  if (fstatat(dir, p.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return dir;
  close(dir);
  errno = saved;
  return -1;
}

bool writes(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// The host path of what `parts` names, for readers that open by name.
bool resolve_name(const RootRef& r, const Parts& parts, std::string* out) {
  int hd = host_link_dir(r.fd, parts);
  if (hd >= 0) {
    close(hd);
    *out = r.name + "/" + join(parts, parts.size());
    return true;
  }
  if (use_kernel() && !r.real.empty()) {
    // Something that exists: what the kernel resolved, read back.
    int fd = kernel_open(r.fd, join(parts, parts.size()), O_PATH, 0);
    if (fd >= 0) {
      char proc[64];
      char got[PATH_MAX];
      snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(proc, got, sizeof got - 1);
      close(fd);
      if (n > 0) {
        got[n] = 0;
        size_t len = r.real.size();
        if (r.real == "/") len = 0;
        if (strncmp(got, r.real.c_str(), len) == 0 && (got[len] == '/' || got[len] == 0)) {
          *out = (r.name == "/" ? std::string() : r.name) + (got[len] ? got + len : "/");
          return true;
        }
      }
    }
  }
  Walker w(r.fd);
  if (w.walk(parts, true, true) != 0) return false;
  Parts all = w.at();
  if (!w.name.empty()) all.push_back(w.name);
  for (const std::string& c : w.rest) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!all.empty()) all.pop_back();
      continue;
    }
    all.push_back(c);
  }
  *out = r.name == "/" ? std::string() : r.name;
  for (const std::string& c : all) *out += "/" + c;
  if (all.empty()) *out += "/";
  return true;
}

}  // namespace

namespace platform::host {

int open_in_root(const char* root, const char* device_path, int flags, mode_t mode) {
  Parts parts;
  if (!fold(device_path, &parts)) return -1;
  RootPtr r = root_ref(root);
  if (!r) return -1;
  int hd = host_link_dir(r->fd, parts);
  if (hd >= 0) {
    int fd = -1;
    if (writes(flags))
      errno = EROFS;
    else
      fd = openat(hd, parts.back().c_str(), flags | O_CLOEXEC);  // follows it to the host
    int e = errno;
    close(hd);
    errno = e;
    return fd;
  }
  return resolve_open(r->fd, parts, flags, mode);
}

int open_parent_in_root(const char* root, const char* device_path, std::string* name) {
  Parts parts;
  if (!fold(device_path, &parts)) return -1;
  RootPtr r = root_ref(root);
  if (!r) return -1;
  name->clear();
  if (!parts.empty()) {
    *name = parts.back();
    parts.pop_back();
  }
  return resolve_open(r->fd, parts, O_PATH | O_DIRECTORY, 0);
}

std::string resolve_in_root(const char* root, const char* device_path) {
  Parts parts;
  if (!fold(device_path, &parts)) return std::string();
  RootPtr r = root_ref(root);
  if (!r) return std::string();
  std::string out;
  if (!resolve_name(*r, parts, &out)) return std::string();
  return out;
}

bool is_host_link(const char* root, const char* device_path) {
  Parts parts;
  if (!fold(device_path, &parts) || !host_link_name(parts)) return false;
  RootPtr r = root_ref(root);
  if (!r) return false;
  int hd = host_link_dir(r->fd, parts);
  if (hd < 0) return false;
  close(hd);
  return true;
}

void force_component_walk(bool on) { g_force_walk.store(on); }

}  // namespace platform::host

extern "C" const char* platform_device_root(void) {
  const char* root = getenv("DEVICE_ROOT");
  if (!root || !*root) return nullptr;
  struct stat st;
  if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  return root;
}

extern "C" int platform_path(const char* device_path, char* out, size_t out_size) {
  if (!device_path || !*device_path || !out || out_size == 0) {
    errno = EINVAL;
    return -1;
  }
  std::string full = platform::host::resolve_in_root(nullptr, device_path);
  if (full.empty()) return -1;
  if (full.size() + 1 > out_size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}

namespace platform {
std::string path(const char* device_path) {
  char buf[PLATFORM_PATH_MAX];
  if (platform_path(device_path, buf, sizeof buf) != 0) return std::string();
  return buf;
}
}  // namespace platform

extern "C" void platform_start(const char* program) {
  const char* name = program ? program : "program";
  const char* root = platform_device_root();
  if (!root) {
    fprintf(stderr,
            "%s: DEVICE_ROOT is not set to a device tree directory; refusing to start "
            "(create one with: devsim init DIR, then: devsim run DIR -- %s)\n",
            name, program ? program : "PROGRAM");
    exit(2);
  }
  // A relative root names another place once the program is inside it: the
  // root is made absolute once, here, and children inherit that.
  char real[PATH_MAX];
  if (!realpath(root, real)) {
    fprintf(stderr, "%s: cannot resolve device root %s: %s\n", name, root, strerror(errno));
    exit(2);
  }
  if (setenv("DEVICE_ROOT", real, 1) != 0 || chdir(real) != 0) {
    fprintf(stderr, "%s: cannot enter device root %s: %s\n", name, real, strerror(errno));
    exit(2);
  }
  platform_log_install();
}
