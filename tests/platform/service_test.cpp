// The simulated init's service processes (exec= in /dev/init/NAME) and the
// platform's additions to the supplicant control client, in-process on a
// device: a service started and ended, one whose program is missing, a pid
// file that names a process of no device; reserved socket names, the
// client socket cleanup and the server's user id.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "on_device.h"
#include "platform/properties.h"
#include "platform/wpa_ctrl.h"
#include "sim/wifi/wifi_sim.h"

namespace {

std::string get(const char* key) {
  char v[PROPERTY_VALUE_MAX];
  property_get(key, v, "");
  return v;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

class InitServices : public OnDevice {
 protected:
  // Starts the fake supplicant through init and waits (bounded) until it
  // says it runs. Its pid, or -1.
  pid_t start_supplicant(const std::string& script) {
    if (sim::wifi::install(dev.root(), script) != "") return -1;
    unsigned serial = platform_property_serial("init.svc.wpa_supplicant");
    if (property_set("ctl.start", "wpa_supplicant") != 0) return -1;
    // Host time: the daemon is a separate program, maybe emulated.
    for (int i = 0; i < 200 && get("init.svc.wpa_supplicant") != "running"; i++)
      serial = platform_property_wait("init.svc.wpa_supplicant", serial, 100);
    if (get("init.svc.wpa_supplicant") != "running") return -1;
    return static_cast<pid_t>(atoi(dev.read("/dev/init/wpa_supplicant.pid").c_str()));
  }
};

TEST_F(InitServices, StartLaunchesTheProgramAndStopEndsIt) {
  pid_t pid = start_supplicant("");
  ASSERT_GT(pid, 0) << dev.log();
  EXPECT_TRUE(alive(pid));
  EXPECT_NE(dev.effects().find("ctl.start wpa_supplicant"), std::string::npos);
  ASSERT_EQ(property_set("ctl.stop", "wpa_supplicant"), 0);
  EXPECT_FALSE(alive(pid)) << "init reaps what it ended";
  EXPECT_FALSE(dev.exists("/dev/init/wpa_supplicant.pid"));
  EXPECT_EQ(get("init.svc.wpa_supplicant"), "stopped");
}

TEST_F(InitServices, AMissingProgramLeavesTheStateAsItWas) {
  dev.write("/dev/init/daemon_x", "exec=/system/bin/daemon_x\n");
  ASSERT_EQ(property_set("ctl.start", "daemon_x"), 0);
  EXPECT_NE(dev.effects().find("ctl.start daemon_x failed: /system/bin/daemon_x"),
            std::string::npos);
  EXPECT_EQ(get("init.svc.daemon_x"), "");
}

TEST_F(InitServices, StopNeverSignalsAProcessOfNoDevice) {
  // A host process whose pid the tree's file names.
  pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    unsetenv("DEVICE_ROOT");
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until it has exec'd, its environment is still this test's.
  for (int i = 0; i < 500; i++) {
    std::string env;
    FILE* f = fopen(("/proc/" + std::to_string(host) + "/cmdline").c_str(), "r");
    char buf[64] = {0};
    if (f) {
      size_t n = fread(buf, 1, sizeof buf - 1, f);
      fclose(f);
      env.assign(buf, n);
    }
    if (env.rfind("sleep", 0) == 0 || env.find("/sleep") != std::string::npos) break;
    usleep(10 * 1000);
  }
  dev.write("/dev/init/daemon_y", "exec=/system/bin/daemon_y\n");
  dev.write("/dev/init/daemon_y.pid", std::to_string(host) + "\n");
  ASSERT_EQ(property_set("ctl.stop", "daemon_y"), 0);
  EXPECT_TRUE(alive(host));
  EXPECT_EQ(get("init.svc.daemon_y"), "stopped");
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
}

TEST_F(InitServices, ReservedSocketNameReachesTheSupplicant) {
  ASSERT_GT(start_supplicant("owner=1010\n"), 0) << dev.log();
  wpa_ctrl* ctrl = platform_wpa_ctrl_open("@android:wpa_sta");
  ASSERT_NE(ctrl, nullptr) << strerror(errno);
  char reply[64];
  size_t len = sizeof reply - 1;
  ASSERT_EQ(wpa_ctrl_request(ctrl, "PING", 4, reply, &len, nullptr), 0);
  EXPECT_EQ(std::string(reply, len), "PONG\n");
  // A datagram socket carries no credentials: the socket file's owner tells.
  uid_t uid = 0;
  ASSERT_EQ(platform_wpa_ctrl_server_uid(ctrl, "@android:wpa_sta", &uid), 0);
  EXPECT_EQ(uid, 1010u);
  wpa_ctrl_close(ctrl);
  property_set("ctl.stop", "wpa_supplicant");
}

TEST_F(InitServices, ReservedNamesAreOnePathComponent) {
  for (const char* name : {"@android:", "@android:../wpa_sta", "@android:a/b", "@android:.."}) {
    errno = 0;
    EXPECT_EQ(platform_wpa_ctrl_open(name), nullptr) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
}

TEST_F(InitServices, CleanupRemovesOnlyTheSocketsOfEndedProcesses) {
  const std::string dir = WPA_CTRL_CLIENT_DIR;
  const std::string mine = dir + "/wpa_ctrl_" + std::to_string(getpid()) + "-7";
  dev.write(dir + "/wpa_ctrl_999999999-1", "");
  dev.write(mine, "");
  dev.write(dir + "/other", "");
  wpa_ctrl_cleanup();
  EXPECT_FALSE(dev.exists(dir + "/wpa_ctrl_999999999-1"));
  EXPECT_TRUE(dev.exists(mine));
  EXPECT_TRUE(dev.exists(dir + "/other"));
}

}  // namespace
