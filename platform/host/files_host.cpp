// Host half of files and device nodes (see platform/files.h): stands in for
// the device's file system and its character devices.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_root.h"

namespace {

struct OpenNode {
  const dev_model* model;
  void* state;
};

std::mutex g_mu;
// Newest last, asked first. Models register from static initialisers of
// other translation units, so the list is built on first use.
std::vector<const dev_model*>& models_list() {
  static std::vector<const dev_model*> list;
  return list;
}
std::map<int, OpenNode> g_nodes;         // descriptors that a model opened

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

extern "C" int dev_register_model(const dev_model* model) {
  std::lock_guard<std::mutex> lock(g_mu);
  models_list().push_back(model);
  return 0;
}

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
  g_fired = 0;
}

extern "C" int platform_fault_fired(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_fired;
}

extern "C" int dev_open(const char* device_path, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (fault(FAULT_OPEN)) return -1;
  std::string host;
  if (!resolve(device_path, &host)) return -1;
  std::vector<const dev_model*> models;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    models.assign(models_list().rbegin(), models_list().rend());
  }
  for (const dev_model* m : models) {
    if (!m->claims(device_path)) continue;
    void* state = nullptr;
    int fd = m->open(device_path, host.c_str(), flags, &state);
    if (fd >= 0) {
      std::lock_guard<std::mutex> lock(g_mu);
      g_nodes[fd] = OpenNode{m, state};
    }
    return fd;
  }
  return open(host.c_str(), flags | O_CLOEXEC, mode);
}

extern "C" int dev_close(int fd) {
  OpenNode node{nullptr, nullptr};
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_nodes.find(fd);
    if (it != g_nodes.end()) {
      node = it->second;
      g_nodes.erase(it);
    }
  }
  if (node.model && node.model->close) node.model->close(node.state, fd);
  return close(fd);
}

extern "C" ssize_t dev_read(int fd, void* buf, size_t len) {
  if (fault(FAULT_READ)) return -1;
  return read(fd, buf, len);
}

extern "C" ssize_t dev_write(int fd, const void* buf, size_t len) {
  if (fault(FAULT_WRITE)) return -1;
  return write(fd, buf, len);
}

extern "C" int dev_ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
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

extern "C" FILE* dev_fopen(const char* device_path, const char* mode) {
  if (fault(FAULT_OPEN)) return nullptr;
  std::string host;
  if (!resolve(device_path, &host)) return nullptr;
  return fopen(host.c_str(), mode);
}

#define RESOLVE_OR_FAIL(path, host) \
  std::string host;                 \
  if (!resolve(path, &host)) return -1

extern "C" int dev_stat(const char* device_path, struct stat* st) {
  RESOLVE_OR_FAIL(device_path, host);
  return stat(host.c_str(), st);
}

extern "C" int dev_access(const char* device_path, int mode) {
  RESOLVE_OR_FAIL(device_path, host);
  return access(host.c_str(), mode);
}

extern "C" int dev_mkdir(const char* device_path, mode_t mode) {
  RESOLVE_OR_FAIL(device_path, host);
  return mkdir(host.c_str(), mode);
}

extern "C" int dev_chmod(const char* device_path, mode_t mode) {
  RESOLVE_OR_FAIL(device_path, host);
  return chmod(host.c_str(), mode);
}

extern "C" int dev_unlink(const char* device_path) {
  RESOLVE_OR_FAIL(device_path, host);
  return unlink(host.c_str());
}

extern "C" int dev_rmdir(const char* device_path) {
  RESOLVE_OR_FAIL(device_path, host);
  return rmdir(host.c_str());
}

extern "C" int dev_rename(const char* from, const char* to) {
  RESOLVE_OR_FAIL(from, a);
  RESOLVE_OR_FAIL(to, b);
  return rename(a.c_str(), b.c_str());
}

extern "C" DIR* dev_opendir(const char* device_path) {
  std::string host;
  if (!resolve(device_path, &host)) return nullptr;
  return opendir(host.c_str());
}
