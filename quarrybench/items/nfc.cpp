// The NFC item: first the controller's driver "/dev/sec-nfc" must answer
// the bootloader query and an NCI reset and init; then a worker brings the
// controller up through the platform's NCI module ("nfc_nci"), starts
// discovery and waits for a tag to be activated. A tag of type 1, 2 or 4
// (or any other activation) passes; the operator may fail at any time.
#define LOG_TAG "FACTORY"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/hardware.h"
#include "platform/log.h"
#include "platform/nfc.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "quarrybench/items/nfc.h"
#include "quarrybench/items/phone_info.h"
#include "screen/screen.h"

// Checks the NFC controller in two stages, both run by test_nfc_start. check_nfc talks to the
// driver node directly; when it succeeds, a worker thread opens the platform module, whose
// callbacks queue packets and record events that the worker polls for. Both stages hand the
// replies to an nfc_session, which knows which answer is due. The worker leaves its outcome in
// nfc_tag and nfc_tag_text and pushes a verdict to end the prompt; the test then clears nfc_run
// and joins the worker before reading them.
extern "C" void OSI_delay(int ms);

namespace {

const char kDriver[] = "/dev/sec-nfc";
// Driver requests: set the controller's mode (argument 2 bootloader, 1
// full-power NCI), then the two start-up requests.
const unsigned long kSetMode = 0x40045301;
const unsigned long kStartup2 = 0x40045302;
const unsigned long kStartup3 = 0x40045303;
enum { MODE_NCI = 1, MODE_BOOTLOADER = 2 };

const uint8_t kGetBootloaderInfo[] = {0x00, 0x01, 0x00, 0x00};
const uint8_t kBootloaderAnswer[] = {0x81, 0x00, 0x0E, 0x00, 0x81};
const uint8_t kCoreResetCmd[] = {0x20, 0x00, 0x01, 0x01};
const uint8_t kCoreResetRsp[] = {0x40, 0x00, 0x03, 0x00};
const uint8_t kCoreInitCmd[] = {0x20, 0x01, 0x00};
const uint8_t kCoreInitRsp[] = {0x40, 0x01, 0x14, 0x00};
const uint8_t kDiscoverMapCmd[] = {0x21, 0x00, 0x07, 0x02, 0x04, 0x03, 0x02, 0x05, 0x03, 0x03};
const uint8_t kDiscoverMapRsp[] = {0x41, 0x00, 0x01, 0x00};
const uint8_t kDiscoverCmd[] = {0x21, 0x03, 0x1B, 0x0D, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01,
                                0x03, 0x01, 0x05, 0x01, 0x80, 0x01, 0x81, 0x01, 0x82, 0x01,
                                0x83, 0x01, 0x85, 0x01, 0x06, 0x01, 0x74, 0x01, 0x70, 0x01};
const uint8_t kDiscoverRsp[] = {0x41, 0x03, 0x01, 0x00};

// The step counts are time limits once multiplied by their step length: ANSWER_STEPS 500 x 10 ms =
// 5 s, DISCOVER_STEPS 100 x 10 ms = 1 s, EVENT_STEPS 150 x 100 ms = 15 s. POLL_STEPS 300 x 100 ms
// = 30 s must match the "30s" shown on the screen.
enum {
  DRIVER_ANSWER_MS = 1000,  // a driver that says nothing for this long has failed
  PACKET_MAX = 256,
  PACKET_QUEUE = 8,
  EVENT_NONE_YET = 6,  // preset before a wait: no event has come
  STEP_MS = 10,
  EVENT_STEP_MS = 100,
  EVENT_STEPS = 150,
  ANSWER_STEPS = 500,
  DISCOVER_STEPS = 100,
  POLL_STEPS = 300,
};

enum { TAG_NONE = NFC_TAG_NONE };

// The length is compared first, so a packet shorter than the head is refused without reading past
// its end.
bool starts_with(const uint8_t* data, size_t len, const uint8_t* head, size_t head_len) {
  return len >= head_len && memcmp(data, head, head_len) == 0;
}

// Whether `p` answers step `step` (not the tag: any packet does).
bool answers(int step, const uint8_t* p, size_t len) {
  switch (step) {
    case NFC_STEP_BOOTLOADER:
      return len >= NFC_BOOTLOADER_ANSWER_LEN &&
             starts_with(p, len, kBootloaderAnswer, sizeof kBootloaderAnswer);
    // The exact length of 6 is tested before p[5] is read; the order of the conditions keeps that
    // read inside the packet.
    case NFC_STEP_RESET:
      return len == NFC_RESET_RSP_LEN && starts_with(p, len, kCoreResetRsp, sizeof kCoreResetRsp) &&
             p[5] == 0x01;
    // The minimum of 23 bytes also covers nfc_session_answer, which reads bytes 19 to 21 after
    // this accepts the packet.
    case NFC_STEP_INIT:
      return len >= NFC_INIT_RSP_LEN && starts_with(p, len, kCoreInitRsp, sizeof kCoreInitRsp);
    case NFC_STEP_DISCOVER_MAP:
      return starts_with(p, len, kDiscoverMapRsp, sizeof kDiscoverMapRsp);
    case NFC_STEP_DISCOVER:
      return starts_with(p, len, kDiscoverRsp, sizeof kDiscoverRsp);
  }
  return false;
}

// RF_INTF_ACTIVATED_NTF (61 05, more than 9 bytes): byte 4 the RF
// interface, byte 5 the protocol. Any other packet is a tag of no known
// type.
int tag_code(const uint8_t* p, size_t len) {
  // Interface and protocol must fit as a pair: 2 with 4 is type 4, 1 with 2 is type 2, while 2
  // with 1 falls through to unknown. Unknown is 0, not the -1 of NFC_TAG_NONE, so it still passes
  // the item.
  if (len > 9 && p[0] == 0x61 && p[1] == 0x05) {
    int intf = p[4], proto = p[5];
    if (intf == 2 && proto == 4) return NFC_TAG_TYPE4;
    if (intf == 1 && proto == 1) return NFC_TAG_TYPE1;
    if (intf == 1 && proto == 2) return NFC_TAG_TYPE2;
  }
  return NFC_TAG_UNKNOWN;
}

// Returns string literals, so the pointer stays valid in nfc_tag_text after the session that held
// it is gone.
const char* tag_text(int tag) {
  return tag == NFC_TAG_TYPE4   ? "Type 4 Tag."
         : tag == NFC_TAG_TYPE1 ? "Type 1 Tag."
         : tag == NFC_TAG_TYPE2 ? "Type 2 Tag."
                                : "Unknow tag";
}

}  // namespace

