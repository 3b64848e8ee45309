/*
 * Checks how device paths turn into host paths under the device root, and that file calls and
 * whole programs keep to that mapping. A table drives platform_path directly, and further tests go
 * through the dev_ file calls or start the probe program. The last test does without the fixture,
 * because it needs a program started with no DEVICE_ROOT.
 */
#include <errno.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "on_device.h"
#include "platform/device_root.h"
#include "platform/files.h"

namespace {

struct PathCase {
  const char* name;
  const char* device_path;
  const char* expected;  // relative to the root; nullptr: must fail
  int err;
};

const PathCase kPathCases[] = {
    {"plain", "/sys/class/leds/red/brightness", "/sys/class/leds/red/brightness", 0},
    {"relative_from_device_top", "sys/class/leds", "/sys/class/leds", 0},
    {"dot_and_dotdot_fold", "/a/./b/../c", "/a/c", 0},
    {"dotdot_cannot_climb", "/../../etc/passwd", "/etc/passwd", 0},
    {"dotdot_deep_inside", "/data/../../../../proc/1/status", "/proc/1/status", 0},
    {"relative_dotdot", "../../etc/shadow", "/etc/shadow", 0},
    {"top_itself", "/", "/", 0},
    {"only_dotdot", "..", "/", 0},
    {"double_slashes", "//dev///log//main", "/dev/log/main", 0},
    {"empty", "", nullptr, EINVAL},
};

TEST_F(OnDevice, DevicePathsResolveUnderTheRootOnly) {
  for (const auto& c : kPathCases) {
    SCOPED_TRACE(c.name);
    char out[PLATFORM_PATH_MAX];
    errno = 0;
    int rc = platform_path(c.device_path, out, sizeof out);
    if (!c.expected) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(errno, c.err);
      continue;
    }
    ASSERT_EQ(rc, 0);
    std::string want = dev.root() + c.expected;
    if (std::string(c.expected) == "/") want = dev.root() + "/";
    EXPECT_EQ(std::string(out), want);
  }
}

TEST_F(OnDevice, TooLongPathIsRefusedNotCut) {
  char small[16];
  // The path alone has 25 characters, so 16 bytes cannot hold it even before the root is put in
  // front.
  EXPECT_EQ(platform_path("/productinfo/PCBAtest.txt", small, sizeof small), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(OnDevice, FilesOpenThroughTheRoot) {
  dev.write("/sys/class/power_supply/battery/temp", "321\n");
  FILE* f = dev_fopen("/sys/class/power_supply/battery/../battery/temp", "r");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  fclose(f);
  EXPECT_STREQ(buf, "321\n");
  ASSERT_EQ(dev_mkdir("/productinfo/new", 0775), 0);
  EXPECT_TRUE(dev.exists("/productinfo/new"));
}

TEST_F(OnDevice, ProgramWorksFromTheDeviceTop) {
  std::string out;
  ASSERT_EQ(probe({"cwd"}, &out), 0);
  char real[PATH_MAX];
  // getcwd reports a path with its links resolved, so the root needs the same treatment before the
  // two are compared.
  ASSERT_NE(realpath(dev.root().c_str(), real), nullptr);
  EXPECT_EQ(out, std::string(real) + "\n");
}

TEST(DeviceRoot, ProgramWithoutRootRefusesAndTouchesNothing) {
  char tmpl[] = "/tmp/noroot.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // The child changes its folder, environment and stderr, none of which may reach the test
  // process.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(99);
    unsetenv("DEVICE_ROOT");
    // The output file stands beside the folder, not in it, because the rmdir below succeeds only
    // on an empty folder.
    freopen((dir + ".out").c_str(), "w", stderr);
    std::vector<std::string> words = sim::exec_argv({PROBE_PATH, "log"});
    std::vector<char*> args;
    // These pointers lead into words, which must stay unchanged until execv.
    for (auto& w : words) args.push_back(&w[0]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. 98 and 99 cannot be mistaken for the expected exit code 2.
    _exit(98);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  // Nothing was created where it ran.
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "the program wrote into its working directory";
  FILE* f = fopen((dir + ".out").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char msg[512] = {};
  // One byte is left unread so that msg stays NUL-terminated.
  size_t n = fread(msg, 1, sizeof msg - 1, f);
  fclose(f);
  remove((dir + ".out").c_str());
  EXPECT_GT(n, 0u);
  EXPECT_NE(std::string(msg).find("DEVICE_ROOT is not set"), std::string::npos) << msg;
}

}  // namespace
