// Host half of init's service processes: stands in for init starting and
// stopping a daemon. See platform/host/init_host.h.
#include "platform/host/init_host.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/host/host_files.h"

namespace platform::host {

namespace {

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

std::string pid_file(const std::string& name) { return "/dev/init/" + name + ".pid"; }

// True when process `pid` runs on the device at `root` (its environment
// names that root).
bool runs_on_device(pid_t pid, const std::string& root) {
  std::string env;
  if (!read_file("/proc/" + std::to_string(pid) + "/environ", &env)) return false;
  char real[PATH_MAX];
  std::string want = realpath(root.c_str(), real) ? real : root;
  std::istringstream in(env);
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.rfind("DEVICE_ROOT=", 0) != 0) continue;
    std::string have = entry.substr(12);
    if (have == root || have == want) return true;
    return realpath(have.c_str(), real) && want == real;
  }
  return false;
}

}  // namespace

int init_launch(const std::string& root, const std::string& name, const std::string& exec) {
  std::vector<std::string> argv = words(exec);
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::string program = resolve_in_root(root.c_str(), argv[0].c_str());
  struct stat st;
  if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = ENOENT;
    return -1;
  }
  argv[0] = program;
  if (const char* wrapper = getenv("SIM_EXEC_WRAPPER")) {
    std::vector<std::string> w = words(wrapper);
    argv.insert(argv.begin(), w.begin(), w.end());
  }
  // Everything the child needs is made before the fork: only async-signal-
  // safe calls run between fork and exec.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int max_fd = (int)sysconf(_SC_OPEN_MAX) > 4096 ? 4096 : (int)sysconf(_SC_OPEN_MAX);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    // The daemon must not hold the starter's sockets and files.
    for (int fd = 3; fd < max_fd; fd++) close(fd);
    execv(args[0], args.data());
    _exit(127);
  }
  replace_file_in_root(root.c_str(), pid_file(name).c_str(), std::to_string(pid) + "\n");
  return pid;
}

void init_halt(const std::string& root, const std::string& name) {
  std::string text;
  if (!read_file_in_root(root.c_str(), pid_file(name).c_str(), &text)) return;
  long pid = strtol(text.c_str(), nullptr, 10);
  if (pid <= 0 || !runs_on_device((pid_t)pid, root)) return;
  kill((pid_t)pid, SIGTERM);
  // Only the process that started it can reap it; another one waits for
  // it to go.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    int status;
    pid_t r = waitpid((pid_t)pid, &status, WNOHANG);
    if (r == (pid_t)pid || (r < 0 && kill((pid_t)pid, 0) != 0)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill((pid_t)pid, SIGKILL);
      waitpid((pid_t)pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int dir;
  std::string leaf;
  dir = open_parent_in_root(root.c_str(), pid_file(name).c_str(), &leaf);
  if (dir >= 0) {
    unlinkat(dir, leaf.c_str(), 0);
    close(dir);
  }
}

}  // namespace platform::host
