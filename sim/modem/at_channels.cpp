// The modem's AT channels as device nodes: every open is one end of a
// socket pair whose other end a responder thread answers from the script
// under the device root (see modem.h), writing the transcript beside it.
// Closing the descriptor shuts the pair down and joins the thread, so no
// responder outlives its channel.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/files.h"
#include "sim/model_library.h"
#include "sim/modem/modem.h"

namespace sim::modem {
namespace {

// Uses of each rule (by its text) in this process, for rules with several
// answers, under the lock that also orders the transcript's writers. Never
// destroyed: a responder may still be answering while the process exits.
std::mutex& g_mu = *new std::mutex;
std::map<std::string, size_t>& g_uses = *new std::map<std::string, size_t>;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return out;
    at = next + sep.size();
  }
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void record(const std::string& root, const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mu);
  mkdir((root + "/dev/sim").c_str(), 0755);
  mkdir((root + "/dev/sim/modem").c_str(), 0755);
  int fd = open(at_transcript_path(root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string l = line + "\n";
  (void)!write(fd, l.data(), l.size());
  close(fd);
}

// "\\r" and "\\n" in a part become the control characters.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'r' || s[i + 1] == 'n')) {
      out += s[++i] == 'r' ? '\r' : '\n';
    } else {
      out += s[i];
    }
  }
  return out;
}

bool matches(const std::string& pattern, const std::string& cmd) {
  if (!pattern.empty() && pattern.back() == '*')
    return cmd.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == cmd;
}

// The answer items for `cmd` on `node`; "OK" when no rule matches.
std::vector<std::string> answer_for(const std::string& root, const std::string& node, const std::string& cmd) {
  std::istringstream in(read_file(at_script_path(root)));
  std::string line;
  while (std::getline(in, line)) {
    std::string rule = trim(line);
    if (rule.empty() || rule[0] == '#') continue;
    size_t arrow = rule.find(" => ");
    if (arrow == std::string::npos) continue;
    std::string lhs = trim(rule.substr(0, arrow));
    std::string rhs = rule.substr(arrow + 4);
    if (lhs[0] == '/') {
      size_t sp = lhs.find_first_of(" \t");
      if (sp == std::string::npos || lhs.substr(0, sp) != node) continue;
      lhs = trim(lhs.substr(sp));
    }
    if (!matches(lhs, cmd)) continue;
    std::vector<std::string> answers = split(rhs, ";;");
    size_t use;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      use = g_uses[rule]++;
    }
    return split(trim(answers[use < answers.size() ? use : answers.size() - 1]), "|");
  }
  return {"OK"};
}

// Waits `ms` device milliseconds; false when the program closed its end.
bool pause_ms(int fd, int ms) {
  pollfd p = {fd, POLLRDHUP, 0};
  int r = platform_poll(&p, 1, ms);
  return !(r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
}

struct Responder {
  int fd;
  std::string node;
  std::string root;
  pthread_t thread;
};

void* respond(void* arg) {
  Responder* r = static_cast<Responder*>(arg);
  std::string pending;
  bool silent = false;
  char buf[1024];
  for (;;) {
    ssize_t n = read(r->fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (silent) continue;
    pending.append(buf, static_cast<size_t>(n));
    size_t cr;
    while (!silent && (cr = pending.find('\r')) != std::string::npos) {
      std::string cmd = trim(pending.substr(0, cr));
      pending.erase(0, cr + 1);
      if (cmd.empty()) continue;
      record(r->root, r->node + " > " + cmd);
      for (const std::string& raw : answer_for(r->root, r->node, cmd)) {
        std::string item = trim(raw);
        if (item == "<stop>") {
          record(r->root, r->node + " <stop>");
          silent = true;
          break;
        }
        if (item.rfind("<delay ", 0) == 0) {
          if (!pause_ms(r->fd, atoi(item.c_str() + 7))) {
            silent = true;
            break;
          }
          continue;
        }
        bool part = item.rfind("<part ", 0) == 0 && item.back() == '>';
        std::string shown = part ? item.substr(6, item.size() - 7) : item;
        std::string out = part ? unescape(shown) : item + "\r\n";
        if (send(r->fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
          silent = true;
          break;
        }
        record(r->root, r->node + (part ? " <part " + shown + ">" : " < " + item));
      }
    }
  }
  return nullptr;
}

int at_claims(const char* device_path) { return is_at_channel(device_path) ? 1 : 0; }

int at_open(const char* device_path, const char*, int, void** state) {
  const char* root = platform_device_root();
  if (!root) {
    errno = ENOENT;
    return -1;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  Responder* r = new Responder{sv[1], device_path, root, pthread_t()};
  int rc = pthread_create(&r->thread, nullptr, respond, r);
  if (rc != 0) {
    close(sv[0]);
    close(sv[1]);
    delete r;
    errno = rc;
    return -1;
  }
  *state = r;
  return sv[0];
}

// Called before the program's descriptor is closed: the responder reads the
// end of the channel (or wakes from a pause) and ends.
void at_close(void* state, int fd) {
  Responder* r = static_cast<Responder*>(state);
  shutdown(fd, SHUT_RDWR);
  pthread_join(r->thread, nullptr);
  close(r->fd);
  delete r;
}

const dev_model kAtModel = {"modem AT channels", at_claims, at_open, nullptr, nullptr, at_close};
SIM_DEVICE_MODEL(kAtModel);

}  // namespace
}  // namespace sim::modem
