// The simulated device's wpa_supplicant: serves the control socket (a
// datagram socket file) with the replies of the tree's script (see
// sim/wifi/wifi_sim.h). Started by the simulated init:
//   wpa_supplicant [SOCKET]
// SOCKET is a device path, by default "/dev/socket/wpa_<wifi.interface>"
// (the interface "sta" when the property is empty). Once the socket is
// bound it sets "init.svc.wpa_supplicant" to "running". It ends on SIGTERM
// and when the process that started it is gone.
#define LOG_TAG "wpa_supplicant"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "platform/device_root.h"
#include "platform/host/host_files.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "sim/wifi/wifi_sim.h"

namespace {

volatile sig_atomic_t stopping = 0;

void on_term(int) { stopping = 1; }

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The script's value for `key` ("COMMAND => REPLY" or "key=value"); false
// when it has none.
bool script_value(const std::string& script, const std::string& key, bool arrow,
                  std::string* out) {
  size_t pos = 0;
  while (pos < script.size()) {
    size_t end = script.find('\n', pos);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (arrow) {
      size_t a = line.find(" => ");
      if (a != std::string::npos && line.compare(0, a, key) == 0 && a == key.size()) {
        *out = unescape(line.substr(a + 4));
        return true;
      }
    } else if (line.compare(0, key.size() + 1, key + "=") == 0) {
      *out = line.substr(key.size() + 1);
      return true;
    }
  }
  return false;
}

std::string reply_to(const std::string& request) {
  std::string cmd = request;
  if (cmd.rfind("IFNAME=", 0) == 0) {
    size_t sp = cmd.find(' ');
    cmd = sp == std::string::npos ? std::string() : cmd.substr(sp + 1);
  }
  while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\0')) cmd.pop_back();
  std::string script, reply;
  platform::host::read_file_in_root(nullptr, sim::wifi::kScript, &script);
  if (script_value(script, cmd, true, &reply)) return reply;
  if (cmd == "ATTACH" || cmd == "DETACH" || cmd == "REMOVE_NETWORK all" || cmd == "SCAN")
    return "OK\n";
  if (cmd == "PING") return "PONG\n";
  if (cmd == "GET_CAPABILITY channels") return "Mode[B] Channels: 1 2 3 4 5 6 7 8 9 10 11 12 13\n";
  if (cmd == "SCAN_RESULTS") return std::string(sim::wifi::kScanHeader) + "\n";
  return "UNKNOWN COMMAND\n";
}

}  // namespace

int main(int argc, char** argv) {
  platform_start("wpa_supplicant");
  const pid_t starter = getppid();
  std::string socket_path;
  if (argc > 1) {
    socket_path = argv[1];
  } else {
    char iface[PROPERTY_VALUE_MAX];
    property_get("wifi.interface", iface, "sta");
    socket_path = std::string("/dev/socket/wpa_") + (iface[0] ? iface : "sta");
  }
  std::string host = platform::path(socket_path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (host.empty() || host.size() >= sizeof addr.sun_path) {
    LOGE("control socket %s: no usable host name\n", socket_path.c_str());
    return 1;
  }
  memcpy(addr.sun_path, host.c_str(), host.size() + 1);
  platform::host::make_dirs(host.substr(0, host.rfind('/')), 0755);
  unlink(host.c_str());
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    LOGE("can't bind %s\n", socket_path.c_str());
    return 1;
  }
  chmod(host.c_str(), 0660);
  std::string script, owner;
  platform::host::read_file_in_root(nullptr, sim::wifi::kScript, &script);
  if (script_value(script, "owner", false, &owner) &&
      chown(host.c_str(), (uid_t)atoi(owner.c_str()), (gid_t)-1) != 0)
    LOGE("can't give %s to %s\n", socket_path.c_str(), owner.c_str());
  struct sigaction sa{};
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  LOGI("serving %s\n", socket_path.c_str());
  // A scenario may hold the start back until it lets it go.
  std::string gate;
  if (script_value(script, "start_after", false, &gate)) {
    while (!stopping && getppid() == starter && access(platform::path(gate).c_str(), F_OK) != 0)
      usleep(10 * 1000);
  }
  property_set("init.svc.wpa_supplicant", "running");
  while (!stopping && getppid() == starter) {
    pollfd p = {fd, POLLIN, 0};
    // Host time: this loop only watches for requests and for its starter.
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    sockaddr_un from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) continue;
    std::string request(buf, (size_t)n);
    platform::host::append_file_in_root(nullptr, sim::wifi::kCalls, request + "\n", 0644);
    std::string reply = reply_to(request);
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
  }
  close(fd);
  unlink(host.c_str());
  LOGI("ends\n");
  return 0;
}
