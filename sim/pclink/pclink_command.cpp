// `devsim pclink`: the PC-link daemon's side of the kestrino link for a
// person at the shell.
//
//   devsim pclink DIR [--timeout SEC]        serve "eng_kestrno_sck" for the
//                                            device, take the agent's hello,
//                                            pass requests on
//   devsim pclink DIR send CMD [DATA-HEX] [--timeout SEC]
//                                            one framed request through the
//                                            server; prints the reply
//   devsim pclink DIR raw HEX [--timeout SEC]  the same with raw bytes
//   devsim pclink DIR close | stop           drop the agent's link / end the
//                                            server
//
// The server and the request commands meet on the abstract socket
// "devsim_pclink_ctl" in the device's network namespace: one text line per
// request ("send CMD HEX MS", "raw HEX MS", "close", "stop"), one line back
// ("reply LENGTH HEX", "ok", "error TEXT").
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/devsim.h"
#include "sim/netns.h"
#include "sim/pclink/pclink.h"

namespace {

// Client and server both build their address from this name, and both must be in the same network
// namespace to meet.
const char kControlName[] = "devsim_pclink_ctl";
constexpr int kDefaultReplySec = 10;

// The name is copied behind a leading zero byte and without its terminator. The length still comes
// out right: sizeof kControlName is 18, which is the 17 letters plus one, and that one now pays
// for the leading zero.
sockaddr_un control_addr(socklen_t* len) {
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path + 1, kControlName, sizeof kControlName - 1);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kControlName);
  return addr;
}

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads one line (without its newline) within the limit.
bool read_line(int fd, std::string* line, int timeout_ms) {
  // The limit covers the whole line, so a peer that sends its bytes slowly can't stretch it.
  long long deadline = now_ms() + timeout_ms;
  line->clear();
  for (;;) {
    long long left = deadline - now_ms();
    struct pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char c;
    // Reading byte by byte stops exactly at the newline and needs no buffer for what might follow
    // it.
    ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    // A last line that ends with the stream instead of a newline still counts, unless it is empty.
    if (r <= 0) return !line->empty();
    if (c == '\n') return true;
    *line += c;
    // Bounds the memory one peer can make this process use; a longer line is refused.
    if (line->size() > 16384) return false;
  }
}

// Sends in as many pieces as the socket takes. An error ends it silently: the peer is gone, and
// the caller notices at most by a missing answer.
void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Splits at spaces only; runs of spaces make no empty words, so "a  b" gives two.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') i++;
    size_t s = i;
    while (i < line.size() && line[i] != ' ') i++;
    if (i > s) w.push_back(line.substr(s, i - s));
  }
  return w;
}

bool resolve_root(const char* dir, std::string* root) {
  struct stat st;
  char buf[4096];
  // The path is made absolute and free of symbolic links, so the same tree reached in different
  // ways gives the same root. *root is set only on success.
  if (!realpath(dir, buf) || stat((std::string(buf) + "/dev/effects").c_str(), &st) != 0) {
    fprintf(stderr, "devsim pclink: %s is not a device tree (make one with: devsim init %s)\n",
            dir, dir);
    return false;
  }
  *root = buf;
  return true;
}

// Exchange for one control request on the server side.
std::string handle(sim::PcLink& link, const std::string& line, bool* stop) {
  // Each path returns exactly one answer line without its newline, which serve() adds. Words are
  // checked before the agent is involved, so a malformed request never reaches it.
  std::vector<std::string> w = words(line);
  if (w.empty()) return "error empty request";
  if (w[0] == "stop") {
    *stop = true;
    return "ok";
  }
  if (w[0] == "close") {
    link.close_link();
    printf("pclink: link closed by request\n");
    return "ok";
  }
  bool framed = w[0] == "send";
  // "send" needs the command id, the data and the limit, 4 words in all; "raw" has no id and needs
  // 3.
  if ((!framed && w[0] != "raw") || w.size() != (framed ? 4u : 3u)) return "error bad request";
  int timeout_ms = atoi(w.back().c_str());
  std::string bytes;
  if (framed) {
    std::string data;
    // "-" stands for no data, because an empty field would vanish when the line is split into
    // words.
    if (w[2] != "-" && !sim::parse_hex(w[2], &data)) return "error bad data";
    bytes = sim::kestrino_frame(static_cast<uint8_t>(strtoul(w[1].c_str(), nullptr, 0)), data);
  } else if (!sim::parse_hex(w[1], &bytes)) {
    return "error bad bytes";
  }
  // A request may come before the agent does; it then waits for the agent here. This also picks up
  // an agent that reconnects after its link was dropped.
  if (!link.connected()) {
    std::string hello;
    if (!link.wait_agent(timeout_ms, &hello)) return "error no agent connected";
    printf("pclink: agent connected, hello \"%s\"\n", hello.c_str());
  }
  printf("pclink: request %s\n", sim::hex_bytes(bytes).c_str());
  sim::PcReply reply;
  if (!link.send_bytes(bytes)) return "error can't send to the agent";
  if (!link.read_reply(&reply, timeout_ms)) {
    // The link can't be used further: the rest of a late reply would be taken for the length word
    // of the next one. The next request starts with a fresh connection.
    link.close_link();
    return "error no whole reply within the limit";
  }
  printf("pclink: reply length %d\n", reply.length);
  // The payload goes out with spaces between the bytes, so it spans several words: "reply 2 4b
  // 65". client() joins them again.
  return "reply " + std::to_string(reply.length) + " " +
         (reply.payload.empty() ? std::string("-") : sim::hex_bytes(reply.payload));
}

