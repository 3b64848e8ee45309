// Host half of files and device nodes (see platform/files.h): stands in for
// the device's file system and its character devices.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/host/host_files.h"
#include "platform/host/model_loader.h"

namespace {

// Ties a descriptor to the model that opened it and to the state that model handed back. Callers
// copy it out of g_nodes, so no pointer into the map outlives the lock.
struct OpenNode {
  const dev_model* model;
  void* state;
};

// Guards the model list, g_nodes, g_faults and g_fired. It is not recursive, so model callbacks
// run after it is released; one that registers a model or opens another node would otherwise
// deadlock.
std::mutex g_mu;
// Newest last, asked first. Models register from static initialisers of
// other translation units, so the list is built on first use.
std::vector<const dev_model*>& models_list() {
  static std::vector<const dev_model*> list;
  return list;
}
std::map<int, OpenNode> g_nodes;         // descriptors that a model opened

// `nth` counts down to the call that fails, and 0 or less means the fault is off. `err` is the
// errno that call reports.
struct Fault {
  int nth = 0;
  int err = 0;
  bool persistent = false;
};
Fault g_faults[FAULT_COUNT];
int g_fired = 0;

// True when this call of `op` must fail; errno is then set.
bool fault(platform_fault_op op) {
  std::lock_guard<std::mutex> lock(g_mu);
  Fault& f = g_faults[op];
  if (f.nth <= 0) return false;
  // With nth = 3 the first two calls pass (3 to 2, then 2 to 1) and the third fails. A one-shot
  // fault then drops to 0; a persistent one stays at 1, so later calls fail too.
  if (f.nth > 1) {
    f.nth--;
    return false;
  }
  if (!f.persistent) f.nth = 0;
  g_fired++;
  errno = f.err;
  return true;
}

bool resolve(const char* device_path, std::string* out) {
  *out = platform::path(device_path);
  return !out->empty();
}

}  // namespace

// Keeps only the pointer, so the model has to outlive its registration.
extern "C" int dev_register_model(const dev_model* model) {
  std::lock_guard<std::mutex> lock(g_mu);
  models_list().push_back(model);
  return 0;
}

// Removes one matching entry and leaves g_nodes alone. Descriptors the model already opened still
// call into it until they are closed, so it must stay valid that long.
extern "C" void dev_unregister_model(const dev_model* model) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto& list = models_list();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == model) {
      list.erase(it);
      break;
    }
  }
}

extern "C" void platform_fault_inject(platform_fault_op op, int nth, int err, int persistent) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (op < 0 || op >= FAULT_COUNT) return;
  g_faults[op] = Fault{nth, err, persistent != 0};
  // One count serves all operations, so arming any fault also restarts it for the others.
  g_fired = 0;
}

extern "C" int platform_fault_fired(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_fired;
}

extern "C" int dev_open(const char* device_path, int flags, ...) {
  mode_t mode = 0;
  // As with open(2), the caller passes a mode only along with O_CREAT; reading it otherwise would
  // fetch an argument that isn't there.
  if (flags & O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  // Checked before the path is resolved, so an injected failure neither creates nor truncates
  // anything.
  if (fault(FAULT_OPEN)) return -1;
  std::string host;
  if (!resolve(device_path, &host)) return -1;
  // Registered models first, newest first; then the device tree's own.
  std::vector<const dev_model*> models;
  {
    // Works on a copy, so that claims() and open() below run without g_mu held.
    std::lock_guard<std::mutex> lock(g_mu);
    models.assign(models_list().rbegin(), models_list().rend());
  }
  for (const dev_model* m : platform::host::device_models()) models.push_back(m);
  for (const dev_model* m : models) {
    // The first model that claims the path decides the outcome. If its open fails, that failure is
    // returned, with no fallback to another model or to a plain file.
    if (!m->claims(device_path)) continue;
    void* state = nullptr;
    int fd = m->open(device_path, host.c_str(), flags, &state);
    if (fd >= 0) {
      std::lock_guard<std::mutex> lock(g_mu);
      // Assignment, not insert: the number may still have an entry if its earlier descriptor was
      // closed without dev_close.
      g_nodes[fd] = OpenNode{m, state};
    }
    return fd;
  }
  // Plain files get no g_nodes entry, which is how the calls below tell them from device nodes.
  return platform::host::open_in_root(nullptr, device_path, flags, mode);
}

extern "C" int dev_close(int fd) {
  OpenNode node{nullptr, nullptr};
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_nodes.find(fd);
    if (it != g_nodes.end()) {
      node = it->second;
      // The entry goes before close(fd). Once the number is free, another thread's dev_open may
      // receive it, and erasing afterwards would drop that new node.
      g_nodes.erase(it);
    }
  }
  // The model is told while the descriptor is still open; the result returned is that of close(2).
  if (node.model && node.model->close) node.model->close(node.state, fd);
  return close(fd);
}

