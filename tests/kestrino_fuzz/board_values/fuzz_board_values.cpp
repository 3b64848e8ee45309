// Fuzz target for the texts kestrino reads from the board: byte 0 chooses
// the readers to run, the rest are the texts, separated by 0xFF bytes:
//   0 "/sys/class/power_supply/battery/temp"          (command 12 sub 10)
//   1 "/sys/class/power_supply/battery/real_time_current"  (command 18 sub 2)
//   2 "/sys/class/power_supply/wdmkfgu/fgu_current"    (command 18 sub 2)
//   3 "/sys/bus/platform/drivers/dwc_otg/is_support_otg"   (command 12 sub 5)
//   4 "/sys/devices/20200000.usb/otg_status"           (command 12 sub 5)
//   5 "/sys/kernel/headset/state"                      (command 12 sub 6)
//   6 "/proc/mounts"                                   (command 8)
//   7 "/proc/driver/rtc"                               (command 23)
//   8 the AT-command library's answer to "AT+EUICC?"   (command 9); its
//     first byte picks the call's result (odd: -1)
// Oracle: no crash, leak, overflow or access out of bounds (the
// sanitizers), and each result equals what a model written here from the
// command descriptions gives: the temperature's bytes sum to its value
// plus 250, the current check passes on 20 readings summing to 1020 or a
// positive fuel-gauge reading, an unchanged rtc text never counts as
// running, the card is mounted only at its mount point, and the SIM is good
// only when the first digit after "EUICC" is 0. An rtc time rendered in the
// kernel's layout reads back as the same minutes and seconds.
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <android/log.h>

#include "kestrino/board.h"
#include "kestrino/kestrino.h"
#include "platform/clock.h"
#include "platform/host/host_access.h"

