// Input devices, the input thread and the key queue.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "screen_device.h"
#include "sim/input/input.h"

namespace {

using Clock = std::chrono::steady_clock;

// Adds the default input devices to the simulated device and resets the key queue, wait limit and
// event filter around each test, since these outlive a single test. Extra devices and filters are
// put in place before start(). TearDown undoes start() in reverse: the thread is stopped first,
// then ev_exit is called.
class Input : public ScreenDevice {
 protected:
  void SetUp() override {
    ScreenDevice::SetUp();
    ASSERT_EQ(sim::input::add_default_devices(dev.root()), "");
    ui_set_wait_key_limit(5000);  // a test that waits longer has failed
    ui_clear_key_queue();
  }
  void TearDown() override {
    input_thread_stop();
    ev_exit();
    ui_set_event_filter(nullptr);
    // 0 brings back the default limit of 20000 ms.
    ui_set_wait_key_limit(0);
    ui_clear_key_queue();
    ScreenDevice::TearDown();
  }
  void start() {
    ASSERT_EQ(ev_init(), 0);
    ASSERT_EQ(input_thread_start(), 0);
  }
  void send(const std::string& node, const std::vector<sim::input::Event>& evs) {
    ASSERT_EQ(sim::input::send(dev.root(), node, evs), "");
  }
  // Waits until `n` keys are queued.
  bool queued(int n, int timeout_ms = 5000) {
    // Polls against the host's clock and gives up at the deadline. More than n keys also count as
    // success, so tests that need an exact number check it separately.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (ui_key_count() < n) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

TEST_F(Input, EveryEventNodeIsOpenedAndOthersAreNot) {
  ASSERT_EQ(sim::input::add_device(dev.root(), "event2", "name=extra\nkeys=28\n"), "");
  dev.write("/dev/input/mice", "name=not-an-event-node\nkeys=29\n");
  start();
  ASSERT_EQ(sim::input::click(dev.root(), KEY_POWER, "event0"), "");
  ASSERT_EQ(sim::input::click(dev.root(), BTN_TOUCH, "event1"), "");
  ASSERT_EQ(sim::input::click(dev.root(), KEY_ENTER, "event2"), "");
  ASSERT_TRUE(queued(3));
  int keys[3] = {ui_wait_key(), ui_wait_key(), ui_wait_key()};
  // The three keys come from different devices, whose relative order isn't fixed. Sorting puts
  // them in code order: 28, 116, 330.
  std::sort(keys, keys + 3);
  EXPECT_EQ(keys[0], KEY_ENTER);
  EXPECT_EQ(keys[1], KEY_POWER);
  EXPECT_EQ(keys[2], BTN_TOUCH);
}

TEST_F(Input, EveryOpenDescriptorSeesEveryEvent) {
  start();  // the input thread reads event0 too
  // Both descriptors are opened before the click, so both must receive it, in addition to the
  // input thread's own.
  int a = dev_open("/dev/input/event0", O_RDONLY);
  int b = dev_open("/dev/input/event0", O_RDONLY);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(sim::input::click(dev.root(), KEY_VOLUMEUP), "");
  for (int fd : {a, b}) {
    input_event ev[4];
    size_t got = 0;
    // A click is four events: press, report end, release, report end. A read may return fewer, so
    // bytes are collected until all four are there.
    while (got < sizeof ev) {
      ssize_t n = dev_read(fd, reinterpret_cast<char*>(ev) + got, sizeof ev - got);
      ASSERT_GT(n, 0);
      got += static_cast<size_t>(n);
    }
    EXPECT_EQ(ev[0].type, EV_KEY);
    EXPECT_EQ(ev[0].code, KEY_VOLUMEUP);
    EXPECT_EQ(ev[0].value, 1);
    EXPECT_EQ(ev[1].type, EV_SYN);
    EXPECT_EQ(ev[2].value, 0);
  }
  ASSERT_TRUE(queued(1));
  EXPECT_EQ(ui_wait_key(), KEY_VOLUMEUP);
  dev_close(a);
  dev_close(b);
}

TEST_F(Input, DevicesAnswerNameBitAndAxisQueries) {
  int keys = dev_open("/dev/input/event0", O_RDONLY);
  int touch = dev_open("/dev/input/event1", O_RDONLY);
  ASSERT_GE(keys, 0);
  ASSERT_GE(touch, 0);
  char name[64] = {};
  EXPECT_GT(dev_ioctl(touch, EVIOCGNAME(sizeof name), name), 0);
  EXPECT_STREQ(name, "wdmk_ts");
  // One bit per key code, found at byte code / 8, bit code % 8. KEY_POWER is 116, so it is bit 4
  // of byte 14.
  unsigned char bits[KEY_MAX / 8 + 1] = {};
  EXPECT_GT(dev_ioctl(keys, EVIOCGBIT(EV_KEY, sizeof bits), bits), 0);
  EXPECT_TRUE(bits[KEY_POWER / 8] & (1 << (KEY_POWER % 8)));
  EXPECT_FALSE(bits[KEY_A / 8] & (1 << (KEY_A % 8)));
  unsigned char types[4] = {};
  // Event type 0 asks for the supported event types instead of the codes of one type.
  dev_ioctl(touch, EVIOCGBIT(0, sizeof types), types);
  EXPECT_TRUE(types[0] & (1 << EV_ABS));
  input_absinfo abs{};
  ASSERT_EQ(dev_ioctl(touch, EVIOCGABS(ABS_MT_POSITION_X), &abs), 0);
  EXPECT_EQ(abs.minimum, 0);
  EXPECT_EQ(abs.maximum, 719);
  ASSERT_EQ(dev_ioctl(touch, EVIOCGABS(ABS_MT_POSITION_Y), &abs), 0);
  EXPECT_EQ(abs.maximum, 1279);
  // The key device has no such axis, so the query must fail.
  EXPECT_EQ(dev_ioctl(keys, EVIOCGABS(ABS_MT_POSITION_X), &abs), -1);
  dev_close(keys);
  dev_close(touch);
}

// Sends 300 presses into a queue of 256 without taking any out. The first 256 stay, codes 1 to 200
// and then 1 to 56, so what gets dropped is the newest key, not the oldest.
TEST_F(Input, KeysComeOutInOrderAndThe257thIsDropped) {
  start();
  std::vector<sim::input::Event> evs;
  for (int i = 0; i < 300; i++) {
    int code = 1 + i % 200;  // 1..200, then 1..100 again
    evs.push_back({EV_KEY, code, 1});
    evs.push_back({EV_SYN, SYN_REPORT, 0});
    evs.push_back({EV_KEY, code, 0});
    evs.push_back({EV_SYN, SYN_REPORT, 0});
  }
  send("event0", evs);
  ASSERT_TRUE(queued(KEY_QUEUE_SIZE));
  // Let the thread read the rest; the queue stays at 256.
  send("event0", {{EV_KEY, 999, 1}, {EV_KEY, KEY_BACK, 1}});
  // A key that doesn't arrive can't be waited for, so the thread gets a fixed time to handle these
  // events.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ui_key_count(), KEY_QUEUE_SIZE);
  for (int i = 0; i < KEY_QUEUE_SIZE; i++) ASSERT_EQ(ui_wait_key(), 1 + i % 200) << i;
  EXPECT_EQ(ui_key_count(), 0);
}

TEST_F(Input, ReleasesAreNotQueuedAutorepeatIsAndStateFollows) {
  start();
  // Value 1 is a press, 2 an autorepeat and 0 a release. Of these five events, three end up in the
  // queue.
  send("event0", {{EV_KEY, KEY_VOLUMEDOWN, 1}, {EV_KEY, KEY_VOLUMEDOWN, 2},
                  {EV_KEY, KEY_VOLUMEDOWN, 0}, {EV_KEY, 800, 1}, {EV_KEY, KEY_BACK, 1}});
  ASSERT_TRUE(queued(3));
  EXPECT_EQ(ui_wait_key(), KEY_VOLUMEDOWN);
  EXPECT_EQ(ui_wait_key(), KEY_VOLUMEDOWN);
  EXPECT_EQ(ui_wait_key(), KEY_BACK);  // 800 is beyond the key state: dropped
  EXPECT_EQ(ui_key_state(KEY_VOLUMEDOWN), 0);
  EXPECT_EQ(ui_key_state(KEY_BACK), 1);
}

TEST_F(Input, VerticalMotionBecomesUpAndDownKeys) {
  ASSERT_EQ(sim::input::add_device(dev.root(), "event3", "name=trackball\nrel=0 1\n"), "");
  start();
  // Down by 2, then 2: one 108 after the second. Horizontal motion and
  // report ends do not clear the sum; a key does.
  send("event3", {{EV_REL, REL_Y, 2}, {EV_REL, REL_X, 9}, {EV_SYN, SYN_REPORT, 0}, {EV_REL, REL_Y, 2}});
  ASSERT_TRUE(queued(1));
  EXPECT_EQ(ui_wait_key(), KEY_DOWN);
  // -3 is too little for a key, and the KEY_MUTE release clears the sum without being queued. Then
  // -3 and -1 add up to -4, which gives one KEY_UP.
  send("event3", {{EV_REL, REL_Y, -3}, {EV_KEY, KEY_MUTE, 0}, {EV_REL, REL_Y, -3}, {EV_REL, REL_Y, -1}});
  ASSERT_TRUE(queued(1));
  EXPECT_EQ(ui_wait_key(), KEY_UP);
  EXPECT_EQ(ui_key_count(), 0);
}

TEST_F(Input, TheEventFilterMayTurnAnEventIntoAKey) {
  ui_set_event_filter([](int, input_event* ev) {
    // In the multi-touch protocol a tracking id of -1 marks a lifted finger, so one tap gives one
    // key. Value 2 passes as an autorepeat, which is queued like a press.
    if (ev->type == EV_ABS && ev->code == ABS_MT_TRACKING_ID && ev->value == -1) {
      ev->type = EV_KEY;
      ev->code = KEY_VIR_PASS;
      ev->value = 2;
    }
  });
  start();
  ASSERT_EQ(sim::input::tap(dev.root(), 90, 1200), "");
  ASSERT_TRUE(queued(1));
  EXPECT_EQ(ui_wait_key(), KEY_VIR_PASS);
}

TEST_F(Input, HeadsetButtonGoesToTheFlagWhileWaited) {
  start();
  std::atomic<int> got{-1};
  std::thread waiter([&] { got = wait_headset_key(); });
  // Gives the waiter time to get into wait_headset_key. A click sent before that would be queued
  // as an ordinary key.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(sim::input::click(dev.root(), KEY_MEDIA), "");
  waiter.join();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(ui_key_count(), 0);
  // Nothing waits any more: the button is an ordinary key again.
  ASSERT_EQ(sim::input::click(dev.root(), KEY_MEDIA), "");
  ASSERT_TRUE(queued(1));
  EXPECT_EQ(ui_wait_key(), KEY_MEDIA);
}

TEST_F(Input, WaitKeyGives110AfterItsLimit) {
  ui_set_wait_key_limit(60);
  // The limit is the device's time, which may run faster than the host's.
  auto device_ms = [] {
    timespec t;
    platform_clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  long long t0 = device_ms();
  EXPECT_EQ(ui_wait_key(), KEY_WAIT_TIMEOUT);
  // Only the lower bound is checked, because a busy host may make the wait longer.
  EXPECT_GE(device_ms() - t0, 60);
  EXPECT_EQ(ui_wait_key_limit(), 60);
  ui_set_wait_key_limit(0);
  EXPECT_EQ(ui_wait_key_limit(), 20000);
}

struct PushCase {
  int judgement;
  int key;
};
// Judgements 0, 1 and 2 each queue a key. Others, such as 3 and -1, queue nothing, so the wait
// runs to its limit and returns KEY_WAIT_TIMEOUT.
const PushCase kPushes[] = {{0, KEY_BACK}, {1, KEY_VOLUMEDOWN}, {2, KEY_POWER}, {3, KEY_WAIT_TIMEOUT}, {-1, KEY_WAIT_TIMEOUT}};

TEST_F(Input, PushResultEndsAWait) {
  for (const PushCase& c : kPushes) {
    SCOPED_TRACE(c.judgement);
    // The rows that time out get a short limit to keep the test quick, though still well above the
    // worker's 20 ms delay, so the push falls within the wait.
    ui_set_wait_key_limit(c.key == KEY_WAIT_TIMEOUT ? 200 : 5000);
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ui_push_result(c.judgement);
    });
    EXPECT_EQ(ui_wait_key(), c.key);
    worker.join();
    EXPECT_EQ(ui_key_count(), 0);
  }
  // One push more than the queue holds: the last is dropped and the count stays at 256.
  for (int i = 0; i < KEY_QUEUE_SIZE + 1; i++) ui_push_result(1);
  EXPECT_EQ(ui_key_count(), KEY_QUEUE_SIZE);
}

TEST_F(Input, QueueUnderAProducerThreadLosesNothingInOrder) {
  const int kKeys = 2000;
  std::thread producer([] {
    for (int i = 0; i < kKeys; i++) {
      while (ui_key_count() >= KEY_QUEUE_SIZE) std::this_thread::yield();
      // A full queue drops keys, so the producer waits for room first. It is the only one adding
      // keys, so the room it saw can't be taken before this call. Codes run from 1 to 700.
      ui_queue_key(1 + i % 700);
    }
  });
  for (int i = 0; i < kKeys; i++) ASSERT_EQ(ui_wait_key(), 1 + i % 700) << i;
  producer.join();
}

TEST(DeviceHandleKey, MapsKeysToMenuActions) {
  // With 12 items, keys 1 to 12 choose an item by its number, while 0 and 13 fall just outside and
  // do nothing. The limit must be set before the table is checked.
  ui_set_max_items(12);
  const struct {
    int key;
    int action;
  } rows[] = {{1, 1},
              {12, 12},
              {13, ACTION_NO_ACTION},
              {0, ACTION_NO_ACTION},
              {KEY_VIR_FAIL, ACTION_GO_HOME},
              {KEY_VIR_NEXT_PAGE, ACTION_NEXT_PAGE},
              {KEY_VOLUMEDOWN, ACTION_HIGHLIGHT_DOWN},
              {KEY_VOLUMEUP, ACTION_SELECT_ITEM},
              {KEY_POWER, ACTION_GO_BACK},
              {KEY_BACK, ACTION_NO_ACTION},
              {KEY_WAIT_TIMEOUT, ACTION_NO_ACTION}};
  for (const auto& r : rows) EXPECT_EQ(device_handle_key(r.key), r.action) << r.key;
}

}  // namespace