extern "C" ssize_t dev_read(int fd, void* buf, size_t len) {
  if (fault(FAULT_READ)) return -1;
  // Models have no read or write hook here: data passes through the descriptor their open
  // returned, so it must be a real one.
  return read(fd, buf, len);
}

extern "C" ssize_t dev_write(int fd, const void* buf, size_t len) {
  if (fault(FAULT_WRITE)) return -1;
  return write(fd, buf, len);
}

extern "C" off_t dev_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

extern "C" int dev_ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  // Comes before the node lookup, so plain files count towards this fault as well.
  if (fault(FAULT_IOCTL)) return -1;
  OpenNode node{nullptr, nullptr};
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_nodes.find(fd);
    if (it != g_nodes.end()) node = it->second;
  }
  if (node.model && node.model->ioctl) return node.model->ioctl(node.state, fd, request, arg);
  // Plain files and pipes have no device behind them.
  errno = ENOTTY;
  return -1;
}

extern "C" void* dev_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  OpenNode node{nullptr, nullptr};
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_nodes.find(fd);
    // An anonymous mapping with fd -1 matches no entry, since only descriptors of 0 or more are
    // stored, and goes to the host's mmap.
    if (it != g_nodes.end()) node = it->second;
  }
  if (node.model && node.model->mmap)
    return node.model->mmap(node.state, fd, addr, len, prot, flags, offset);
  return mmap(addr, len, prot, flags, fd, offset);
}

extern "C" int dev_munmap(void* addr, size_t len) { return munmap(addr, len); }

extern "C" int dev_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) {
  return platform_poll(fds, nfds, timeout_ms);  // the limit is device time
}

namespace {

// fopen(3) mode letters as open(2) flags; -1 for a mode fopen refuses.
int fopen_flags(const char* mode) {
  if (!mode) return -1;
  int flags;
  switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: return -1;
  }
  bool plus = false;
  // Order doesn't matter, so "r+b" and "rb+" both give O_RDWR, and "w+" gives O_CREAT | O_TRUNC |
  // O_RDWR. Other letters add no flag here.
  for (const char* m = mode + 1; *m; m++) {
    if (*m == '+') plus = true;
    if (*m == 'x') flags |= O_EXCL;
  }
  if (plus) return flags | O_RDWR;
  return flags | (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
}

// close() may overwrite errno, so the failing call's value is put back. The constant -1 lets
// callers return it directly.
int close_keeping_errno(int fd) {
  int e = errno;
  close(fd);
  errno = e;
  return -1;
}

}  // namespace

