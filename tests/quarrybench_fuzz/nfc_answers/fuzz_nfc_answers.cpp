// Fuzz target for the NFC item's judge of NCI answers. Byte 0 picks the
// session: odd the driver check, even the module session. The rest is a
// run of packets, each a 16-bit little-endian length and that many bytes
// (cut to what is left), handed to nfc_session_answer one after the other,
// also after the session has ended.
// Oracle: no crash or access outside a packet (the sanitizers: each packet
// lies in a buffer of exactly its length), and every answer's verdict, the
// step, the firmware version and the tag equal a model of the exchange
// written here from the packet table:
//   driver: bootloader answer (81 00 0E 00 81, 18 bytes or more), then
//           CORE_RESET_RSP, then CORE_INIT_RSP (done);
//   module: CORE_RESET_RSP, CORE_INIT_RSP, RF_DISCOVER_MAP_RSP (41 00 01 00),
//           RF_DISCOVER_RSP (41 03 01 00), then any packet is the tag (done);
//   CORE_RESET_RSP is exactly 6 bytes, 40 00 03 00 xx 01; CORE_INIT_RSP
//   starts 40 01 14 00, 23 bytes or more, bytes 19..21 the firmware
//   version; a tag is an activation notification 61 05 of more than 9
//   bytes with interface/protocol 2/4, 1/1 or 1/2 (types 4, 1, 2), any other
//   packet a tag of no known type. A wrong answer ends the session without
//   a tag; once ended, nothing changes it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "quarrybench/items/nfc.h"

namespace {

struct Model {
  bool driver;
  int at = 0;  // index into the order below
  bool ended = false;
  int fw[3] = {-1, -1, -1};
  int tag = NFC_TAG_NONE;

  static bool prefix(const std::vector<uint8_t>& p, std::vector<uint8_t> head) {
    return p.size() >= head.size() && std::equal(head.begin(), head.end(), p.begin());
  }
  const std::vector<int>& order() const {
    static const std::vector<int> d = {NFC_STEP_BOOTLOADER, NFC_STEP_RESET, NFC_STEP_INIT};
    static const std::vector<int> m = {NFC_STEP_RESET, NFC_STEP_INIT, NFC_STEP_DISCOVER_MAP,
                                       NFC_STEP_DISCOVER, NFC_STEP_TAG};
    return driver ? d : m;
  }
  int step() const { return ended ? NFC_STEP_DONE : order()[(size_t)at]; }

  int answer(const std::vector<uint8_t>& p) {
    if (ended) return NFC_ANSWER_WRONG;
    int s = step();
    bool ok = false;
    switch (s) {
      case NFC_STEP_BOOTLOADER: ok = p.size() >= 18 && prefix(p, {0x81, 0x00, 0x0E, 0x00, 0x81}); break;
      case NFC_STEP_RESET: ok = p.size() == 6 && prefix(p, {0x40, 0x00, 0x03, 0x00}) && p[5] == 1; break;
      case NFC_STEP_INIT: ok = p.size() >= 23 && prefix(p, {0x40, 0x01, 0x14, 0x00}); break;
      case NFC_STEP_DISCOVER_MAP: ok = prefix(p, {0x41, 0x00, 0x01, 0x00}); break;
      case NFC_STEP_DISCOVER: ok = prefix(p, {0x41, 0x03, 0x01, 0x00}); break;
      case NFC_STEP_TAG: {
        tag = NFC_TAG_UNKNOWN;
        if (p.size() > 9 && p[0] == 0x61 && p[1] == 0x05) {
          if (p[4] == 2 && p[5] == 4) tag = NFC_TAG_TYPE4;
          if (p[4] == 1 && p[5] == 1) tag = NFC_TAG_TYPE1;
          if (p[4] == 1 && p[5] == 2) tag = NFC_TAG_TYPE2;
        }
        ended = true;
        return NFC_ANSWER_DONE;
      }
    }
    if (!ok) {
      ended = true;
      return NFC_ANSWER_WRONG;
    }
    if (s == NFC_STEP_INIT) {
      fw[0] = p[19];
      fw[1] = p[20];
      fw[2] = p[21];
    }
    at++;
    if ((size_t)at == order().size()) {
      ended = true;
      return NFC_ANSWER_DONE;
    }
    return NFC_ANSWER_NEXT;
  }
};

const char* model_text(int tag) {
  switch (tag) {
    case NFC_TAG_TYPE4: return "Type 4 Tag.";
    case NFC_TAG_TYPE1: return "Type 1 Tag.";
    case NFC_TAG_TYPE2: return "Type 2 Tag.";
    case NFC_TAG_UNKNOWN: return "Unknow tag";
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  Model m;
  m.driver = (data[0] & 1) != 0;
  nfc_session s;
  nfc_session_start(&s, m.driver ? NFC_SESSION_DRIVER : NFC_SESSION_MODULE);
  if (s.step != m.step() || s.tag != NFC_TAG_NONE || strcmp(s.tag_text, "") != 0) abort();
  size_t at = 1;
  int failed_step = 0;
  while (at < size) {
    size_t len = data[at];
    if (at + 1 < size) len |= (size_t)data[at + 1] << 8;
    at += 2;
    if (at > size) at = size;
    if (len > size - at) len = size - at;
    std::vector<uint8_t> p(data + at, data + at + len);
    at += len;
    // A buffer of exactly the packet's length (none for an empty packet).
    uint8_t* own = len ? static_cast<uint8_t*>(malloc(len)) : nullptr;
    if (len) memcpy(own, p.data(), len);
    const int step_before = m.step();
    const bool ended_before = m.ended;
    int want = m.answer(p);
    int got = nfc_session_answer(&s, own, len);
    free(own);
    if (want == NFC_ANSWER_WRONG && !ended_before) failed_step = step_before;
    if (got != want || s.step != m.step() || s.failed_step != failed_step) abort();
    if (s.fw_major != m.fw[0] || s.fw_minor != m.fw[1] || s.fw_build != m.fw[2]) abort();
    if (s.tag != m.tag || strcmp(s.tag_text, model_text(m.tag)) != 0) abort();
  }
  return 0;
}
