/*
 * Serves an abstract Unix socket for the agent and exchanges length-prefixed messages with it over
 * one accepted connection at a time. The constructor opens the listening socket, wait_agent()
 * replaces the current connection with a newly accepted one, and request() then sends a frame and
 * reads the reply. The reading methods turn their limit into one monotonic deadline, which
 * wait_fd() keeps across interrupted polls and read_exact() across partial reads. A descriptor of
 * -1 stands for "not open" throughout, so closing twice does no harm.
 */
#include "sim/pclink/pclink.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "sim/netns.h"

namespace sim {
namespace {

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int remaining(long long deadline) {
  long long left = deadline - now_ms();
  // Never negative, because poll() takes a negative time-out as "wait for ever".
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline; revents, or 0 on time-out.
short wait_fd(int fd, short events, long long deadline) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, remaining(deadline));
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    // A signal only restarts the poll with the time that is left; other failures are reported as
    // POLLERR so that callers stop waiting.
    if (errno != EINTR) return POLLERR;
  }
}

int abstract_server(const std::string& name, std::string* error) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + strerror(errno);
    return -1;
  }
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // One byte of sun_path goes to the leading zero, so the name has to leave room for it.
  if (name.size() + 1 > sizeof addr.sun_path) {
    close(fd);
    *error = "socket name too long: " + name;
    return -1;
  }
  memcpy(addr.sun_path + 1, name.data(), name.size());  // abstract: leading zero byte
  // In an abstract address the length decides where the name ends, and trailing zeros would count
  // as part of it. So only the zero byte and the name itself are included, not the whole
  // structure.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
    *error = "can't serve " + name + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string kestrino_frame(uint8_t cmd, const std::string& data, uint8_t type) {
  // The length counts the 8 header bytes too: 300 data bytes give 308 (0x134), stored as 34 01.
  size_t total = 8 + data.size();
  std::string f(8, '\0');
  f[4] = static_cast<char>(total & 0xFF);
  f[5] = static_cast<char>((total >> 8) & 0xFF);
  f[6] = static_cast<char>(type);
  f[7] = static_cast<char>(cmd);
  return f + data;
}

std::string hex_bytes(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i++) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (i) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string printable_text(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    // One byte outside the printable range rejects the whole text, so a caller never shows half of
    // a binary payload.
    if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n') return std::string();
  }
  return bytes;
}

bool parse_hex(const std::string& text, std::string* out) {
  std::string t = text;
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  std::string digits;
  for (char c : t) {
    if (c == ' ' || c == ':') continue;
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  // Checked before *out is touched: a failed parse leaves the caller's value as it was.
  if (digits.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2)
    out->push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// The helper thread enters the namespace, so the caller's thread stays in its own. It is joined at
// once, which means listen_fd_ and error_ are settled when the constructor returns.
PcLink::PcLink(const std::string& device_root, const std::string& name) {
  // The socket belongs to the namespace of the thread that creates it.
  std::thread([&] {
    netns_enter(device_root);
    listen_fd_ = abstract_server(name, &error_);
  }).join();
}

PcLink::~PcLink() { stop_serving(); }

bool PcLink::wait_agent(int timeout_ms, std::string* hello) {
  if (hello) hello->clear();
  if (listen_fd_ < 0) return false;
  long long deadline = now_ms() + timeout_ms;
  if (!(wait_fd(listen_fd_, POLLIN, deadline) & POLLIN)) return false;
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // The earlier link is dropped only after a new one was accepted; a wait that times out leaves it
  // usable.
  close_link();
  link_fd_ = fd;
  std::string got;
  // The hello gets only the time that accepting has left over. On a short read the bytes that did
  // come are still handed out.
  bool whole = read_exact(&got, 10, remaining(deadline));
  if (hello) *hello = got;
  return whole && got == "ImKestrino";
}

bool PcLink::agent_pid(pid_t* pid) const {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (link_fd_ < 0 || getsockopt(link_fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return false;
  *pid = cred.pid;
  return true;
}

bool PcLink::send_bytes(const std::string& bytes) {
  if (link_fd_ < 0) return false;
  ssize_t n = send(link_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(bytes.size());
}

bool PcLink::read_exact(std::string* out, size_t n, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  while (out->size() < n) {
    // A hang-up goes on to recv() as well, since bytes sent before it may still be waiting to be
    // read.
    if (!(wait_fd(link_fd_, POLLIN, deadline) & (POLLIN | POLLHUP | POLLERR))) return false;
    char buf[4096];
    // Never asks for more than the rest of this message, so bytes of the next one stay in the
    // socket.
    size_t want = n - out->size() < sizeof buf ? n - out->size() : sizeof buf;
    ssize_t r = recv(link_fd_, buf, want, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out->append(buf, static_cast<size_t>(r));
  }
  return true;
}

bool PcLink::read_reply(PcReply* reply, int timeout_ms) {
  *reply = PcReply();
  if (link_fd_ < 0) return false;
  // Length word and payload share this one deadline.
  long long deadline = now_ms() + timeout_ms;
  std::string len;
  if (!read_exact(&len, 4, timeout_ms)) return false;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(len.data());
  // Lowest byte first: 05 01 00 00 is 5 + 256 = 261.
  reply->length = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (uint32_t(b[1]) << 8) |
                                       (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
  // Zero and negative lengths are whole replies without a payload; the caller finds the value in
  // reply->length.
  if (reply->length <= 0) return true;
  return read_exact(&reply->payload, static_cast<size_t>(reply->length), remaining(deadline));
}

bool PcLink::request(uint8_t cmd, const std::string& data, PcReply* reply, int timeout_ms) {
  return send_bytes(kestrino_frame(cmd, data)) && read_reply(reply, timeout_ms);
}

bool PcLink::wait_closed_by_agent(int timeout_ms, std::string* extra) {
  if (extra) extra->clear();
  if (link_fd_ < 0) return true;
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    if (!(wait_fd(link_fd_, POLLIN, deadline) & (POLLIN | POLLHUP | POLLERR))) return false;
    char buf[4096];
    ssize_t r = recv(link_fd_, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    // A receive error counts as closed, just like the end of the stream. The descriptor stays open
    // here until close_link() is called.
    if (r <= 0) return true;
    if (extra) extra->append(buf, static_cast<size_t>(r));
    return false;
  }
}

void PcLink::close_link() {
  if (link_fd_ >= 0) close(link_fd_);
  link_fd_ = -1;
}

void PcLink::half_close() {
  if (link_fd_ >= 0) shutdown(link_fd_, SHUT_WR);
}

void PcLink::stop_serving() {
  close_link();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

}  // namespace sim
