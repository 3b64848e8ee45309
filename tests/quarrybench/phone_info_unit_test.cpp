// In-process checks of the phone information helpers at their limits: the
// bounded text replacement and the phase-check decoder's length and count
// limits.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "quarrybench/items/phone_info.h"

namespace {

// `ret` is 0 when the whole result fits into `size` bytes with its terminator and -1 when it is
// cut; an empty `from` also gives -1, although the source is copied.
struct ReplaceCase {
  const char* name;
  const char* src;
  const char* from;
  const char* to;
  size_t size;
  int ret;
  const char* out;
};
class StrReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(StrReplace, ReplacesWithinTheDestination) {
  const ReplaceCase& c = GetParam();
  char buf[64];
  memset(buf, '#', sizeof buf);
  // Keeps index c.size inside buf: the largest size allowed is 63, which makes buf[63] the guard
  // byte whose '#' must survive the call.
  ASSERT_LE(c.size, sizeof buf - 1);
  EXPECT_EQ(str_replace(buf, c.size, c.src, c.from, c.to), c.ret);
  EXPECT_STREQ(buf, c.out);
  EXPECT_EQ(buf[c.size], '#') << "wrote past the destination";
}

// In OneOver the full result axyzxyz needs 8 bytes, so size 7 keeps axyzxy: a replacement can be
// cut in its middle. In CutInTheTail the cut falls after the last match, and xcdef becomes xcd.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrReplace,
    ::testing::Values(
        ReplaceCase{"EveryOccurrence", "BAND1 BAND2", "BAND", "WCDMA BAND", 63, 0,
                    "WCDMA BAND1 WCDMA BAND2"},
        ReplaceCase{"Shorter", "GSM calibrated", "calibrated", "cali", 63, 0, "GSM cali"},
        ReplaceCase{"NoOccurrence", "LTE B3", "BAND", "WCDMA BAND", 63, 0, "LTE B3"},
        // Exactly size - 1 characters fit; one more is cut.
        ReplaceCase{"FitsExactly", "ab", "b", "xyz", 5, 0, "axyz"},
        ReplaceCase{"OneOver", "abb", "b", "xyz", 7, -1, "axyzxy"},
        ReplaceCase{"CutInTheTail", "bcdef", "b", "x", 4, -1, "xcd"},
        ReplaceCase{"OnlyTheTerminator", "abc", "b", "x", 1, -1, ""},
        ReplaceCase{"EmptyFromCopies", "abc", "", "x", 8, -1, "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrReplace, NoRoomWritesNothing) {
  char buf[2] = {'#', '#'};
  EXPECT_EQ(str_replace(buf, 0, "abc", "b", "x"), -1);
  EXPECT_EQ(buf[0], '#');
}

// A record of `len` bytes with `magic`, count `count` and station names
// filling their fields.
std::string record(uint32_t magic, size_t len, int32_t count, size_t count_at) {
  // No filler byte is zero, so a text field has no end of its own and a copy's length shows where
  // the decoder ended it.
  std::string b(len, 'N');
  for (int i = 0; i < 4; i++) b[i] = static_cast<char>((magic >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; i++) b[count_at + i] = static_cast<char>((static_cast<uint32_t>(count) >> (8 * i)) & 0xff);
  return b;
}

struct DecodeCase {
  const char* name;
  uint32_t magic;
  size_t len;
  size_t count_at;
  int32_t count;
  int ret;
  int stations;  // shown
};
class PhaseDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PhaseDecode, KnowsItsLayoutAndCapsTheCount) {
  const DecodeCase& c = GetParam();
  std::string r = record(c.magic, c.len, c.count, c.count_at);
  // Static, so it carries over between cases run in one process: a refused record must also clear
  // what an earlier success left, as when LayoutAOneShort expects 0 stations after LayoutAWhole
  // gave 16.
  static phase_check pc;
  EXPECT_EQ(phase_check_decode(&pc, reinterpret_cast<const unsigned char*>(r.data()), r.size()),
            c.ret);
  EXPECT_EQ(pc.valid, c.ret == 0 ? 1 : 0);
  EXPECT_EQ(pc.stations, c.stations);
  if (c.ret == 0) {
    // The serial fields are not terminated in the record; the copies are.
    EXPECT_EQ(strlen(pc.sn1), pc.layout == 'A' ? 24u : 64u);
    char name[PHASE_NAME_MAX + 1];
    phase_check_station_name(&pc, c.stations - 1, name, sizeof name);
    EXPECT_EQ(strlen(name), static_cast<size_t>(pc.name_len));
    // One past the last station must give an empty string; `name` still holds the previous
    // station's text, so the call has to overwrite it.
    phase_check_station_name(&pc, c.stations, name, sizeof name);
    EXPECT_STREQ(name, "");
  }
}

// A record one byte short is refused, while too large a count is accepted and capped: 17 becomes
// 16 in layout A, 24 and 0x7fffffff become 23 in layout B.
INSTANTIATE_TEST_SUITE_P(
    Records, PhaseDecode,
    ::testing::Values(DecodeCase{"LayoutAWhole", 0x53503035, 256, 52, 16, 0, 16},
                      DecodeCase{"LayoutAOneShort", 0x53503035, 255, 52, 16, -1, 0},
                      DecodeCase{"LayoutAOverMaskWidth", 0x53503039, 256, 52, 17, 0, 16},
                      DecodeCase{"LayoutBWhole", 0x53503135, 492, 132, 23, 0, 23},
                      DecodeCase{"LayoutBOneShort", 0x53503135, 491, 132, 23, -1, 0},
                      DecodeCase{"LayoutBOverNameArea", 0x53503135, 492, 132, 24, 0, 23},
                      DecodeCase{"HugeCount", 0x53503135, 492, 132, 0x7fffffff, 0, 23},
                      DecodeCase{"UnknownMagic", 0x53503136, 492, 132, 3, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