extern "C" FILE* dev_fopen(const char* device_path, const char* mode) {
  // Shares its countdown with dev_open: a fault armed for the second open counts both kinds of
  // call. Models are not asked on this path.
  if (fault(FAULT_OPEN)) return nullptr;
  int flags = fopen_flags(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = platform::host::open_in_root(nullptr, device_path, flags, 0666);
  if (fd < 0) return nullptr;
  // On success the stream owns the descriptor and fclose releases it; only a failed fdopen leaves
  // it to be closed here.
  FILE* f = fdopen(fd, mode);
  if (!f) close_keeping_errno(fd);
  return f;
}

extern "C" int dev_stat(const char* device_path, struct stat* st) {
  // O_PATH finds the file without opening its contents, so no read permission on it is needed and
  // a FIFO doesn't block.
  int fd = platform::host::open_in_root(nullptr, device_path, O_PATH);
  if (fd < 0) return -1;
  int rc = fstat(fd, st);
  if (rc != 0) return close_keeping_errno(fd);
  close(fd);
  return 0;
}

extern "C" int dev_access(const char* device_path, int mode) {
  if ((mode & W_OK) && platform::host::is_host_link(nullptr, device_path)) {
    errno = EROFS;
    return -1;
  }
  int fd = platform::host::open_in_root(nullptr, device_path, O_PATH);
  if (fd < 0) return -1;
  char proc[64];
  // The /proc name leads to the file already found, so access() checks that one and doesn't walk
  // the device path again.
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (access(proc, mode) != 0) return close_keeping_errno(fd);
  close(fd);
  return 0;
}

extern "C" int dev_mkdir(const char* device_path, mode_t mode) {
  std::string name;
  int dir = platform::host::open_parent_in_root(nullptr, device_path, &name);
  if (dir < 0) return -1;
  // An empty name means the path is the root itself, which already exists. The test below then
  // skips mkdirat, keeping this errno.
  if (name.empty()) errno = EEXIST;
  if (name.empty() || mkdirat(dir, name.c_str(), mode) != 0) return close_keeping_errno(dir);
  close(dir);
  return 0;
}

extern "C" int dev_chown(const char* device_path, uid_t owner, gid_t group) {
  if (platform::host::is_host_link(nullptr, device_path)) {
    errno = EROFS;
    return -1;
  }
  // On the file's own descriptor, as dev_chmod.
  int fd = platform::host::open_in_root(nullptr, device_path, O_PATH);
  if (fd < 0) return -1;
  // The empty path with AT_EMPTY_PATH acts on the descriptor itself; plain fchown refuses one
  // opened with O_PATH.
  if (fchownat(fd, "", owner, group, AT_EMPTY_PATH) != 0) return close_keeping_errno(fd);
  close(fd);
  return 0;
}

extern "C" int dev_chmod(const char* device_path, mode_t mode) {
  if (platform::host::is_host_link(nullptr, device_path)) {
    errno = EROFS;
    return -1;
  }
  // The file itself, found inside the root; chmod through its descriptor's
  // /proc name never resolves a path again.
  int fd = platform::host::open_in_root(nullptr, device_path, O_PATH);
  if (fd < 0) return -1;
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (chmod(proc, mode) != 0) return close_keeping_errno(fd);
  close(fd);
  return 0;
}

namespace {

// Removes the entry by name within its opened parent. unlinkat follows no link at that name, so a
// link is removed rather than its target.
int unlink_in_root(const char* device_path, int at_flags) {
  std::string name;
  int dir = platform::host::open_parent_in_root(nullptr, device_path, &name);
  if (dir < 0) return -1;
  if (name.empty()) errno = EBUSY;  // the root itself
  if (name.empty() || unlinkat(dir, name.c_str(), at_flags) != 0) return close_keeping_errno(dir);
  close(dir);
  return 0;
}

}  // namespace

extern "C" int dev_unlink(const char* device_path) { return unlink_in_root(device_path, 0); }

extern "C" int dev_rmdir(const char* device_path) {
  return unlink_in_root(device_path, AT_REMOVEDIR);
}

extern "C" int dev_rename(const char* from, const char* to) {
  std::string a;
  std::string b;
  int from_dir = platform::host::open_parent_in_root(nullptr, from, &a);
  if (from_dir < 0) return -1;
  int to_dir = platform::host::open_parent_in_root(nullptr, to, &b);
  if (to_dir < 0) return close_keeping_errno(from_dir);
  int rc = 0;
  if (a.empty() || b.empty()) {
    errno = EBUSY;
    rc = -1;
  } else {
    // Both parents are held open, so each name is looked up in the folder that was resolved for
    // it.
    rc = renameat(from_dir, a.c_str(), to_dir, b.c_str());
  }
  // Saved before the two closes, either of which could replace the error from renameat.
  int e = errno;
  close(from_dir);
  close(to_dir);
  errno = e;
  return rc;
}

extern "C" DIR* dev_opendir(const char* device_path) {
  int fd = platform::host::open_in_root(nullptr, device_path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return nullptr;
  // The DIR takes over the descriptor and closedir releases it, so it is closed here only on
  // failure.
  DIR* d = fdopendir(fd);
  if (!d) close_keeping_errno(fd);
  return d;
}