// Runs everything in one thread, so requests are handled one after another and a slow reply holds
// up the loop. Returns 1 when a socket can't be served, otherwise 0.
int serve(const std::string& root, int timeout_sec) {
  if (sim::netns_ensure(root) == 0)
    fprintf(stderr, "devsim pclink: no private network namespace here; using the host's\n");
  // This thread has to be in the device's namespace before the control socket is created below,
  // since a socket belongs to the namespace it is created in.
  sim::netns_enter(root);
  sim::PcLink link(root);
  if (!link.serving()) {
    fprintf(stderr, "devsim pclink: %s\n", link.error().c_str());
    return 1;
  }
  int ctl = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len;
  sockaddr_un addr = control_addr(&len);
  if (ctl < 0 || bind(ctl, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(ctl, 4) != 0) {
    fprintf(stderr, "devsim pclink: can't serve the control socket: %s (is a server running?)\n",
            strerror(errno));
    return 1;
  }
  // A peer that disconnects early must end only its own exchange, not the server.
  signal(SIGPIPE, SIG_IGN);
  printf("pclink: serving eng_kestrno_sck for %s\n", root.c_str());
  fflush(stdout);
  // 0 means no end: without a positive time-out the server runs until "stop" or a failing poll.
  long long end = timeout_sec > 0 ? now_ms() + timeout_sec * 1000LL : 0;
  bool stop = false;
  while (!stop) {
    if (end && now_ms() >= end) {
      printf("pclink: stopped after %d s\n", timeout_sec);
      break;
    }
    // Rebuilt on each round because handling a request or a new agent can change the link's
    // descriptor.
    struct pollfd fds[3] = {{link.listen_fd(), POLLIN, 0}, {ctl, POLLIN, 0},
                            {link.link_fd(), POLLIN, 0}};
    // The link's entry is last so that it can be left out while no agent is connected. The
    // half-second limit lets the loop notice the end time when nothing happens.
    int r = poll(fds, link.connected() ? 3 : 2, 500);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) {
      std::string hello;
      bool ok = link.wait_agent(2000, &hello);
      printf("pclink: agent connected, hello \"%s\"%s\n", hello.c_str(),
             ok ? "" : " (not the expected hello)");
    }
    // Outside a request the agent has nothing to send, so activity here is either the end of its
    // stream or stray bytes. Reading them now keeps them out of the next reply.
    if (link.connected() && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::string extra;
      if (link.wait_closed_by_agent(0, &extra)) {
        printf("pclink: the agent closed the link\n");
        link.close_link();
      } else {
        printf("pclink: %zu unexpected bytes from the agent: %s\n", extra.size(),
               sim::hex_bytes(extra).c_str());
      }
    }
    if (fds[1].revents & POLLIN) {
      int c = accept4(ctl, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        std::string line;
        // A client that connects but sends nothing holds the loop for at most 2 seconds. "stop"
        // takes effect only after its "ok" was written.
        std::string answer = read_line(c, &line, 2000) ? handle(link, line, &stop)
                                                       : std::string("error no request");
        write_all(c, answer + "\n");
        close(c);
      }
    }
    fflush(stdout);
  }
  close(ctl);
  return 0;
}

