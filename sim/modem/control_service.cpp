/*
 * Serves abstract Unix stream sockets inside a device's network namespace and plays the server's
 * part on them. Both constructors bind on a short-lived thread and leave behind a listening
 * descriptor, or -1 and an error text. ControlService is driven by its caller, who accepts a
 * connection, sends on it and hangs up. DaemonRecorder runs its own thread, which reads one
 * connection at a time and appends its bytes to a list under a mutex, until the destructor wakes
 * it through a pipe.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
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
  // An abstract name has no terminator, so the length passed to bind decides where it ends. For
  // "control_modem" that is 2 + 1 + 13 = 16 bytes; passing sizeof addr would make the trailing
  // zeros part of the name.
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
    // Entering a namespace moves only the calling thread, so the caller of the constructor stays
    // in its own.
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
  // The earlier connection is dropped only once a new one is in hand; a timeout leaves it open.
  hang_up();
  conn_fd_ = fd;
  accepted_++;
  return true;
}

bool ControlService::send(const std::string& bytes) {
  if (conn_fd_ < 0) return false;
  // MSG_NOSIGNAL turns a write to a departed client into a false result instead of a SIGPIPE.
  ssize_t n = ::send(conn_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(bytes.size());
}

void ControlService::hang_up() {
  if (conn_fd_ >= 0) close(conn_fd_);
  conn_fd_ = -1;
}

DaemonRecorder::DaemonRecorder(const std::string& device_root, const std::string& name) {
  std::thread([&] {
    netns_enter(device_root);
    listen_fd_ = serve_abstract(name.c_str(), &error_);
  }).join();
  if (listen_fd_ < 0) return;
  if (pipe2(stop_fd_, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  // Started last, because serve() reads the descriptors without a lock.
  thread_ = std::thread([this] { serve(); });
}

DaemonRecorder::~DaemonRecorder() {
  if (thread_.joinable()) {
    char b = 1;
    (void)!write(stop_fd_[1], &b, 1);
    // The thread polls the descriptors closed below, so it has to end first.
    thread_.join();
  }
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int fd : stop_fd_)
    if (fd >= 0) close(fd);
}

void DaemonRecorder::serve() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop byte is never read, so the pipe stays readable for whichever poll comes next.
    if (p[1].revents) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string msg;
    for (;;) {
      pollfd q[2] = {{fd, POLLIN, 0}, {stop_fd_[0], POLLIN, 0}};
      if (poll(q, 2, -1) < 0 && errno != EINTR) break;
      // A connection still open at the stop is dropped without being recorded.
      if (q[1].revents) {
        close(fd);
        return;
      }
      char buf[512];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A client that connects and closes without writing still counts as one, empty, message.
      if (n <= 0) break;
      msg.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(msg);
    cv_.notify_all();
  }
}

bool DaemonRecorder::wait_for(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return messages_.size() >= count; });
}

std::vector<std::string> DaemonRecorder::messages() {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

std::string at_transcript(const std::string& root) {
  std::ifstream f(at_transcript_path(root), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void set_at_script(const std::string& root, const std::string& script) {
  std::string dir = root + "/dev/sim/modem";
  mkdir((root + "/dev/sim").c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  // Written beside the script and renamed over it, so a reader finds the old rules or the new
  // ones, never half a file. The inner block closes the stream, and so flushes it, before the
  // rename.
  std::string tmp = at_script_path(root) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << script;
  }
  rename(tmp.c_str(), at_script_path(root).c_str());
}

}  // namespace sim::modem
