// Files and device nodes by device path. Module code uses these in place of
// open(2), fopen(3), stat(2) and friends; on the host each path resolves
// under the device root (platform/device_root.h).
//
// On the host nothing done through these calls changes anything outside the
// root. A link met on the way resolves inside the root, as if the root were
// "/". The tree's links to host files ("/system/lib/libft2.so",
// "/system/fonts/NotoSansCJK-Regular.ttc", "/dev/sim/models/<name>.so") act
// as a read-only system partition: opening one for reading, dev_stat and
// dev_access(R_OK) reach the host file; opening one for writing, creating or
// truncating, dev_chmod and dev_access(W_OK) fail with EROFS. dev_unlink and
// dev_rename act on a link itself, never on its target.
//
// Device nodes: a simulated device model may stand behind a node
// (framebuffer, input devices, radio and test devices). dev_open asks the
// registered models first; a model returns a real descriptor (a file, a pipe
// or a socket) that read, write and poll use directly, and it answers ioctl
// and mmap on that descriptor. A node no model claims is opened as the plain
// file under the root (sysfs nodes are plain files); ioctl on it fails with
// ENOTTY.
//
// Fault injection for tests: platform_fault_inject makes the Nth following
// call of one operation fail with a chosen errno, once or from then on.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int dev_open(const char* device_path, int flags, ...);  // mode_t third when O_CREAT
int dev_close(int fd);
ssize_t dev_read(int fd, void* buf, size_t len);
ssize_t dev_write(int fd, const void* buf, size_t len);
// As lseek(2): a node kept open is read again from its start (a sysfs
// attribute the kernel rewrites in place).
off_t dev_lseek(int fd, off_t offset, int whence);
int dev_ioctl(int fd, unsigned long request, ...);
void* dev_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
int dev_munmap(void* addr, size_t len);
int dev_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms);

FILE* dev_fopen(const char* device_path, const char* mode);
int dev_stat(const char* device_path, struct stat* st);
int dev_access(const char* device_path, int mode);
int dev_mkdir(const char* device_path, mode_t mode);
int dev_chmod(const char* device_path, mode_t mode);
int dev_chown(const char* device_path, uid_t owner, gid_t group);
int dev_unlink(const char* device_path);
int dev_rmdir(const char* device_path);
int dev_rename(const char* from, const char* to);
DIR* dev_opendir(const char* device_path);

// A simulated device behind one or more nodes. All hooks but `claims` and
// `open` may be NULL. `state` is what `open` stored for that descriptor.
struct dev_model {
  const char* name;
  int (*claims)(const char* device_path);
  // Returns a descriptor or -1 with errno. `host_path` is the resolved path.
  int (*open)(const char* device_path, const char* host_path, int flags, void** state);
  int (*ioctl)(void* state, int fd, unsigned long request, void* arg);
  void* (*mmap)(void* state, int fd, void* addr, size_t len, int prot, int flags, off_t offset);
  void (*close)(void* state, int fd);
};

// Model libraries. On the host the device tree names the models that stand
// behind its nodes: every "<name>.so" in "/dev/sim/models" is loaded (in
// name order) by the first dev_open on that device, and the models its entry
// DEV_MODEL_LIBRARY_ENTRY returns (a NULL-terminated array of records that
// live as long as the library) are asked after the registered ones. A tree
// without that folder has no models: every node is its plain file. A library
// is loaded once per process; a device root sees only the libraries it names.
#define DEV_MODEL_LIBRARY_ENTRY "dev_model_library"
typedef const struct dev_model* const* (*dev_model_library_fn)(void);
#define DEV_MODEL_LIBRARY_DIR "/dev/sim/models"

// Registers a model; later registrations are asked first. The record must
// outlive its use. Returns 0.
int dev_register_model(const struct dev_model* model);
// Removes a model (tests). Descriptors it opened stay valid.
void dev_unregister_model(const struct dev_model* model);

enum platform_fault_op {
  FAULT_OPEN = 0,
  FAULT_READ = 1,
  FAULT_WRITE = 2,
  FAULT_IOCTL = 3,
  FAULT_COUNT = 4,
};
// Makes the `nth` (1 = the next) call of `op` through this layer fail with
// `err`; with `persistent` every call from then on fails. nth 0 clears.
void platform_fault_inject(enum platform_fault_op op, int nth, int err, int persistent);
// Number of injected faults that fired since the last platform_fault_inject.
int platform_fault_fired(void);

#ifdef __cplusplus
}
#endif
