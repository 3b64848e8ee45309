// Device model behind "/dev/sec-nfc": the NFC controller as its driver
// shows it. Each open gets one end of a packet socket pair whose other end a
// controller thread answers, one packet per read, from the tree's scenario
// (sim/nfc/nfc_sim.h). The set-mode request (0x40045301) switches between
// the bootloader (2), which answers the bootloader query, and full-power
// NCI (1), which answers CORE_RESET, CORE_INIT, the discovery map and the
// discovery command, and after discovery activates the scenario's tag.
// Closing the descriptor ends the thread.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/files.h"
#include "sim/model_library.h"
#include "sim/nfc/nfc_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

const unsigned long kSetMode = 0x40045301;
enum { MODE_NCI = 1, MODE_BOOTLOADER = 2 };

struct Controller {
  int fd;
  std::string root;
  std::atomic<int> mode{0};
  pthread_t thread;
};

void record(const std::string& root, const std::string& line) {
  if (FILE* f = fopen((root + sim::nfc::kCalls).c_str(), "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

std::string hex(const Bytes& b) {
  std::string s;
  char two[4];
  for (size_t i = 0; i < b.size(); i++) {
    snprintf(two, sizeof two, i ? " %02x" : "%02x", b[i]);
    s += two;
  }
  return s;
}

bool starts(const Bytes& b, std::initializer_list<uint8_t> head) {
  if (b.size() < head.size()) return false;
  size_t i = 0;
  for (uint8_t h : head)
    if (b[i++] != h) return false;
  return true;
}

// Waits `ms` device milliseconds; false when the program closed its end.
bool pause_ms(int fd, int ms) {
  pollfd p = {fd, POLLRDHUP, 0};
  int r = platform_poll(&p, 1, ms);
  return !(r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
}

bool send_packet(Controller* c, const Bytes& b) {
  record(c->root, "< " + hex(b));
  return send(c->fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

// The answer `how` ("ok", "bad", "silent") makes of a good answer: "bad"
// sets its status byte (index `status_at`) to a failure.
bool answer(Controller* c, const std::string& how, Bytes good, size_t status_at) {
  if (how == "silent") return true;
  if (how == "bad" && status_at < good.size()) good[status_at] = 0x03;
  return send_packet(c, good);
}

Bytes init_answer(const std::string& root) {
  int a = 1, b = 4, v = 9;
  sscanf(sim::nfc::setting(root, "firmware", "1.4.9").c_str(), "%d.%d.%d", &a, &b, &v);
  Bytes r = {0x40, 0x01, 0x14, 0x00, 0x03, 0x1e, 0x03, 0x00, 0x08, 0x00, 0x01, 0x02,
             0x03, 0x80, 0x82, 0x83, 0x84, 0x02, 0x5c, 0x00, 0x00, 0x00, 0x00};
  r[19] = static_cast<uint8_t>(a);
  r[20] = static_cast<uint8_t>(b);
  r[21] = static_cast<uint8_t>(v);
  return r;
}

// RF_INTF_ACTIVATED_NTF for the scenario's tag; empty for none.
Bytes activation(const std::string& tag) {
  uint8_t intf, proto;
  if (tag == "4") {
    intf = 0x02, proto = 0x04;
  } else if (tag == "1") {
    intf = 0x01, proto = 0x01;
  } else if (tag == "2") {
    intf = 0x01, proto = 0x02;
  } else if (tag == "other") {
    intf = 0x03, proto = 0x80;
  } else {
    return Bytes();
  }
  return {0x61, 0x05, 0x0c, 0x01, intf, proto, 0x00, 0xff, 0x01, 0x09, 0x04, 0x00,
          0x04, 0x11, 0x22, 0x33};
}

void answer_packet(Controller* c, const Bytes& in) {
  const std::string& root = c->root;
  if (c->mode == MODE_BOOTLOADER) {
    if (starts(in, {0x00, 0x01, 0x00, 0x00})) {
      Bytes r = {0x81, 0x00, 0x0e, 0x00, 0x81, 0x01, 0x02, 0x00, 0x00,
                 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
      answer(c, sim::nfc::setting(root, "bootloader", "ok"), r, 4);
    }
    return;
  }
  if (c->mode != MODE_NCI) return;
  if (starts(in, {0x20, 0x00})) {
    answer(c, sim::nfc::setting(root, "reset", "ok"), {0x40, 0x00, 0x03, 0x00, 0x10, 0x01}, 3);
  } else if (starts(in, {0x20, 0x01})) {
    answer(c, sim::nfc::setting(root, "init", "ok"), init_answer(root), 3);
  } else if (starts(in, {0x21, 0x00})) {
    send_packet(c, {0x41, 0x00, 0x01, 0x00});
  } else if (starts(in, {0x21, 0x03})) {
    if (!send_packet(c, {0x41, 0x03, 0x01, 0x00})) return;
    Bytes ntf = activation(sim::nfc::setting(root, "tag", "none"));
    if (ntf.empty()) return;
    if (!pause_ms(c->fd, atoi(sim::nfc::setting(root, "tag_after_ms", "500").c_str()))) return;
    send_packet(c, ntf);
  }
}

void* serve(void* arg) {
  Controller* c = static_cast<Controller*>(arg);
  uint8_t buf[512];
  for (;;) {
    ssize_t n = recv(c->fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Bytes in(buf, buf + n);
    record(c->root, "> " + hex(in));
    answer_packet(c, in);
  }
  return nullptr;
}

int nfc_claims(const char* device_path) { return strcmp(device_path, "/dev/sec-nfc") == 0 ? 1 : 0; }

int nfc_open(const char*, const char*, int, void** state) {
  const char* root = platform_device_root();
  if (!root) {
    errno = ENOENT;
    return -1;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  Controller* c = new Controller;
  c->fd = sv[1];
  c->root = root;
  int rc = pthread_create(&c->thread, nullptr, serve, c);
  if (rc != 0) {
    close(sv[0]);
    close(sv[1]);
    delete c;
    errno = rc;
    return -1;
  }
  *state = c;
  return sv[0];
}

int nfc_ioctl(void* state, int, unsigned long request, void* arg) {
  Controller* c = static_cast<Controller*>(state);
  unsigned long value = reinterpret_cast<unsigned long>(arg);
  char line[64];
  snprintf(line, sizeof line, "ioctl 0x%08lx %lu", request, value);
  record(c->root, line);
  if (request == kSetMode) {
    if (value != MODE_NCI && value != MODE_BOOTLOADER && value != 0) {
      errno = EINVAL;
      return -1;
    }
    c->mode = static_cast<int>(value);
  }
  return 0;
}

// Called before the program's descriptor is closed: the thread reads the
// end of the pair (or wakes from its pause) and ends.
void nfc_close(void* state, int fd) {
  Controller* c = static_cast<Controller*>(state);
  shutdown(fd, SHUT_RDWR);
  pthread_join(c->thread, nullptr);
  close(c->fd);
  delete c;
}

const dev_model kNfcModel = {"NFC controller", nfc_claims, nfc_open, nfc_ioctl, nullptr, nfc_close};
SIM_DEVICE_MODEL(kNfcModel);

}  // namespace
