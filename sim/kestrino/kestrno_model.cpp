// Device model behind "/dev/kestrno", the node of the agent's kernel test
// module. The node exists only while the module is loaded: a tree without
// the plain file "/dev/kestrno" fails the open with ENOENT, as a kernel
// without the module would.
//
// The one request answered is the I2C register read (KESTRNO_I2C_READ, a
// 26-byte record; see sim/kestrino/kestrno.h). It is answered from the
// register map "/dev/sim/kestrno", one register a line, numbers in hex:
//
//   BUS ADDR REG=VALUE        for example "1 38 0f=5a"
//
// A register without a line does not acknowledge: the request fails with
// EIO. A record whose fixed bytes (6 = 8, 9 = 4) differ is refused with
// EINVAL. Every request is appended to "/dev/sim/kestrno.calls" as
// "i2c BUS ADDR REG" (hex), so a scenario sees what was asked.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/device_root.h"
#include "platform/files.h"
#include "sim/kestrino/kestrno.h"
#include "sim/model_library.h"

namespace {

const char kNode[] = "/dev/kestrno";

int kestrno_claims(const char* device_path) { return strcmp(device_path, kNode) == 0 ? 1 : 0; }

int kestrno_open(const char*, const char* host_path, int flags, void**) {
  return open(host_path, (flags & O_ACCMODE) | O_CLOEXEC);
}

// The value of register `reg` of device `addr` on `bus`, or -1 when the map
// has no line for it.
int lookup(unsigned bus, unsigned addr, unsigned reg) {
  std::string path = platform::path(sim::kestrino::kRegisterMap);
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  int value = -1;
  while (value < 0 && fgets(line, sizeof line, f)) {
    unsigned b, a, r, v;
    if (sscanf(line, "%x %x %x=%x", &b, &a, &r, &v) == 4 && b == bus && a == addr && r == reg)
      value = static_cast<int>(v & 0xFF);
  }
  fclose(f);
  return value;
}

void record(unsigned bus, unsigned addr, unsigned reg) {
  std::string path = platform::path(sim::kestrino::kCallsFile);
  if (FILE* f = fopen(path.c_str(), "a")) {
    fprintf(f, "i2c %x %x %x\n", bus, addr, reg);
    fclose(f);
  }
}

int kestrno_ioctl(void*, int, unsigned long request, void* arg) {
  if (request != sim::kestrino::kI2cRead) {
    errno = ENOTTY;
    return -1;
  }
  auto* rec = static_cast<uint8_t*>(arg);
  if (!rec) {
    errno = EFAULT;
    return -1;
  }
  unsigned bus = rec[0];
  unsigned addr = rec[2] | (rec[3] << 8);
  unsigned reg = rec[4] | (rec[5] << 8);
  record(bus, addr, reg);
  if (rec[6] != 8 || rec[9] != 4) {
    errno = EINVAL;
    return -1;
  }
  int v = lookup(bus, addr, reg);
  if (v < 0) {
    errno = EIO;
    return -1;
  }
  rec[10] = static_cast<uint8_t>(v);
  rec[11] = 0;
  return 0;
}

const dev_model kKestrnoModel = {"kestrno test module", kestrno_claims, kestrno_open,
                                 kestrno_ioctl, nullptr, nullptr};
SIM_DEVICE_MODEL(kKestrnoModel);

}  // namespace
