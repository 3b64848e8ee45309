// A small program on the simulated device for the platform tests: each
// command exercises one piece of the seam from a process of its own.
#define LOG_TAG "probe"
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/effects.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "platform/shell.h"
#include "platform/host/host_files.h"

#include <string>

int main(int argc, char** argv) {
  platform_start("probe");
  // "walk CMD ...": resolve as where the kernel lacks openat2.
  if (argc >= 2 && strcmp(argv[1], "walk") == 0) {
    platform::host::force_component_walk(true);
    argv++;
    argc--;
  }
  if (argc < 2) return 2;
  const char* cmd = argv[1];
  if (strcmp(cmd, "root") == 0) {
    printf("%s\n", getenv("DEVICE_ROOT"));
    return 0;
  }
  // A link the program makes itself, by the raw call beside the seam, then
  // the rest of the words as another probe command.
  if (strcmp(cmd, "link") == 0 && argc >= 4) {
    std::string at = platform::path(argv[3]);
    if (at.empty() || symlink(argv[2], at.c_str()) != 0) return 1;
    if (argc == 4) return 0;
    argv += 3;
    argc -= 3;
    cmd = argv[1];
  }
  if (strcmp(cmd, "log") == 0) {
    LOGD("probe started with %d args\n", argc);
    errno = ENOENT;
    LOGE("open %s failed\n", "/nowhere");
    return 0;
  }
  if (strcmp(cmd, "setprop") == 0 && argc == 4) return property_set(argv[2], argv[3]) == 0 ? 0 : 1;
  if (strcmp(cmd, "getprop") == 0 && argc == 3) {
    char v[PROPERTY_VALUE_MAX];
    property_get(argv[2], v, "<unset>");
    printf("%s\n", v);
    return 0;
  }
  if (strcmp(cmd, "reboot") == 0) {
    platform_reboot(ANDROID_RB_RESTART2, 0, "recovery");
    return 3;  // not reached
  }
  if (strcmp(cmd, "kill") == 0 && argc == 4)
    return platform_kill(atoi(argv[2]), atoi(argv[3])) == 0 ? 0 : 1;
  if (strcmp(cmd, "shell") == 0 && argc == 3) return platform_system(argv[2]) == 0 ? 0 : 1;
  if (strcmp(cmd, "cwd") == 0) {
    char buf[4096];
    printf("%s\n", getcwd(buf, sizeof buf) ? buf : "?");
    return 0;
  }
  if (strcmp(cmd, "clock") == 0) {
    // The device's monotonic and wall clocks, in ns, read one after the other.
    struct timespec mono, real;
    if (platform_clock_gettime(CLOCK_MONOTONIC, &mono) != 0) return 1;
    if (platform_clock_gettime(CLOCK_REALTIME, &real) != 0) return 1;
    printf("%lld %lld %d\n", (long long)mono.tv_sec * 1000000000LL + mono.tv_nsec,
           (long long)real.tv_sec * 1000000000LL + real.tv_nsec, platform_clock_scale());
    return 0;
  }
  if (strcmp(cmd, "wait") == 0) {
    LOGD("probe waiting\n");
    for (;;) pause();
  }
  return 2;
}
