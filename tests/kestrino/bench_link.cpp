// Round trips of command 0 with data byte 3 (a sub-command that does
// nothing and replies length 0: the version request also opens the sensor
// service, which is not the link's cost) through the agent on a simulated
// device, next to a bare Unix-socket echo of the same bytes in the same run: the echo peer answers each request with the same 4 length
// bytes and payload, in two writes as the agent does, with no dispatch and
// no logging. Prints requests per second for both and their ratio.
//
//   kestrino_link_bench [REQUESTS]      (default 2000)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <cutils/sockets.h>

#include "sim/harness.h"
#include "sim/pclink/pclink.h"

namespace {

double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Requests per second of `n` command 0 round trips; 0 on a failed exchange.
double measure(sim::PcLink& link, int n, std::string* payload) {
  const std::string data(1, '\3');
  sim::PcReply r;
  for (int i = 0; i < 50; i++)
    if (!link.request(0, data, &r)) return 0;
  *payload = r.payload;
  double t0 = now_s();
  for (int i = 0; i < n; i++)
    if (!link.request(0, data, &r) || r.payload != *payload) return 0;
  return n / (now_s() - t0);
}

// The echo peer: connects like the agent, then answers every request with
// the length word and `payload`.
void echo_peer(const sim::Device& dev, std::string payload) {
  dev.enter_network();
  int fd = socket_local_client("bench_echo_sck", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  if (fd < 0) return;
  if (write(fd, "ImKestrino", 10) != 10) return;
  uint8_t len[4];
  int32_t n = static_cast<int32_t>(payload.size());
  memcpy(len, &n, 4);
  char buf[2048];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    if (send(fd, len, 4, MSG_NOSIGNAL) != 4) break;
    if (n > 0 && send(fd, payload.data(), payload.size(), MSG_NOSIGNAL) != n) break;
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 2000;
  if (n <= 0) n = 2000;
  sim::Device dev;
  std::string payload;
  double agent_rate = 0;
  {
    sim::PcLink link(dev.root());
    sim::Process agent(dev, {KESTRINO_PATH});
    if (!link.wait_agent(20000)) {
      fprintf(stderr, "kestrino_link_bench: the agent did not connect\n");
      return 1;
    }
    agent_rate = measure(link, n, &payload);
    agent.stop();
  }
  sim::PcLink echo(dev.root(), "bench_echo_sck");
  std::thread peer(echo_peer, std::cref(dev), payload);
  double echo_rate = 0;
  if (echo.wait_agent(5000)) {
    std::string echoed;
    echo_rate = measure(echo, n, &echoed);
  }
  echo.close_link();
  peer.join();
  if (agent_rate <= 0 || echo_rate <= 0) {
    fprintf(stderr, "kestrino_link_bench: an exchange failed\n");
    return 1;
  }
  printf("command 0 round trip, %d requests, reply of %zu bytes\n", n, payload.size());
  printf("  kestrino on the simulated device : %9.0f requests/s (%7.1f us each)\n", agent_rate,
         1e6 / agent_rate);
  printf("  bare Unix-socket echo, same bytes: %9.0f requests/s (%7.1f us each)\n", echo_rate,
         1e6 / echo_rate);
  printf("  kestrino / echo                  : %9.3f\n", agent_rate / echo_rate);
  return 0;
}