int client(const std::string& root, const std::string& line, int timeout_ms, bool print_reply) {
  // Without this the connect would look for the name in the caller's namespace and not find the
  // server's.
  sim::netns_enter(root);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len;
  sockaddr_un addr = control_addr(&len);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    fprintf(stderr, "devsim pclink: no server for this device (start one with: devsim pclink DIR)\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  write_all(fd, line + "\n");
  std::string answer;
  // The extra 5 seconds let the server report its own time-out before the client gives up on it.
  bool got = read_line(fd, &answer, timeout_ms + 5000);
  close(fd);
  if (!got) {
    fprintf(stderr, "devsim pclink: no answer from the server\n");
    return 1;
  }
  std::vector<std::string> w = words(answer);
  if (w.empty() || w[0] == "error") {
    // Cuts off "error " (6 characters): "error bad data" prints "bad data".
    fprintf(stderr, "devsim pclink: %s\n", w.size() > 1 ? answer.substr(6).c_str() : "failed");
    return 1;
  }
  // "ok" answers end here, as do replies whose caller doesn't want them shown.
  if (!print_reply || w[0] != "reply" || w.size() < 3) return 0;
  std::string payload;
  if (w[2] != "-") {
    std::string hex;
    // Puts the separated bytes back together: the words "4b" and "65" become "4b65".
    for (size_t i = 2; i < w.size(); i++) hex += w[i];
    sim::parse_hex(hex, &payload);
  }
  printf("reply length: %s\n", w[1].c_str());
  if (!payload.empty()) {
    printf("payload: %s\n", sim::hex_bytes(payload).c_str());
    std::string text = sim::printable_text(payload);
    if (!text.empty()) printf("text: %s\n", text.c_str());
  }
  return 0;
}

// Hex digits without separators, so that the bytes stay one word.
std::string compact_hex(const std::string& bytes) {
  std::string out;
  for (char c : sim::hex_bytes(bytes))
    if (c != ' ') out += c;
  return out;
}

int usage() {
  fprintf(stderr,
          "usage: devsim pclink DIR [--timeout SEC]\n"
          "       devsim pclink DIR send CMD [DATA-HEX] [--timeout SEC]\n"
          "       devsim pclink DIR raw HEX [--timeout SEC]\n"
          "       devsim pclink DIR close|stop\n");
  return 2;
}

int cmd_pclink(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string root;
  if (!resolve_root(argv[1], &root)) return 2;
  std::vector<std::string> args;
  // -1 means the option was not given; values below 1 are treated the same way further down.
  int timeout_sec = -1;
  for (int i = 2; i < argc; i++) {
    // The option is taken out wherever it stands, so the remaining words can be told apart by
    // position and count.
    if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeout_sec = atoi(argv[++i]);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.empty()) return serve(root, timeout_sec > 0 ? timeout_sec : 0);
  // In milliseconds: "--timeout 3" gives 3000, no option gives 10000.
  int reply_ms = (timeout_sec > 0 ? timeout_sec : kDefaultReplySec) * 1000;
  const std::string& what = args[0];
  if (what == "send" && (args.size() == 2 || args.size() == 3)) {
    std::string data = args.size() == 3 ? args[2] : "-";
    // Holds the decoded bytes; it stays empty for "-", which sends a frame with no data.
    std::string check;
    if (data != "-" && !sim::parse_hex(data, &check)) {
      fprintf(stderr, "devsim pclink: DATA-HEX must be hex digits: %s\n", data.c_str());
      return 2;
    }
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and octal with a leading 0, so "0x10" is 16 and "010" is 8.
    // The id must fit the single command byte of the frame.
    unsigned long cmd = strtoul(args[1].c_str(), &end, 0);
    if (!end || *end || cmd > 255) {
      fprintf(stderr, "devsim pclink: CMD must be a number 0..255: %s\n", args[1].c_str());
      return 2;
    }
    printf("request: cmd %lu, data %s\n", cmd,
           data == "-" ? "(none)" : sim::hex_bytes(check).c_str());
    fflush(stdout);
    // Spaces or colons in what the user typed must not reach the request line, where they would
    // break its word count.
    std::string hex = compact_hex(check);
    return client(root,
                  "send " + std::to_string(cmd) + " " + (hex.empty() ? "-" : hex) + " " +
                      std::to_string(reply_ms),
                  reply_ms, true);
  }
  if (what == "raw" && args.size() == 2) {
    std::string check;
    if (!sim::parse_hex(args[1], &check)) {
      fprintf(stderr, "devsim pclink: HEX must be hex digits: %s\n", args[1].c_str());
      return 2;
    }
    // An empty message such as "0x" parses but has nothing to send.
    if (check.empty()) return usage();
    return client(root, "raw " + compact_hex(check) + " " + std::to_string(reply_ms), reply_ms,
                  true);
  }
  if ((what == "close" || what == "stop") && args.size() == 1) return client(root, what, 2000, false);
  return usage();
}

}  // namespace

DEVSIM_COMMAND(pclink, "pclink", "DIR [send CMD [DATA-HEX] | raw HEX | close | stop] [--timeout SEC]",
               "serve the kestrino PC link for the device, or send one request through it",
               cmd_pclink);