void nfc_session_start(nfc_session* s, int kind) {
  s->kind = kind;
  s->step = kind == NFC_SESSION_DRIVER ? NFC_STEP_BOOTLOADER : NFC_STEP_RESET;
  s->failed_step = 0;
  s->fw_major = s->fw_minor = s->fw_build = -1;
  s->tag = NFC_TAG_NONE;
  s->tag_text = "";
}

int nfc_session_answer(nfc_session* s, const uint8_t* packet, size_t len) {
  if (s->step == NFC_STEP_DONE) return NFC_ANSWER_WRONG;
  // Handled before answers(), which has no case for this step and would refuse the packet.
  if (s->step == NFC_STEP_TAG) {
    s->tag = tag_code(packet, len);
    s->tag_text = tag_text(s->tag);
    s->step = NFC_STEP_DONE;
    return NFC_ANSWER_DONE;
  }
  if (!answers(s->step, packet, len)) {
    // Must be saved before the next line overwrites the step with NFC_STEP_DONE.
    s->failed_step = s->step;
    s->step = NFC_STEP_DONE;
    return NFC_ANSWER_WRONG;
  }
  if (s->step == NFC_STEP_INIT) {
    // The firmware version sits in the manufacturer bytes at the end of
    // the CORE_INIT response (answers() saw 23 bytes at least).
    s->fw_major = packet[19];
    s->fw_minor = packet[20];
    s->fw_build = packet[21];
    // The driver session ends with this answer; a module session goes on to the discovery steps.
    if (s->kind == NFC_SESSION_DRIVER) {
      s->step = NFC_STEP_DONE;
      return NFC_ANSWER_DONE;
    }
  }
  // Relies on the NFC_STEP_ values being consecutive and in the order of the exchange: a module
  // session goes from 2 (reset) through 3, 4 and 5 to 6 (tag). A new step must keep that order.
  s->step++;
  return NFC_ANSWER_NEXT;
}