namespace {

const char* const kFiles[] = {
    "/sys/class/power_supply/battery/temp",
    "/sys/class/power_supply/battery/real_time_current",
    "/sys/class/power_supply/wdmkfgu/fgu_current",
    "/sys/bus/platform/drivers/dwc_otg/is_support_otg",
    "/sys/devices/20200000.usb/otg_status",
    "/sys/kernel/headset/state",
    "/proc/mounts",
    "/proc/driver/rtc",
};
const int kTexts = 9;

// On tmpfs: every run rewrites the texts it reads.
char g_root[] = "/dev/shm/fuzz_kboard.XXXXXX";

std::string host(const std::string& device_path) { return std::string(g_root) + device_path; }

void make_dirs(const std::string& device_path) {
  std::string p = host(device_path);
  for (size_t at = p.find('/', strlen(g_root) + 1); at != std::string::npos; at = p.find('/', at + 1))
    mkdir(p.substr(0, at).c_str(), 0755);
}

// Replaces a file of the tree (its folder made at set-up).
void put(const std::string& device_path, const std::string& bytes) {
  int fd = open(host(device_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) abort();
  if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) abort();
  close(fd);
}

int remove_one(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
void remove_root() { nftw(g_root, remove_one, 8, FTW_DEPTH | FTW_PHYS); }

void set_up() {
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  if (!mkdtemp(g_root)) abort();
  atexit(remove_root);
  setenv("DEVICE_ROOT", g_root, 1);
  // The drivers' waits (the rtc's 3 seconds, the current samples) pass on
  // a clock 1000 times faster.
  if (platform::host::clock_scale_set_at(g_root, 1000) != 0) abort();
  platform_clock_reload();
  for (const char* f : kFiles) make_dirs(f);
  make_dirs("/vendor/lib/libmurel.so");
  make_dirs("/dev/sim/murel");
  make_dirs(TCARD_DEVICE);
  make_dirs(std::string(TCARD_MOUNT_POINT) + "/.keep");
  std::ifstream lib(MUREL_PATH, std::ios::binary);
  std::stringstream bytes;
  bytes << lib.rdbuf();
  put("/vendor/lib/libmurel.so", bytes.str());
  chmod(host("/vendor/lib/libmurel.so").c_str(), 0755);
  put(TCARD_DEVICE, "");
  put(std::string(TCARD_MOUNT_POINT) + "/.keep", "");
}

// The first `n` bytes of a text as a reader with an n-byte buffer sees it.
std::string head(const std::string& s, size_t n) {
  std::string h = s.substr(0, n);
  return h.substr(0, strnlen(h.c_str(), h.size()));
}

void check_temperature(const std::string& text) {
  char got[5];
  if (batGetTempureValue(got) != 0) abort();
  if (head(text, 4) != got) abort();
  int tenths = atoi(got);
  uint8_t b[4];
  int rc = batEncodeTemperature(tenths, b);
  bool fits = tenths >= -250 && tenths <= 770;
  if ((rc == 0) != fits) abort();
  if (fits && b[0] + b[1] + b[2] + b[3] != tenths + 250) abort();
}

void check_current(const std::string& realtime, const std::string& fgu) {
  long long sum = 20LL * atoi(head(realtime, 64).c_str());
  int want = sum >= 1020 || atoi(head(fgu, 64).c_str()) >= 1 ? 0 : -1;
  if (batStatus() != want) abort();
}

void check_otg(const std::string& support, const std::string& status) {
  int want = -1;
  if (!head(support, 2).empty() && support[0] == '1') want = status.compare(0, 4, "high") == 0;
  if (otgIdStatus() != want) abort();
}

void check_mounts() {
  char path[256];
  memset(path, 'x', sizeof path);
  int r = tcardIsMount(path);
  if (r != 0 && r != 1) abort();
  if (strnlen(path, sizeof path) >= sizeof path) abort();
  if (r == 1 && !strstr(path, TCARD_MOUNT_POINT)) abort();
}

void check_rtc(const std::string& text, int which) {
  static const int kSubs[] = {1, 3, 4};
  uint8_t data[1] = {static_cast<uint8_t>(kSubs[which % 3])};
  uint8_t rsp[KESTRINO_BUF_SIZE];
  memset(rsp, 0xAA, sizeof rsp);
  int r = testRTC(data, 1, rsp, sizeof rsp);
  bool readable = !text.empty();
  if (data[0] == 3) {
    // The same text twice: the clock did not run.
    if (r != (readable ? 1 : -1) || (readable && rsp[0] != 1)) abort();
  } else if (r != (readable ? 0 : -1)) {
    abort();
  }
  int min = 0, sec = 0;
  rtc_parse_time(head(text, 100).c_str(), &min, &sec);
}

void check_rtc_layout(const std::string& text) {
  int h = text.size() > 0 ? (uint8_t)text[0] % 24 : 0;
  int m = text.size() > 1 ? (uint8_t)text[1] % 60 : 0;
  int s = text.size() > 2 ? (uint8_t)text[2] % 60 : 0;
  char line[128];
  snprintf(line, sizeof line, "rtc_time\t: %02d:%02d:%02d\nrtc_date\t: 2026-12-21\n", h, m, s);
  int min = -1, sec = -1;
  rtc_parse_time(line, &min, &sec);
  if (min != m || sec != s) abort();
}

int model_euicc(const std::string& answer) {
  size_t p = answer.find("EUICC");
  if (p == std::string::npos) return -1;
  for (size_t i = p + 5; i < answer.size(); i++)
    if (answer[i] >= '0' && answer[i] <= '9') return answer[i] == '0' ? 0 : -1;
  return -1;
}

void check_sim(const std::string& part) {
  bool fails = !part.empty() && (part[0] & 1);
  std::string answer = part.empty() ? "" : part.substr(1);
  answer = head(answer, answer.size());
  for (char& c : answer)
    if (c == '\n' || c == '\r') c = ' ';
  put("/dev/sim/murel", std::string("0 AT+EUICC?=") + (fails ? "-1" : "0") + " " + answer + "\n");
  put("/dev/sim/murel.calls", "");
  uint8_t data[1] = {0};
  uint8_t rsp[8];
  int r = testSIM(data, 1, rsp, sizeof rsp);
  // The library cuts its answer to the agent's 128-byte buffer.
  int want = fails ? -1 : model_euicc(answer.substr(0, 127));
  if (r != want) abort();
  if (euicc_state(answer.c_str()) != model_euicc(answer)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    set_up();
    return true;
  }();
  (void)ready;
  if (size < 1 || size > 16384) return 0;
  const uint8_t mask = data[0];
  std::vector<std::string> t(kTexts);
  size_t n = 0;
  for (size_t i = 1; i < size; i++) {
    if (data[i] == 0xFF && n + 1 < (size_t)kTexts) {
      n++;
      continue;
    }
    t[n] += (char)data[i];
  }
  // Only the texts the chosen readers read.
  static const uint8_t kReaders[8] = {1, 2, 2, 4, 4, 8, 16, 32};
  for (int i = 0; i < 8; i++)
    if (mask & kReaders[i]) put(kFiles[i], t[i]);
  if (mask & 16) put("/dev/effects", "");
  if (mask & 1) check_temperature(t[0]);
  if (mask & 2) check_current(t[1], t[2]);
  if (mask & 4) check_otg(t[3], t[4]);
  if (mask & 8) {
    int state = headsetPlugState();
    if (state != (atoi(head(t[5], 64).c_str()) & 0xFF)) abort();
  }
  if (mask & 16) check_mounts();
  if (mask & 32) check_rtc(t[7], mask >> 6);
  check_rtc_layout(t[7]);
  if (mask & 64) check_sim(t[8]);
  return 0;
}
