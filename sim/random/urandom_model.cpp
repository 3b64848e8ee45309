// Device model behind "/dev/urandom", the kernel's random source. A tree
// whose "/dev/sim/urandom" exists serves that file's bytes instead (each
// open from its start), so that a scenario can know the "random" bytes a
// program drew; otherwise each open reads the host's own random source.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/device_root.h"
#include "platform/files.h"
#include "sim/model_library.h"

namespace {

int random_claims(const char* device_path) {
  return strcmp(device_path, "/dev/urandom") == 0 ? 1 : 0;
}

int random_open(const char*, const char*, int flags, void**) {
  if ((flags & O_ACCMODE) != O_RDONLY) {
    errno = EACCES;
    return -1;
  }
  const char* root = platform_device_root();
  if (root) {
    int fd = open((std::string(root) + "/dev/sim/urandom").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return open("/dev/urandom", O_RDONLY | O_CLOEXEC);
}

const dev_model kRandomModel = {"kernel random source", random_claims, random_open,
                                nullptr, nullptr, nullptr};
SIM_DEVICE_MODEL(kRandomModel);

}  // namespace