namespace {

// --- The driver check ---

// Reads exactly `len` bytes, waiting at most DRIVER_ANSWER_MS for each part.
bool driver_read(int fd, uint8_t* buf, size_t len) {
  // Partial reads are added up until the answer is complete. The time limit starts anew for each
  // part and after an interrupted poll, so the whole read can take longer than one limit. A
  // timeout, an error or an end of file gives false.
  size_t got = 0;
  while (got < len) {
    pollfd p = {fd, POLLIN, 0};
    int r = platform_poll(&p, 1, DRIVER_ANSWER_MS);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = dev_read(fd, buf + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += (size_t)n;
  }
  return true;
}

// A short write counts as a failure; the rest is not sent.
bool driver_write(int fd, const uint8_t* data, size_t len) {
  return dev_write(fd, data, len) == (ssize_t)len;
}

// Runs the driver session on an open descriptor, which stays the caller's to close. The three
// answers must give NEXT, NEXT and DONE in that order; the first failure returns -1 and skips the
// remaining steps.
int check_nfc_on(int fd) {
  nfc_session session;
  nfc_session_start(&session, NFC_SESSION_DRIVER);
  if (dev_ioctl(fd, kSetMode, (unsigned long)MODE_BOOTLOADER) != 0) {
    LOGE("mmitest nfc set bootloader mode failed\n");
    return -1;
  }
  OSI_delay(100);
  // Sized for the longest of the three answers (23 bytes) and reused for those of 18 and 6.
  uint8_t answer[NFC_INIT_RSP_LEN];
  if (!driver_write(fd, kGetBootloaderInfo, sizeof kGetBootloaderInfo)) {
    LOGE("mmitest nfc write bootloader query failed\n");
    return -1;
  }
  OSI_delay(10);
  if (!driver_read(fd, answer, NFC_BOOTLOADER_ANSWER_LEN) ||
      nfc_session_answer(&session, answer, NFC_BOOTLOADER_ANSWER_LEN) != NFC_ANSWER_NEXT) {
    LOGE("mmitest nfc bootloader answer missing or wrong\n");
    return -1;
  }
  if (dev_ioctl(fd, kSetMode, (unsigned long)MODE_NCI) != 0) {
    LOGE("mmitest nfc set NCI mode failed\n");
    return -1;
  }
  OSI_delay(100);
  // The results of both start-up requests are not looked at; the reset exchange that follows
  // decides.
  dev_ioctl(fd, kStartup2, 0UL);
  OSI_delay(1);
  dev_ioctl(fd, kStartup3, 0UL);
  OSI_delay(1);
  if (!driver_write(fd, kCoreResetCmd, sizeof kCoreResetCmd)) {
    LOGE("mmitest nfc write CORE_RESET_CMD failed\n");
    return -1;
  }
  OSI_delay(10);
  if (!driver_read(fd, answer, NFC_RESET_RSP_LEN) ||
      nfc_session_answer(&session, answer, NFC_RESET_RSP_LEN) != NFC_ANSWER_NEXT) {
    LOGE("mmitest nfc CORE_RESET_RSP missing or wrong\n");
    return -1;
  }
  OSI_delay(10);
  if (!driver_write(fd, kCoreInitCmd, sizeof kCoreInitCmd)) {
    LOGE("mmitest nfc write CORE_INIT_CMD failed\n");
    return -1;
  }
  OSI_delay(10);
  if (!driver_read(fd, answer, NFC_INIT_RSP_LEN) ||
      nfc_session_answer(&session, answer, NFC_INIT_RSP_LEN) != NFC_ANSWER_DONE) {
    LOGE("mmitest nfc CORE_INIT_RSP missing or wrong\n");
    return -1;
  }
  LOGD("mmitest nfc firmware version %d.%d.%d\n", session.fw_major, session.fw_minor,
       session.fw_build);
  return 0;
}

// --- The worker and the module's callbacks ---

std::atomic<int> nfc_run{0};
// Plain variables, written by the worker and read by the test after pthread_join, which makes the
// values visible. The test resets them before it creates a worker.
int nfc_tag = TAG_NONE;
const char* nfc_tag_text = "";

// Packets the module delivered since the last send, oldest first. The
// module may deliver a response and a notification back to back; a single
// buffer would lose the first of them.
struct packet {
  uint16_t len;
  uint8_t data[PACKET_MAX];
};
// Guards rx_queue and rx_count, which the data callback fills and the worker empties.
std::mutex rx_lock;
packet rx_queue[PACKET_QUEUE];
int rx_count;
std::atomic<int> hal_event{EVENT_NONE_YET};
std::atomic<int> hal_status{HAL_NFC_STATUS_FAILED};

void rx_clear(void) {
  std::lock_guard<std::mutex> l(rx_lock);
  rx_count = 0;
}

// Takes the oldest packet into `out`; false when none is there.
bool rx_take(packet* out) {
  std::lock_guard<std::mutex> l(rx_lock);
  if (rx_count == 0) return false;
  *out = rx_queue[0];
  // Closes the gap at the front: with 3 packets queued, two move down and the count becomes 2.
  // With one packet nothing is moved.
  memmove(rx_queue, rx_queue + 1, sizeof(packet) * (size_t)(rx_count - 1));
  rx_count--;
  return true;
}

void hal_context_callback(nfc_event_t event, nfc_status_t status) {
  LOGD("mmitest nfc hal event %d status %d\n", event, status);
  // The status is stored before the event, so a waiter that sees the event then reads the status
  // that came with it.
  hal_status = status;
  hal_event = event;
}

void hal_context_data_callback(uint16_t len, uint8_t* data) {
  std::lock_guard<std::mutex> l(rx_lock);
  // A full queue drops the newest packet and keeps the older ones, so the order of answers holds.
  if (rx_count == PACKET_QUEUE) {
    LOGD("mmitest nfc packet queue full, a packet of %u bytes dropped\n", len);
    return;
  }
  packet& p = rx_queue[rx_count++];
  // A packet longer than 256 bytes is cut to fit the buffer, and len then gives the stored size.
  p.len = len < (uint16_t)PACKET_MAX ? len : (uint16_t)PACKET_MAX;
  memcpy(p.data, data, p.len);
}

bool hal_send(const nfc_nci_device_t* dev, const uint8_t* data, size_t len) {
  // Emptied before the write: a leftover packet would be taken for the answer to this command, and
  // clearing after the write could discard a quick answer.
  rx_clear();
  int n = dev->write(dev, (uint16_t)len, data);
  if (n != (int)len) {
    LOGD("mmitest nfc hal write of %zu bytes gave %d\n", len, n);
    return false;
  }
  return true;
}

// Waits `steps` times STEP_MS for the next packet.
bool hal_wait_packet(packet* out, int steps) {
  for (int i = 0; i < steps; i++) {
    if (rx_take(out)) return true;
    OSI_delay(STEP_MS);
  }
  // One last look catches a packet that came during the final delay.
  return rx_take(out);
}

// Sends `cmd` and waits for the answer the session's step expects.
bool hal_exchange(const nfc_nci_device_t* dev, nfc_session* session, const char* name,
                  const uint8_t* cmd, size_t cmd_len, int steps, packet* answer) {
  if (!hal_send(dev, cmd, cmd_len)) return false;
  if (!hal_wait_packet(answer, steps)) {
    LOGD("mmitest nfc no answer to %s\n", name);
    return false;
  }
  // Accepts only NFC_ANSWER_NEXT, which fits the init, map and discover steps of a module session.
  // A step that ends its session gives NFC_ANSWER_DONE and cannot go through here.
  if (nfc_session_answer(session, answer->data, answer->len) != NFC_ANSWER_NEXT) {
    LOGD("mmitest nfc wrong answer to %s (%u bytes, 0x%02x 0x%02x)\n", name, answer->len,
         answer->len > 0 ? answer->data[0] : 0, answer->len > 1 ? answer->data[1] : 0);
    return false;
  }
  return true;
}

// Polls for up to 15 s. Other events do not end the wait.
bool wait_event(int event) {
  for (int i = 0; i < EVENT_STEPS; i++) {
    if (hal_event == event) return true;
    OSI_delay(EVENT_STEP_MS);
  }
  return hal_event == event;
}

// The worker's lines carry the worker's name.
#define WORKER_LOG(...) PLOG_FN(ANDROID_LOG_DEBUG, "check_nfc_hal", 0, __VA_ARGS__)

// Brings the controller up, discovers and waits for a tag. The tag code.
int run_hal(const nfc_nci_device_t* dev) {
  nfc_session session;
  nfc_session_start(&session, NFC_SESSION_MODULE);
  // Event, status and queue are reset before open, because the callbacks may already run during
  // that call and a later reset would wipe out what they stored.
  hal_event = EVENT_NONE_YET;
  hal_status = HAL_NFC_STATUS_FAILED;
  rx_clear();
  if (dev->open(dev, hal_context_callback, hal_context_data_callback) != 0) {
    WORKER_LOG("open device failed\n");
    return TAG_NONE;
  }
  // Open ends with its completion event, or the module resets the
  // controller itself and its reset answer arrives first.
  packet p;
  bool got_packet = false;
  for (int i = 0; i < EVENT_STEPS && !got_packet; i++) {
    // The event is looked at before the queue, so once completion is seen no packet is taken and
    // the worker sends its own reset below.
    if (hal_event == HAL_NFC_OPEN_CPLT_EVT) break;
    got_packet = rx_take(&p);
    if (!got_packet) OSI_delay(EVENT_STEP_MS);
  }
  if (got_packet) {
    // The packet is judged as the reset answer and moves the session on to the init step, which is
    // why the reset command is skipped below.
    if (nfc_session_answer(&session, p.data, p.len) != NFC_ANSWER_NEXT) {
      WORKER_LOG("HAL reported error reset response!\n");
      return TAG_NONE;
    }
    WORKER_LOG("HAL reset nfc device during open.\n");
  } else if (hal_event == HAL_NFC_OPEN_CPLT_EVT) {
    if (hal_status != HAL_NFC_STATUS_OK) {
      WORKER_LOG("open device failed\n");
      return TAG_NONE;
    }
  } else {
    WORKER_LOG("open device timeout!\n");
    return TAG_NONE;
  }
  if (!got_packet) {
    if (!hal_send(dev, kCoreResetCmd, sizeof kCoreResetCmd)) return TAG_NONE;
    if (!hal_wait_packet(&p, ANSWER_STEPS) ||
        nfc_session_answer(&session, p.data, p.len) != NFC_ANSWER_NEXT) {
      WORKER_LOG("mmitest nfc CORE_RESET_RSP missing or wrong\n");
      return TAG_NONE;
    }
  }
  packet init;
  if (!hal_exchange(dev, &session, "CORE_INIT_CMD", kCoreInitCmd, sizeof kCoreInitCmd,
                    ANSWER_STEPS, &init)) {
    return TAG_NONE;
  }
  WORKER_LOG("F/W version: %d.%d.%d\n", session.fw_major, session.fw_minor, session.fw_build);
  // Preset again, since the values left by open would otherwise be read as the outcome of
  // core_initialized.
  hal_event = EVENT_NONE_YET;
  hal_status = HAL_NFC_STATUS_FAILED;
  dev->core_initialized(dev, init.data);
  if (!wait_event(HAL_NFC_POST_INIT_CPLT_EVT) || hal_status != HAL_NFC_STATUS_OK) {
    WORKER_LOG("mmitest nfc post-init did not complete\n");
    return TAG_NONE;
  }
  // The answer to the discover command may be followed at once by a tag notification. Nothing is
  // sent after this exchange, so the queue is not cleared again and the notification waits for the
  // polling loop.
  if (!hal_exchange(dev, &session, "RF_DISCOVER_MAP_CMD", kDiscoverMapCmd, sizeof kDiscoverMapCmd,
                    ANSWER_STEPS, &p) ||
      !hal_exchange(dev, &session, "RF_DISCOVER_CMD", kDiscoverCmd, sizeof kDiscoverCmd,
                    DISCOVER_STEPS, &p)) {
    return TAG_NONE;
  }
  WORKER_LOG("nfc is polling, please put a type 1/2/4 tag to the antenna...\n");
  bool got = false;
  // nfc_run is tested before each take, so the operator's FAIL ends polling after the current 100
  // ms delay.
  for (int i = 0; i < POLL_STEPS && nfc_run && !(got = rx_take(&p)); i++) OSI_delay(EVENT_STEP_MS);
  if (!got) got = nfc_run && rx_take(&p);
  if (!got) {
    nfc_tag_text = nfc_run ? "timeout" : "manual exist";
    WORKER_LOG("mmitest nfc polling ended: %s\n", nfc_tag_text);
    return TAG_NONE;
  }
  // The result needs no check: the session is at its tag step, where any packet concludes it.
  nfc_session_answer(&session, p.data, p.len);
  nfc_tag_text = session.tag_text;
  WORKER_LOG("mmitest nfc tag: %s\n", nfc_tag_text);
  return session.tag;
}

void* check_nfc_hal(void*) {
  const hw_module_t* module = nullptr;
  hw_device_t* device = nullptr;
  int tag = TAG_NONE;
  // The module pointer is used only if hw_get_module succeeded; the || keeps that order.
  if (hw_get_module(NFC_NCI_HARDWARE_MODULE_ID, &module) != 0 ||
      module->methods->open(module, NFC_NCI_CONTROLLER, &device) != 0) {
    LOGD("mmitest nfc module %s did not open\n", NFC_NCI_HARDWARE_MODULE_ID);
  } else {
    nfc_nci_device_t* dev = reinterpret_cast<nfc_nci_device_t*>(device);
    tag = run_hal(dev);
    // dev and device are the same address under two types, so the controller is closed through dev
    // first and the device itself last. Both calls also follow a failed run_hal.
    dev->close(dev);
    device->close(device);
  }
  nfc_tag = tag;
  // Ends the prompt that test_nfc_start waits in. Nothing is pushed if the operator has already
  // answered and nfc_run is 0.
  item_push_verdict(tag == TAG_NONE ? RL_FAIL : RL_PASS, &nfc_run);
  return nullptr;
}

}  // namespace

extern "C" void OSI_delay(int ms) { item_sleep_ms(ms); }

extern "C" int check_nfc(void) {
  int fd = dev_open(kDriver, O_RDWR | O_NOCTTY);
  if (fd < 0) {
    LOGE("mmitest open %s failed.\n", kDriver);
    return -1;
  }
  int ret = check_nfc_on(fd);
  dev_close(fd);
  return ret;
}

// Runs the driver check on the calling thread, then the worker beside a prompt that offers only
// FAIL. The prompt's return value is not used: the result comes from nfc_tag after the join. If
// the thread cannot start, no prompt appears and nfc_tag is still TAG_NONE, which gives RL_FAIL.
extern "C" int test_nfc_start(void) {
  ui_fill_locked();
  ui_show_title(TITLE_NFC);
  nfc_tag = TAG_NONE;
  nfc_tag_text = "";
  int row = item_shown_line(2, CL_WHITE, "Checking NFC driver...");
  gr_flip();
  int ret = RL_FAIL;
  // Any failure is negative; only 0 lets the tag check run.
  if (check_nfc() != 0) {
    item_shown_line(row, CL_RED, "FAIL");
  } else {
    row = item_shown_line(row, CL_GREEN, "PASS") + 1;
    row = item_shown_line(row, CL_WHITE, "Please keep TAG close to the antenna in 30s");
    row = item_shown_line(row, CL_WHITE, "TAG scaning...");
    gr_flip();
    nfc_run = 1;
    pthread_t worker;
    bool started = pthread_create(&worker, nullptr, check_nfc_hal, nullptr) == 0;
    if (!started) LOGE("mmitest nfc thread start failed.\n");
    if (started) ui_handle_button(nullptr, nullptr, "FAIL");
    nfc_run = 0;
    if (started) pthread_join(worker, nullptr);
    ret = nfc_tag == TAG_NONE ? RL_FAIL : RL_PASS;
    // The text is still empty when the worker stopped before polling, and then no line is drawn
    // for it.
    if (*nfc_tag_text) row = item_shown_line(row, nfc_tag == TAG_NONE ? CL_RED : CL_GREEN, nfc_tag_text);
    item_shown_line(row + 1, ret == RL_PASS ? CL_GREEN : CL_RED,
                    ret == RL_PASS ? "Test Pass!" : "Test Fail!");
  }
  gr_flip();
  save_result(ITEM_NFC, (char)ret);
  item_sleep_ms(1000);
  return ret;
}
