// Device model behind "/dev/fm": stands in for the FM radio driver and its
// ioctl requests (magic 0xF5). What it answers and records is told in
// sim/fm/fm_sim.h.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device_root.h"
#include "platform/files.h"
#include "sim/fm/fm_sim.h"
#include "sim/model_library.h"

namespace {

enum : unsigned long {
  FM_POWER_UP = 0xc004f500,
  FM_POWER_DOWN = 0xc004f501,
  FM_TUNE = 0xc004f502,
  FM_SEEK = 0xc004f503,
  FM_RSSI = 0xc004f507,
  FM_STATUS = 0xc004f547,
};
enum { BAND_LOW = 875, BAND_HIGH = 1080, OFF_STATION_RSSI = 120 };

// The driver's argument records as the radio's interface lays them out.
struct tune_param {
  uint8_t err;
  uint8_t band;
  uint8_t space;
  uint8_t hilo;
  uint16_t freq;
};
struct seek_param {
  uint8_t err;
  uint8_t band;
  uint8_t space;
  uint8_t hilo;
  uint8_t seekdir;
  uint8_t seekth;
  uint16_t freq;
};
// The status request's record: status byte, three zero bytes, strength and
// frequency of the tuned channel.
struct status_param {
  uint8_t status;
  uint8_t zero[3];
  int32_t rssi;
  int32_t freq;
};
// The sizes follow from alignment: four bytes and a uint16_t make 6, six bytes and a uint16_t make
// 8, four bytes and two int32_t make 12. Requests pass these records as raw pointers, so a resized
// field would shift the ones after it.
static_assert(sizeof(tune_param) == 6 && sizeof(seek_param) == 8 && sizeof(status_param) == 12,
              "driver record sizes");

// State of one open, made by fm_open and deleted by fm_close. A power-down keeps freq, and a
// refused request leaves both fields as they were.
struct Radio {
  bool powered = false;
  int freq = 0;
};

struct Station {
  int freq;
  int rssi;
};

struct Scenario {
  std::vector<Station> stations;
  std::vector<std::string> failing;
  bool fails(const char* request) const {
    for (const auto& f : failing)
      if (f == request) return true;
    return false;
  }
};

// A scenario file that can't be opened gives an empty scenario: no request is made to fail and a
// seek finds no station. Lines of another kind are skipped, as is a station line without two
// readable numbers.
Scenario read_scenario() {
  Scenario s;
  std::ifstream in(platform::path(sim::fm::kScenario));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "station") {
      Station st{0, 0};
      if (words >> st.freq >> st.rssi) s.stations.push_back(st);
    } else if (kind == "fail") {
      std::string what;
      if (words >> what) s.failing.push_back(what);
    }
  }
  return s;
}

void record(const std::string& line) {
  if (FILE* f = fopen(platform::path(sim::fm::kCalls).c_str(), "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

// errno is set after record, because the file calls in there may overwrite it.
int refuse(const std::string& line, int err) {
  record(line + " failed");
  errno = err;
  return -1;
}

int fm_claims(const char* device_path) { return strcmp(device_path, sim::fm::kNode) == 0 ? 1 : 0; }

int fm_open(const char*, const char* host_path, int flags, void** state) {
  // Only the access mode is passed on, so a caller's O_CREAT can't make a missing node. The state
  // is allocated only once the open has succeeded.
  int fd = open(host_path, (flags & O_ACCMODE) | O_CLOEXEC);
  if (fd >= 0) *state = new Radio;
  return fd;
}

// The next station from `from` in direction `up`, once round the band; 0
// when the band has none.
int next_station(const Scenario& s, int from, bool up) {
  // The band has 206 channels (875 to 1080), so from a frequency within it the last step lands on
  // `from` itself: a lone station there is still found.
  for (int step = 1; step <= BAND_HIGH - BAND_LOW + 1; step++) {
    int f = up ? from + step : from - step;
    const int span = BAND_HIGH - BAND_LOW + 1;
    // C++'s % keeps the sign, so span is added before the second %. Down from 875, f is 874: -1 %
    // 206 is -1, plus 206 is 205, which gives 1080. Up from 1080, f is 1081: 206 % 206 is 0, which
    // gives 875.
    f = BAND_LOW + (((f - BAND_LOW) % span) + span) % span;
    for (const Station& st : s.stations)
      if (st.freq == f) return f;
  }
  return 0;
}

int fm_ioctl(void* state, int, unsigned long request, void* arg) {
  Radio* radio = static_cast<Radio*>(state);
  const Scenario s = read_scenario();
  switch (request) {
    case FM_POWER_UP: {
      tune_param* p = static_cast<tune_param*>(arg);
      std::string line = "power_up " + std::to_string(p->freq);
      if (s.fails("power_up")) return refuse(line, EIO);
      radio->powered = true;
      radio->freq = p->freq;
      record(line);
      return 0;
    }
    case FM_POWER_DOWN:
      if (s.fails("power_down")) return refuse("power_down", EIO);
      radio->powered = false;
      record("power_down");
      return 0;
    case FM_TUNE: {
      tune_param* p = static_cast<tune_param*>(arg);
      std::string line = "tune " + std::to_string(p->freq);
      if (!radio->powered || s.fails("tune")) return refuse(line, EIO);
      radio->freq = p->freq;
      record(line);
      return 0;
    }
    case FM_SEEK: {
      seek_param* p = static_cast<seek_param*>(arg);
      const bool up = p->seekdir != 0;
      std::string line = "seek " + std::to_string(p->freq) + (up ? " up" : " down");
      if (!radio->powered || s.fails("seek")) return refuse(line, EIO);
      int found = next_station(s, p->freq, up);
      // With no station in the band the call record reads "seek 875 up -> none failed", and
      // neither p->freq nor the tuned frequency changes.
      if (!found) return refuse(line + " -> none", ETIMEDOUT);
      p->freq = static_cast<uint16_t>(found);
      radio->freq = found;
      record(line + " -> " + std::to_string(found));
      return 0;
    }
    case FM_RSSI: {
      std::string line = "rssi " + std::to_string(radio->freq);
      if (!radio->powered || s.fails("rssi")) return refuse(line, EIO);
      int rssi = OFF_STATION_RSSI;
      // There is no break, so of several stations at one frequency the last one listed gives the
      // strength.
      for (const Station& st : s.stations)
        if (st.freq == radio->freq) rssi = st.rssi;
      *static_cast<int32_t*>(arg) = rssi;
      record(line + " = " + std::to_string(rssi));
      return 0;
    }
    case FM_STATUS: {
      std::string line = "status " + std::to_string(radio->freq);
      if (!radio->powered || s.fails("status")) return refuse(line, EIO);
      status_param* p = static_cast<status_param*>(arg);
      // Sets the status byte and the three zero bytes, which nothing below fills in.
      memset(p, 0, sizeof *p);
      p->rssi = OFF_STATION_RSSI;
      for (const Station& st : s.stations)
        if (st.freq == radio->freq) p->rssi = st.rssi;
      p->freq = radio->freq;
      record(line + " = " + std::to_string(p->rssi));
      return 0;
    }
    default:
      // An unknown request leaves no line in the call record.
      errno = ENOTTY;
      return -1;
  }
}

void fm_close(void* state, int) { delete static_cast<Radio*>(state); }

const dev_model kFmModel = {"fm radio", fm_claims, fm_open, fm_ioctl, nullptr, fm_close};
SIM_DEVICE_MODEL(kFmModel);

}  // namespace
