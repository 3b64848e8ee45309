// Fuzz target for the phase-check record reader: the input is the record as
// read from the "miscdata" partition, handed to phase_check_decode; then
// every station name and both serials are asked for, into rooms of several
// sizes.
// Oracle: no crash, leak or access out of bounds (the sanitizers), and the
// results equal a model of the record written here from its field table:
// the first four bytes (little-endian) pick layout A (0x53503035 or
// 0x53503039, 256 bytes) or B (0x53503135, 492 bytes); a shorter record or
// another magic is invalid; the serials and names are their fields up to
// the first zero byte; the count is an int32, shown capped to 0 .. 16 (A)
// or 0 .. 23 (B); the masks are u16 (A) or u32 (B). A serial is shown when
// it starts with a letter or digit, else "Invalid sn1" / "Invalid sn2".
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "quarrybench/items/phone_info.h"

namespace {

struct model_layout {
  char id;
  size_t size, sn_len, sn1, sn2, count, names, name_len, tested, failed, mask_bytes;
  int max_stations;
};

const model_layout kA = {'A', 256, 24, 4, 28, 52, 56, 10, 252, 254, 2, 16};
const model_layout kB = {'B', 492, 64, 4, 68, 132, 136, 15, 484, 488, 4, 23};

uint32_t le(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; i++) v |= (uint32_t)p[i] << (8 * i);
  return v;
}

std::string field(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) len++;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// What a room of `room` bytes holds of `s`.
std::string in_room(const std::string& s, size_t room) {
  return room == 0 ? std::string() : s.substr(0, room - 1);
}

const size_t kRooms[] = {1, 2, 5, 11, 16, 25, 65, 200};

void check_serial(int (*get)(const phase_check*, char*, size_t), const phase_check* pc,
                  const std::string& want, bool shown) {
  for (size_t room : kRooms) {
    // A room of exactly `room` bytes, so that a write past it is seen.
    char* out = static_cast<char*>(malloc(room));
    int r = get(pc, out, room);
    if (r != (shown ? 0 : -1)) abort();
    if (std::string(out) != in_room(want, room)) abort();
    free(out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static phase_check pc;
  int r = phase_check_decode(&pc, data, size);

  const model_layout* lay = nullptr;
  if (size >= 4) {
    uint32_t magic = le(data, 4);
    if (magic == 0x53503035u || magic == 0x53503039u) lay = &kA;
    if (magic == 0x53503135u) lay = &kB;
  }
  bool valid = lay != nullptr && size >= lay->size;
  if (r != (valid ? 0 : -1) || pc.valid != (valid ? 1 : 0)) abort();

  std::string sn1, sn2;
  int stations = 0;
  if (valid) {
    if (pc.layout != lay->id || pc.name_len != (int)lay->name_len) abort();
    sn1 = field(data + lay->sn1, lay->sn_len);
    sn2 = field(data + lay->sn2, lay->sn_len);
    if (std::string(pc.sn1) != sn1 || std::string(pc.sn2) != sn2) abort();
    int32_t count = (int32_t)le(data + lay->count, 4);
    if (pc.raw_count != count) abort();
    stations = count < 0 ? 0 : count > lay->max_stations ? lay->max_stations : count;
    if (pc.stations != stations) abort();
    if (pc.tested != le(data + lay->tested, lay->mask_bytes)) abort();
    if (pc.failed != le(data + lay->failed, lay->mask_bytes)) abort();
  } else if (pc.stations != 0 || pc.sn1[0] != 0 || pc.sn2[0] != 0) {
    abort();
  }

  for (int k = -1; k <= stations; k++) {
    std::string want;
    if (valid && k >= 0 && k < stations)
      want = field(data + lay->names + (size_t)k * lay->name_len, lay->name_len);
    for (size_t room : {(size_t)1, (size_t)4, (size_t)PHASE_NAME_MAX + 1}) {
      char* out = static_cast<char*>(malloc(room));
      phase_check_station_name(&pc, k, out, room);
      if (std::string(out) != in_room(want, room)) abort();
      free(out);
    }
  }

  auto shown = [&](const std::string& s) { return valid && !s.empty() && isalnum((unsigned char)s[0]); };
  check_serial(getSn1, &pc, shown(sn1) ? sn1 : "Invalid sn1", shown(sn1));
  check_serial(getSn2, &pc, shown(sn2) ? sn2 : "Invalid sn2", shown(sn2));
  return 0;
}
