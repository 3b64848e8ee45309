/*
 * Checks calls that would change a real system, such as reboot, kill, module loading, mounts and
 * shell commands, against the simulated device. The tests look at a call's return value, at the
 * files under the device's root and at the text of its effects record. Where a call ends its
 * program, or where a second process must act on the same device, it runs through probe.
 */
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "on_device.h"
#include "platform/effects.h"
#include "platform/shell.h"

namespace {

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

TEST_F(OnDevice, RebootIsRecordedAndEndsTheProgram) {
  // Runs in the probe because the call ends its caller, which here would be the test program
  // itself.
  EXPECT_EQ(probe({"reboot"}), 0);
  EXPECT_TRUE(contains(dev.effects(), "reboot 0xDEAD0003 0 recovery")) << dev.effects();
}

TEST_F(OnDevice, KillReachesOnlySimulatedProcesses) {
  // A real host process, and a simulated /proc entry carrying its pid.
  pid_t host = fork();
  ASSERT_GE(host, 0);
  // The child only waits, which gives the test a live host pid to aim at.
  if (host == 0) {
    pause();
    _exit(0);
  }
  // The pid is alive on the host but has no entry in the device's /proc yet, so it counts as no
  // such process.
  EXPECT_EQ(platform_kill(host, SIGKILL), -1);
  EXPECT_EQ(errno, ESRCH);
  // This entry makes the same pid a simulated process: the next kill succeeds and removes the
  // entry, while the child must live on.
  dev.write("/proc/" + std::to_string(host) + "/status", "Name:\tsystem_server\n");
  EXPECT_EQ(platform_kill(host, SIGTERM), 0);
  EXPECT_FALSE(dev.exists("/proc/" + std::to_string(host)));
  // Gives a signal that did reach the child time to end it before the check; waitpid with WNOHANG
  // returns 0 only while the child still runs.
  usleep(50 * 1000);
  int st = 0;
  EXPECT_EQ(waitpid(host, &st, WNOHANG), 0) << "a host process was signalled";
  // The real kill ends the child, and the blocking wait reaps it so that no zombie remains.
  kill(host, SIGKILL);
  waitpid(host, &st, 0);
  // The default tree's system server, from another process.
  EXPECT_EQ(probe({"kill", "612", "15"}), 0);
  EXPECT_FALSE(dev.exists("/proc/612"));
  std::string fx = dev.effects();
  EXPECT_TRUE(contains(fx, "kill " + std::to_string(host) + " 9 refused")) << fx;
  EXPECT_TRUE(contains(fx, "kill 612 15")) << fx;
  EXPECT_EQ(probe({"kill", "612", "15"}), 1);  // gone now
}

TEST_F(OnDevice, ModulesAndMountsAreRecordedWithScriptedResults) {
  // The literal is split because the E would otherwise be read as another hex digit of the escape.
  // Without the terminator it is 1 + 10 = 11 bytes, the size expected in the record.
  const char image[] = "\x7f" "ELF module";
  EXPECT_EQ(platform_init_module(image, sizeof image - 1, ""), 0);
  EXPECT_EQ(platform_mount("/dev/block/mmcblk1p1", "/sdcard", "vfat", 0, nullptr), 0);
  // The numbers come back as errno values: 17 is EEXIST and 19 is ENODEV. delete_module has no
  // entry here and still succeeds.
  dev.write("/dev/sim/results", "init_module=17\nmount=19\n");
  EXPECT_EQ(platform_init_module(image, sizeof image - 1, ""), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(platform_mount("/dev/block/mmcblk1p1", "/sdcard", "vfat", 0, nullptr), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(platform_delete_module("wdmk_test", 0), 0);
  std::string fx = dev.effects();
  EXPECT_TRUE(contains(fx, "init_module 11 bytes")) << fx;
  EXPECT_TRUE(contains(fx, "mount /dev/block/mmcblk1p1 /sdcard vfat")) << fx;
  EXPECT_TRUE(contains(fx, "delete_module wdmk_test")) << fx;
}

TEST_F(OnDevice, WakeLocksGoToTheSysfsFiles) {
  EXPECT_EQ(acquire_wake_lock(PARTIAL_WAKE_LOCK, "kestrino"), 0);
  // The file holds the bare name, without the newline that echo adds in the shell test below.
  EXPECT_EQ(dev.read("/sys/power/wake_lock"), "kestrino");
  EXPECT_EQ(release_wake_lock("kestrino"), 0);
  EXPECT_EQ(dev.read("/sys/power/wake_unlock"), "kestrino");
  EXPECT_TRUE(contains(dev.effects(), "wake_lock 1 kestrino"));
}

TEST_F(OnDevice, KnownShellCommandsActOnFilesUnderTheRoot) {
  EXPECT_EQ(platform_system("echo 0x1b > /sys/class/misc/wdmk_flash/test"), 0);
  EXPECT_EQ(dev.read("/sys/class/misc/wdmk_flash/test"), "0x1b\n");
  // A path without a leading slash is taken from the device's root, and the extra space before the
  // redirect does not reach the file.
  EXPECT_EQ(platform_system("echo 0  > sys/class/leds/keyboard-backlight/brightness"), 0);
  EXPECT_EQ(dev.read("/sys/class/leds/keyboard-backlight/brightness"), "0\n");
  EXPECT_EQ(platform_system("echo more >> /sys/class/misc/wdmk_flash/test"), 0);
  EXPECT_EQ(dev.read("/sys/class/misc/wdmk_flash/test"), "0x1b\nmore\n");

  dev.write("/data/gps/log/a.log", "a");
  dev.write("/data/gps/log/b.log", "b");
  // The pattern must be expanded under the device's root, where both logs were just written.
  EXPECT_EQ(platform_system("rm /data/gps/log/*"), 0);
  EXPECT_FALSE(dev.exists("/data/gps/log/a.log"));
  EXPECT_FALSE(dev.exists("/data/gps/log/b.log"));
  EXPECT_EQ(platform_system("rm -f /data/misc/bluedroid/bt_config.xml"), 0);  // absent is fine
  EXPECT_NE(platform_system("rm /data/misc/bluedroid/bt_config.xml"), 0);     // not without -f

  dev.write("/data/x", "");
  EXPECT_EQ(platform_system("chmod 666 /data/x"), 0);
  struct stat st;
  // Reads the mode from the host file itself; the mask drops the file type bits that st_mode also
  // carries.
  ASSERT_EQ(stat(dev.host_path("/data/x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  EXPECT_EQ(platform_system("mkdir /mnt/media_rw/card"), 0);
  ASSERT_EQ(stat(dev.host_path("/mnt/media_rw/card").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(platform_system("mkdir /mnt/media_rw/card"), 0);    // exists already
  EXPECT_NE(platform_system("mkdir /mnt/absent/card"), 0);      // one level only
  EXPECT_NE(platform_system("mkdir /mnt/a /mnt/b"), 0);         // one path only

  // The size is what ties the insmod below to its record: 100 bytes in, "init_module 100 bytes"
  // out.
  dev.write("/vendor/lib/modules/wdmk_test.ko", std::string(100, 'k'));
  EXPECT_EQ(platform_system("insmod /vendor/lib/modules/wdmk_test.ko"), 0);
  EXPECT_EQ(platform_system("rmmod wdmk_test"), 0);
  EXPECT_EQ(platform_system("sync"), 0);
  std::string fx = dev.effects();
  EXPECT_TRUE(contains(fx, "init_module 100 bytes")) << fx;
  EXPECT_TRUE(contains(fx, "delete_module wdmk_test")) << fx;
  EXPECT_TRUE(contains(fx, "shell echo 0x1b > /sys/class/misc/wdmk_flash/test")) << fx;
}

TEST_F(OnDevice, ShellCommandsOutsideTheKnownFormsAreRefused) {
  dev.write("/data/keep", "keep");
  // Several entries start with a form that is accepted alone and add a separator, pipe,
  // substitution or second command; others use an unknown command, option or mode, or a redirect
  // without spaces.
  const char* const refused[] = {
      "reboot",
      "rm -rf /data",
      "echo x > /data/a; rm /data/keep",
      "echo $(cat /data/keep) > /data/b",
      "cat /data/keep | sh",
      "echo `id` > /data/c",
      "echo x>/data/d",
      "chmod u+x /data/keep",
      "logcat -c",
      "rm /data/keep && reboot",
  };
  for (const char* cmd : refused) {
    SCOPED_TRACE(cmd);
    // This is a wait status, with the exit code in the second byte: 127, a shell's code for a
    // command not found.
    EXPECT_EQ(platform_system(cmd), 127 << 8);
    EXPECT_TRUE(contains(dev.effects(), std::string("shell refused ") + cmd));
  }
  // A compound line is refused whole: neither the echo before the semicolon nor the rm after it
  // has run.
  EXPECT_EQ(dev.read("/data/keep"), "keep");
  EXPECT_FALSE(dev.exists("/data/a"));
  EXPECT_TRUE(contains(dev.log(), "refused shell command \"reboot\""));
}

TEST_F(OnDevice, BackgroundLogcatFollowsTheLogIntoItsFile) {
  // The trailing ampersand makes the call return while the capture goes on, so the line may reach
  // the file later.
  ASSERT_EQ(platform_system("logcat -v threadtime -f /data/qrel/capture.log & "), 0);
  LOGD("line for the capture\n");
  bool seen = false;
  // Polls up to 100 times, 20 ms apart, so about 2 s at worst, and stops at the first sight of the
  // line.
  for (int i = 0; i < 100 && !seen; i++) {
    seen = contains(dev.read("/data/qrel/capture.log"), "line for the capture");
    if (!seen) usleep(20 * 1000);
  }
  EXPECT_TRUE(seen);
}

}  // namespace
