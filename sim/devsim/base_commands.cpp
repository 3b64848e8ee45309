// devsim's own sub-commands: init, run, log, effects, prop.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/host_access.h"
#include "platform/properties.h"
#include "sim/devsim.h"
#include "sim/device_tree.h"
#include "sim/harness.h"
#include "sim/netns.h"

namespace {

// Tests for the file that make_device_tree writes last, so a directory whose first init broke off
// is not accepted.
bool is_device(const char* dir) {
  struct stat st;
  std::string probe = std::string(dir) + "/dev/effects";
  return stat(probe.c_str(), &st) == 0;
}

// Every sub-command but init takes an existing device directory.
const char* device_arg(int argc, char** argv) {
  // main passes argv + 1, so argv[0] is the sub-command and the device is argv[1]. A null return
  // means the message is already printed, and callers just return 2.
  if (argc < 2) {
    fprintf(stderr, "devsim %s: missing device directory\n", argv[0]);
    return nullptr;
  }
  if (!is_device(argv[1])) {
    fprintf(stderr, "devsim %s: %s is not a device tree (make one with: devsim init %s)\n",
            argv[0], argv[1], argv[1]);
    return nullptr;
  }
  return argv[1];
}

// A whole number from 1 to 1000; 0 when `text` is not one.
int parse_scale(const char* text) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  // Refuses overflow, text without digits and trailing characters, so "10x" fails as a whole
  // instead of counting as 10. 0 can serve as the error value because the range starts at 1.
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > 1000) return 0;
  return static_cast<int>(v);
}

int cmd_init(int argc, char** argv) {
  const char* dir = nullptr;
  int scale = 1;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--clock-scale") == 0 && i + 1 < argc) {
      scale = parse_scale(argv[++i]);
      if (scale == 0) {
        fprintf(stderr, "devsim init: --clock-scale takes a whole number from 1 to 1000, not '%s'\n",
                argv[i]);
        return 2;
      }
    } else if (!dir && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      // A second directory, an unknown option and a --clock-scale without a value all end up here.
      // Clearing `dir` sends them to the usage text, even if a directory was already found.
      dir = nullptr;
      break;
    }
  }
  if (!dir) {
    fprintf(stderr, "usage: devsim init [--clock-scale N] DIR\n");
    return 2;
  }
  std::string err = sim::make_device_tree(dir);
  if (!err.empty()) {
    fprintf(stderr, "devsim init: %s\n", err.c_str());
    return 1;
  }
  // Written on every init, so a tree made again starts a fresh clock.
  if (platform::host::clock_scale_set_at(dir, scale) != 0) {
    fprintf(stderr, "devsim init: can't write %s/dev/sim/clock: %s\n", dir, strerror(errno));
    return 1;
  }
  printf("device tree ready in %s\n", dir);
  if (scale != 1) printf("its clock runs %d times faster\n", scale);
  return 0;
}

int cat_file(int argc, char** argv, const char* rel) {
  const char* dir = device_arg(argc, argv);
  if (!dir) return 2;
  FILE* f = fopen((std::string(dir) + rel).c_str(), "r");
  if (!f) return 0;  // nothing happened yet
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
  fclose(f);
  return 0;
}

int cmd_log(int argc, char** argv) { return cat_file(argc, argv, "/dev/log/main"); }
int cmd_effects(int argc, char** argv) { return cat_file(argc, argv, "/dev/effects"); }

int cmd_prop(int argc, char** argv) {
  const char* dir = device_arg(argc, argv);
  if (!dir) return 2;
  // The count includes the sub-command: 3 words mean DIR and NAME, which reads, and 4 add a VALUE,
  // which sets.
  if (argc == 3) {
    char value[PROPERTY_VALUE_MAX];
    platform::host::property_get_at(dir, argv[2], value, "");
    printf("%s\n", value);
    return 0;
  }
  if (argc == 4) {
    if (platform::host::property_set_at(dir, argv[2], argv[3]) != 0) {
      fprintf(stderr, "devsim prop: can't set %s: %s\n", argv[2], strerror(errno));
      return 1;
    }
    return 0;
  }
  fprintf(stderr, "usage: devsim prop DIR NAME [VALUE]\n");
  return 2;
}

