#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "sim/modem/modem.h"
#include "sim/netns.h"

namespace sim::modem {
namespace {

const char kName[] = "control_modem";

int serve_abstract(const char* name, std::string* error) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + strerror(errno);
    return -1;
  }
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t n = strlen(name);
  memcpy(addr.sun_path + 1, name, n);  // abstract: a leading zero byte
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
    *error = std::string("can't serve ") + name + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ControlService::ControlService(const std::string& device_root) {
  // A socket belongs to the namespace of the thread that creates it.
  std::thread([&] {
    netns_enter(device_root);
    listen_fd_ = serve_abstract(kName, &error_);
  }).join();
}

ControlService::~ControlService() {
  hang_up();
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool ControlService::accept(int timeout_ms) {
  if (listen_fd_ < 0) return false;
  pollfd p = {listen_fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  hang_up();
  conn_fd_ = fd;
  accepted_++;
  return true;
}

bool ControlService::send(const std::string& bytes) {
  if (conn_fd_ < 0) return false;
  ssize_t n = ::send(conn_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(bytes.size());
}

void ControlService::hang_up() {
  if (conn_fd_ >= 0) close(conn_fd_);
  conn_fd_ = -1;
}

}  // namespace sim::modem
