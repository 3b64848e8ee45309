// The modem's automatic feedback ports as device nodes: one end of a local
// socket pair per open, the other end kept by the model until the
// descriptor is closed, so reads block quietly and writes are taken.
#include <errno.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files.h"
#include "sim/model_library.h"
#include "sim/modem/modem.h"

namespace sim::modem {
namespace {

int port_claims(const char* device_path) { return is_readback_port(device_path) ? 1 : 0; }

int port_open(const char*, const char*, int, void** state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  *state = reinterpret_cast<void*>(static_cast<intptr_t>(sv[1]));
  return sv[0];
}

void port_close(void* state, int) { close(static_cast<int>(reinterpret_cast<intptr_t>(state))); }

const dev_model kPortModel = {"modem readback ports", port_claims, port_open, nullptr, nullptr,
                              port_close};
SIM_DEVICE_MODEL(kPortModel);

}  // namespace
}  // namespace sim::modem