int cmd_stop(int argc, char** argv) {
  const char* dir = device_arg(argc, argv);
  if (!dir) return 2;
  sim::netns_release(dir);
  return 0;
}

// Read inside a signal handler, hence the type. It stays 0 until there is a child, and the handler
// tests for that because kill(0) would signal devsim's own group.
volatile sig_atomic_t g_child = 0;
void forward(int sig) {
  // The negative pid addresses the whole process group, so helpers that the program started get
  // the signal as well.
  if (g_child > 0) kill(-g_child, sig);
}

int cmd_run(int argc, char** argv) {
  const char* dir = device_arg(argc, argv);
  if (!dir) return 2;
  int timeout = 60;
  bool own_net = true;
  int i = 2;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeout = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--host-network") == 0) {
      own_net = false;
    } else {
      fprintf(stderr, "devsim run: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  // Catches both a missing "--", where i reached argc, and a "--" with nothing after it.
  if (i + 1 >= argc) {
    fprintf(stderr, "usage: devsim run DIR [--timeout SEC] [--host-network] -- PROGRAM [ARGS]\n");
    return 2;
  }
  std::vector<std::string> words;
  for (int k = i + 1; k < argc; k++) words.push_back(argv[k]);
  words = sim::exec_argv(words);
  std::vector<char*> progv;
  // These pointers reach into the strings of `words`, so the vector must not change from here
  // until execvp.
  for (auto& w : words) progv.push_back(&w[0]);
  progv.push_back(nullptr);
  char** prog = progv.data();
  char root[4096];
  // The absolute path keeps DEVICE_ROOT valid when the program changes its working directory.
  if (!realpath(dir, root)) {
    fprintf(stderr, "devsim run: %s: %s\n", dir, strerror(errno));
    return 2;
  }
  if (own_net && sim::netns_ensure(root) == 0)
    fprintf(stderr, "devsim run: no private network namespace here; using the host's\n");
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    // Parent and child both set the group, since either may run first. The child needs it before
    // execvp, the parent before it forwards a signal.
    setpgid(0, 0);
    // Done in the child only, so devsim itself stays in the network it was started in.
    if (own_net) sim::netns_enter(root);
    setenv("DEVICE_ROOT", root, 1);
    execvp(prog[0], prog);
    fprintf(stderr, "devsim run: can't run %s: %s\n", prog[0], strerror(errno));
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  setpgid(pid, pid);
  // Set before the handlers are installed, so that a signal they catch finds its target.
  g_child = pid;
  signal(SIGINT, forward);
  signal(SIGTERM, forward);
  if (timeout > 0) {
    // The deadline takes the same way as Ctrl-C: the alarm hits devsim, which passes SIGALRM on to
    // the group. That is why a death by SIGALRM is reported below as a timeout.
    signal(SIGALRM, forward);
    alarm(static_cast<unsigned>(timeout));
  }
  int st = 0;
  // A forwarded signal can interrupt the wait; the child must still be collected, so the wait
  // starts again.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(st)) {
    if (WTERMSIG(st) == SIGALRM) {
      fprintf(stderr, "devsim run: %s stopped after %d s\n", prog[0], timeout);
      return 124;
    }
    // Follows the shell's convention: a program ended by SIGKILL (9) gives 137.
    return 128 + WTERMSIG(st);
  }
  return WEXITSTATUS(st);
}

}  // namespace

// The order of these registrations has no effect on the help text, because the list is sorted by
// name when it is read.
DEVSIM_COMMAND(init, "init", "[--clock-scale N] DIR",
               "lay out the default device tree under DIR; its clock runs N times faster "
               "(default 1)",
               cmd_init);
DEVSIM_COMMAND(run, "run", "DIR [--timeout SEC] [--host-network] -- PROGRAM [ARGS]",
               "run a program on the device (default deadline 60 s; 0 for none)", cmd_run);
DEVSIM_COMMAND(log, "log", "DIR", "print the device's system log", cmd_log);
DEVSIM_COMMAND(effects, "effects", "DIR", "print the effects recorded on the device", cmd_effects);
DEVSIM_COMMAND(stop, "stop", "DIR", "end the device's network namespace keeper", cmd_stop);
DEVSIM_COMMAND(prop, "prop", "DIR NAME [VALUE]", "print or set a system property", cmd_prop);
