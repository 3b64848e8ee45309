// Fuzz target for the dispatcher: any request bytes, as the link hands them
// over (one read of at most 2048 bytes into a cleared receive buffer).
// Oracle: no crash and no read past the bytes (the sanitizers), and a reply
// length that is -1 or fits the reply buffer. The input is copied into a
// buffer of exactly its size so that a read past the request is caught.
// Every handler of the command table is reached (the seeds hold one request
// per handler and sub-command).
//
// The requests run on a device root of the target's own (on /dev/shm) whose
// clock runs 1000 times faster, so that the radios' settling waits (the FM
// radio's second after play and close, the Wi-Fi driver's 2 s after open
// and the scan's 3 s), the rtc check's 3 s and the operator checks' 10 s
// key waits pass in milliseconds. The tree holds
// the FM driver's device model with two stations, so command 13 tunes,
// plays, seeks and reads strengths for the frequencies the requests carry.
// It holds no hardware module, supplicant, audio service, camera library,
// display or sensor service: Bluetooth and GNSS opens (15 and 22, byte 1)
// fail at the module load, and their other sub-commands run on the state
// that leaves; the Wi-Fi driver loads (a recorded effect) but no supplicant
// answers, so the scan fails and the table replies (16, bytes 3 and 5) read
// lines of no scan. What the board and the modules hand back is fuzzed by
// the targets in tests/kestrino_fuzz (board_values, ap_table, audio_data).
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android/log.h>

#include "kestrino/kestrino.h"
#include "platform/clock.h"
#include "platform/host/host_access.h"

namespace {

char g_root[] = "/dev/shm/fuzz_kdotest.XXXXXX";

std::string host(const std::string& device_path) { return std::string(g_root) + device_path; }

void put(const std::string& device_path, const std::string& bytes) {
  std::string p = host(device_path);
  for (size_t at = p.find('/', strlen(g_root) + 1); at != std::string::npos; at = p.find('/', at + 1))
    mkdir(p.substr(0, at).c_str(), 0755);
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) abort();
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
  close(fd);
}

int remove_one(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
void remove_root() { nftw(g_root, remove_one, 8, FTW_DEPTH | FTW_PHYS); }

// Files that grow with every request are emptied before the next one.
const char* const kRecords[] = {"/dev/effects", "/dev/sim/fm.calls", "/data/kestrno.log"};

void set_up() {
  if (!mkdtemp(g_root)) abort();
  atexit(remove_root);
  setenv("DEVICE_ROOT", g_root, 1);
  if (platform::host::clock_scale_set_at(g_root, 1000) != 0) abort();
  platform_clock_reload();
  // The FM driver: its node, two stations (one strong enough for the seek
  // check) and its model library.
  put("/dev/fm", "");
  put("/dev/sim/fm", "station 1017 95\nstation 1043 110\n");
  put("/dev/sim/models/.keep", "");
  if (symlink(FM_MODEL_PATH, host("/dev/sim/models/fm.so").c_str()) != 0) abort();
  for (const char* r : kRecords) put(r, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // Nothing of the fuzz input reaches the log; keep the runs quiet.
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    set_up();
    kestrino_register_handlers();
    return true;
  }();
  (void)ready;
  if (size > KESTRINO_BUF_SIZE) size = KESTRINO_BUF_SIZE;
  // The display check (command 2, sub-command 0x20) and the backlight check
  // (command 12, 0x20 with data byte 1 0 or absent) wait for a person's key
  // without end: left out. The other operator checks wait 10 or 20 s of the
  // device's clock (the audio ones of 10 and 11, the key light, vibrator,
  // touch grid and RGB LED of 12), and the display's colour sequence
  // (command 2, 0x11) half a second per colour: they run.
  const size_t data0 = KESTRINO_HEADER_SIZE, data1 = KESTRINO_HEADER_SIZE + 1;
  if (size > data0 && data[data0] == 0x20 &&
      (data[7] == 2 || (data[7] == 12 && (size <= data1 || data[data1] == 0))))
    return 0;
  std::vector<uint8_t> req(data, data + size);
  static uint8_t rsp[KESTRINO_BUF_SIZE];
  int n = test_DoTest(req.data(), static_cast<int>(req.size()), rsp, sizeof rsp);
  if (n > KESTRINO_BUF_SIZE || (n < 0 && n != -1)) abort();
  // Command 0 with data byte 1 switches the debug copy on; keep runs alike.
  dbgMsg2FileEnable(0);
  for (const char* r : kRecords) truncate(host(r).c_str(), 0);
  return 0;
}
