/*
 * Drives the platform layer's device-node calls: a fake model that takes over one path, plain
 * files with no model behind them, faults injected into reads and opens, and the lookup of
 * hardware modules by library file. The model's state is a heap block made at open, handed to its
 * ioctl handler and freed by its close handler. A test that registers a model or leaves a fault
 * armed takes it back before it ends.
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "on_device.h"
#include "platform/files.h"
#include "platform/hardware.h"
#include "platform/properties.h"

namespace {

// A device that answers one ioctl with a counter and reads from a pipe.
struct FakeState {
  // Stays open as long as the device does, so a read past the five bytes waits instead of
  // reporting end of file.
  int write_end;
  int ioctls;
};

int fake_claims(const char* path) { return strcmp(path, "/dev/fake0") == 0; }
// Returns the pipe's read end as the descriptor and hands the state out through the last argument;
// on failure no state is set.
int fake_open(const char*, const char*, int, void** state) {
  int p[2];
  if (pipe(p) != 0) return -1;
  auto* s = new FakeState{p[1], 0};
  ssize_t n = write(p[1], "event", 5);
  (void)n;
  *state = s;
  return p[0];
}
int fake_ioctl(void* state, int, unsigned long req, void* arg) {
  auto* s = static_cast<FakeState*>(state);
  // A refused request returns before the counter or the argument is touched.
  if (req != 0x1234) {
    errno = EINVAL;
    return -1;
  }
  *static_cast<int*>(arg) = ++s->ioctls;
  return 0;
}
void fake_close(void* state, int) {
  auto* s = static_cast<FakeState*>(state);
  close(s->write_end);
  delete s;
}
const dev_model kFake = {"fake", fake_claims, fake_open, fake_ioctl, nullptr, fake_close};

TEST_F(OnDevice, ModelStandsBehindItsNodeAndPlainFilesHaveNoIoctl) {
  dev_register_model(&kFake);
  int fd = dev_open("/dev/fake0", O_RDWR);
  ASSERT_GE(fd, 0);
  char buf[8] = {};
  EXPECT_EQ(dev_read(fd, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "event");
  int v = 0;
  EXPECT_EQ(dev_ioctl(fd, 0x1234, &v), 0);
  EXPECT_EQ(dev_ioctl(fd, 0x1234, &v), 0);
  // The second call gives 2, so both calls reached the same state block.
  EXPECT_EQ(v, 2);
  EXPECT_EQ(dev_ioctl(fd, 0x99, &v), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(dev_close(fd), 0);
  dev_unregister_model(&kFake);

  int plain = dev_open("/sys/class/leds/red/brightness", O_RDWR);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(dev_ioctl(plain, 0x1234, &v), -1);
  EXPECT_EQ(errno, ENOTTY);
  void* map = dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, plain, 0);
  EXPECT_NE(map, MAP_FAILED);  // plain files map as themselves
  if (map != MAP_FAILED) dev_munmap(map, 4096);
  dev_close(plain);
}

TEST_F(OnDevice, InjectedFaultsFireOnTheNthCall) {
  int fd = dev_open("/sys/class/power_supply/battery/temp", O_RDONLY);
  ASSERT_GE(fd, 0);
  char c;
  // Arms the second read: the first passes, the second fails, and with a last argument of 0 the
  // third passes again.
  platform_fault_inject(FAULT_READ, 2, EIO, 0);
  EXPECT_EQ(dev_read(fd, &c, 1), 1);
  EXPECT_EQ(dev_read(fd, &c, 1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(dev_read(fd, &c, 1), 1);  // once only
  EXPECT_EQ(platform_fault_fired(), 1);
  // With a last argument of 1 the fault keeps firing, so both opens below fail. The count of 2
  // leaves out the earlier read fault: arming starts it afresh.
  platform_fault_inject(FAULT_OPEN, 1, EACCES, 1);
  EXPECT_EQ(dev_open("/sys/power/state", O_RDONLY), -1);
  EXPECT_EQ(dev_fopen("/sys/power/state", "r"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(platform_fault_fired(), 2);
  // Disarms the repeating fault, which would otherwise fail the next open too.
  platform_fault_inject(FAULT_OPEN, 0, 0, 0);
  int ok = dev_open("/sys/power/state", O_RDONLY);
  EXPECT_GE(ok, 0);
  dev_close(ok);
  dev_close(fd);
}

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

TEST_F(OnDevice, HardwareModulesAreFoundByVariantThenDefault) {
  const hw_module_t* m = nullptr;
  EXPECT_EQ(hw_get_module("lights", &m), -ENOENT);
  copy_file(FAKE_HW_MODULE_PATH, dev.host_path("/vendor/lib/hw/lights.default.so"));
  ASSERT_EQ(hw_get_module("lights", &m), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->name, "fake lights");
  EXPECT_NE(m->dso, nullptr);
  hw_device_t* device = nullptr;
  ASSERT_EQ(m->methods->open(m, "backlight", &device), 0);
  EXPECT_EQ(device->tag, static_cast<uint32_t>(HARDWARE_DEVICE_TAG));
  EXPECT_EQ(device->close(device), 0);

  // A library for the board's variant wins over the default; a record whose
  // id is another module's is refused.
  copy_file(FAKE_HW_MODULE_PATH, dev.host_path("/system/lib/hw/vibrator.wdmk.so"));
  // The copied library still carries the id "lights", so the file is found but its record does not
  // match the name asked for.
  EXPECT_EQ(hw_get_module("vibrator", &m), -EINVAL);
}

}  // namespace
