#include "sim/netns.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace sim {
namespace {

const char kKeeperName[] = "devsim-netns";

std::string pid_file(const std::string& root) { return root + "/dev/sim/netns.pid"; }

pid_t keeper_pid(const std::string& root) {
  FILE* f = fopen(pid_file(root).c_str(), "r");
  if (!f) return 0;
  long pid = 0;
  if (fscanf(f, "%ld", &pid) != 1) pid = 0;
  fclose(f);
  if (pid <= 0) return 0;
  // A stale file may name a pid that now belongs to another process: only a
  // process with the keeper's name counts.
  FILE* comm = fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
  if (!comm) return 0;
  char name[32] = {};
  bool ours = fgets(name, sizeof name, comm) && std::string(name) == std::string(kKeeperName) + "\n";
  fclose(comm);
  return ours ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

pid_t netns_ensure(const std::string& root) {
  pid_t pid = keeper_pid(root);
  if (pid > 0) return pid;
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The keeper: a fresh namespace, then sleep until told to end. It is
    // detached into its own session so a test's signals don't reach it.
    close(ready[0]);
    setsid();
    prctl(PR_SET_NAME, kKeeperName);
    char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
    ssize_t w = write(ready[1], &ok, 1);
    (void)w;
    close(ready[1]);
    if (ok != '1') _exit(1);
    // Hold nothing of the caller's: a pipe kept open here would never end.
    int null = open("/dev/null", O_RDWR);
    for (int i = 0; i < 3 && null >= 0; i++) dup2(null, i);
    for (int i = 3; i < 1024; i++) close(i);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = '0';
  ssize_t n = read(ready[0], &ok, 1);
  close(ready[0]);
  if (n != 1 || ok != '1') {
    waitpid(pid, nullptr, 0);
    return 0;
  }
  mkdir((root + "/dev").c_str(), 0755);
  mkdir((root + "/dev/sim").c_str(), 0755);
  FILE* f = fopen(pid_file(root).c_str(), "w");
  if (!f) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  fprintf(f, "%d\n", pid);
  fclose(f);
  return pid;
}

bool netns_enter(const std::string& root) {
  pid_t pid = keeper_pid(root);
  if (pid <= 0) return false;
  std::string ns = "/proc/" + std::to_string(pid) + "/ns/net";
  int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

void netns_release(const std::string& root) {
  pid_t pid = keeper_pid(root);
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);  // reaps it when it is our child
  }
  unlink(pid_file(root).c_str());
}

}  // namespace sim
