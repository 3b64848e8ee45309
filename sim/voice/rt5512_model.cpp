// Device model behind "/dev/rt5512": stands in for the voice-wake DSP (see
// sim/voice/voice_sim.h). Each open is one end of a sequenced-packet socket
// pair, so every write arrives as one message, as the driver takes it; a
// thread on the other end carries out the commands and sends the event
// bytes at their moments on the device's clock.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/files.h"
#include "sim/model_library.h"
#include "sim/voice/voice_sim.h"

namespace {

enum : unsigned long { DSP_STOP_RECOGNITION = 2 };

struct Dsp {
  int end = -1;   // the model's end of the pair
  int stop = -1;  // eventfd: the thread ends when it is readable
  std::atomic<bool> recognising{false};
  std::atomic<bool> ignore_stop{false};
  std::thread thread;
};

void record(const std::string& line) {
  if (FILE* f = fopen(platform::path(sim::voice::kCalls).c_str(), "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

long long now_ms() {
  timespec t;
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void send_event(Dsp* d, unsigned char byte) {
  ssize_t w = send(d->end, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)w;
}

// One message written by the program: a command or a firmware image.
void take_message(Dsp* d, const std::string& msg, bool* loaded, std::vector<long long>* wakes) {
  if (msg == "0") {
    record("command 0");
    d->recognising = false;
    wakes->clear();
  } else if (msg == "1") {
    record("command 1");
    if (!*loaded) return;
    wakes->clear();
    d->ignore_stop = false;
    std::ifstream in(platform::path(sim::voice::kScenario));
    std::string line;
    const long long start = now_ms();
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      long long ms = 0;
      words >> kind;
      if (kind == "wake" && words >> ms) wakes->push_back(start + ms);
      if (kind == "ignore_stop") d->ignore_stop = true;
    }
    std::sort(wakes->begin(), wakes->end());
    d->recognising = true;
  } else {
    char head[16] = "";
    for (size_t i = 0; i < msg.size() && i < 6; i++)
      snprintf(head + 2 * i, sizeof head - 2 * i, "%02X", static_cast<unsigned char>(msg[i]));
    record("firmware " + std::to_string(msg.size()) + " bytes " + head);
    *loaded = true;
  }
}

// The next message, waiting or not; false when there is none or the pair
// broke.
bool receive(Dsp* d, std::string* msg, int flags) {
  ssize_t len = recv(d->end, nullptr, 0, MSG_PEEK | MSG_TRUNC | flags);
  if (len < 0) return false;
  msg->assign(static_cast<size_t>(len), '\0');
  return recv(d->end, &(*msg)[0], msg->size(), MSG_DONTWAIT) == len;
}

void serve(Dsp* d) {
  bool loaded = false;
  std::vector<long long> wakes;  // device-clock moments still to come
  std::string msg;
  for (;;) {
    int timeout = -1;
    if (d->recognising && !wakes.empty()) timeout = static_cast<int>(std::max(0LL, wakes.front() - now_ms()));
    pollfd p[2] = {{d->end, POLLIN, 0}, {d->stop, POLLIN, 0}};
    int r = platform_poll(p, 2, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;
    if (p[1].revents & POLLIN) {
      // Closed by the program: what it wrote before the close still counts.
      while (receive(d, &msg, MSG_DONTWAIT)) take_message(d, msg, &loaded, &wakes);
      return;
    }
    if (r == 0) {
      if (d->recognising && !wakes.empty() && now_ms() >= wakes.front()) {
        wakes.erase(wakes.begin());
        record("wake");
        send_event(d, 1);
      }
      continue;
    }
    if (p[0].revents & (POLLHUP | POLLERR)) return;
    if (!(p[0].revents & POLLIN)) continue;
    if (!receive(d, &msg, 0)) return;
    take_message(d, msg, &loaded, &wakes);
  }
}

int dsp_claims(const char* device_path) {
  return strcmp(device_path, sim::voice::kNode) == 0 ? 1 : 0;
}

int dsp_open(const char*, const char* host_path, int, void** state) {
  // The node's plain file stands for the loaded driver.
  if (access(host_path, F_OK) != 0) return -1;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  // Room for a whole firmware image in one message.
  int room = 4 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  Dsp* d = new Dsp;
  d->end = pair[1];
  d->stop = eventfd(0, EFD_CLOEXEC);
  d->thread = std::thread(serve, d);
  *state = d;
  return pair[0];
}

int dsp_ioctl(void* state, int, unsigned long request, void*) {
  Dsp* d = static_cast<Dsp*>(state);
  if (request != DSP_STOP_RECOGNITION) {
    errno = ENOTTY;
    return -1;
  }
  record("stop");
  if (!d->ignore_stop) {
    d->recognising = false;
    send_event(d, 0);
  }
  return 0;
}

void dsp_close(void* state, int) {
  Dsp* d = static_cast<Dsp*>(state);
  uint64_t one = 1;
  ssize_t w = write(d->stop, &one, sizeof one);
  (void)w;
  d->thread.join();
  close(d->stop);
  close(d->end);
  delete d;
}

const dev_model kDspModel = {"voice-wake dsp", dsp_claims, dsp_open, dsp_ioctl, nullptr, dsp_close};
SIM_DEVICE_MODEL(kDspModel);

}  // namespace
