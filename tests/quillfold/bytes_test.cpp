// The kernel's byte helpers that the kernel, both drivers and the tests
// share: LEB128 at the edges of its five bytes, the range check at its
// limits, and the checked reader and writer's sticky failures.
#include <gtest/gtest.h>

#include <vector>

#include "quillfold/kernel/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each row goes through both the unsigned and the signed decoder. They must agree on how many
// bytes were taken, even where the same bytes give different values, as 0x7F does: 127 unsigned,
// -1 signed.
struct LebRow {
  const char* name;
  Bytes in;
  unsigned avail;  // bytes the decoder may look at
  unsigned taken;  // 0: no value
  uint32_t unsigned_value;
  int32_t signed_value;
};

// Each byte gives seven bits, lowest group first. For 0xBF 0x7F that is 63 + (127 << 7) = 16319,
// or 0x3FBF. Read as signed, bit 6 of the last byte is set, so 2^14 comes off: 16319 - 16384 =
// -65.
const LebRow kLeb[] = {
    {"one byte", {0x7F}, 1, 1, 0x7F, -1},
    {"two bytes", {0x80, 0x01}, 2, 2, 0x80, 0x80},
    {"signed 64 needs a second byte", {0xC0, 0x00}, 2, 2, 0x40, 64},
    {"signed -65", {0xBF, 0x7F}, 2, 2, 0x3FBF, -65},
    {"five bytes, all 32 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 5, 5, 0xFFFFFFFFu, -1},
    {"five bytes, bits past 32 dropped", {0x80, 0x80, 0x80, 0x80, 0x7F}, 5, 5, 0xF0000000u,
     static_cast<int32_t>(0xF0000000u)},
    {"the fifth byte does not sign-extend", {0x80, 0x80, 0x80, 0x80, 0x40}, 5, 5, 0,
     0},
    {"no end within five bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 6, 0, 0, 0},
    {"no end before the bytes run out", {0x80, 0x80}, 2, 0, 0, 0},
    {"nothing to look at", {0x05}, 0, 0, 0, 0},
};

TEST(Bytes, LebDecodeTakesAtMostFiveBytesAndOnlyThoseItMayLookAt) {
  for (const LebRow& r : kLeb) {
    // Start values that no row expects: when a decoder takes nothing, its output must still hold
    // 12345 afterwards.
    uint32_t u = 12345;
    int32_t s = 12345;
    EXPECT_EQ(r.taken, qfbytes::uleb_decode(r.in.data(), r.avail, &u)) << r.name;
    EXPECT_EQ(r.taken, qfbytes::sleb_decode(r.in.data(), r.avail, &s)) << r.name;
    EXPECT_EQ(r.taken ? r.unsigned_value : 12345u, u) << r.name;
    EXPECT_EQ(r.taken ? r.signed_value : 12345, s) << r.name;
  }
}

TEST(Bytes, LebEncodeIsTheShortestFormAndItsSizeAgrees) {
  const struct {
    int64_t value;  // encoded unsigned when not negative, and signed
    // An empty vector skips that form: negative rows have no unsigned form, and UINT32_MAX does
    // not fit the signed one. 64 needs two signed bytes because a lone 0x40 has bit 6 set and
    // would read back as -64.
    Bytes uleb, sleb;
  } rows[] = {
      {0, {0x00}, {0x00}},
      {63, {0x3F}, {0x3F}},
      {64, {0x40}, {0xC0, 0x00}},
      {127, {0x7F}, {0xFF, 0x00}},
      {128, {0x80, 0x01}, {0x80, 0x01}},
      {-1, {}, {0x7F}},
      {-64, {}, {0x40}},
      {-65, {}, {0xBF, 0x7F}},
      {INT32_MIN, {}, {0x80, 0x80, 0x80, 0x80, 0x78}},
      {UINT32_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {}},
  };
  for (const auto& r : rows) {
    // INT32_MIN and UINT32_MAX both fill five bytes, so the buffer must hold at least that many.
    uint8_t b[qfbytes::kLeb32Max];
    if (!r.uleb.empty()) {
      const uint32_t v = static_cast<uint32_t>(r.value);
      EXPECT_EQ(r.uleb, Bytes(b, b + qfbytes::uleb_encode(v, b))) << r.value;
      EXPECT_EQ(r.uleb.size(), qfbytes::uleb_size(v)) << r.value;
    }
    if (!r.sleb.empty()) {
      const int32_t v = static_cast<int32_t>(r.value);
      EXPECT_EQ(r.sleb, Bytes(b, b + qfbytes::sleb_encode(v, b))) << r.value;
      EXPECT_EQ(r.sleb.size(), qfbytes::sleb_size(v)) << r.value;
    }
  }
}

TEST(Bytes, RangeCheckHoldsAtItsLimitsWithoutOverflow) {
  // Rows near UINT64_MAX catch a check that adds first: UINT64_MAX + 2 wraps to 1, which looks
  // like it lies within 4. An empty range may start exactly at the end (4 of 4) but not beyond it
  // (5 of 4).
  const struct {
    uint64_t off, len, size;
    bool inside;
  } rows[] = {
      {0, 0, 0, true},         {0, 4, 4, true},         {1, 4, 4, false},
      {4, 0, 4, true},         {5, 0, 4, false},        {2, UINT64_MAX, 4, false},
      {UINT64_MAX, 2, 4, false}, {UINT64_MAX - 1, 2, UINT64_MAX, false},
      {UINT64_MAX - 2, 2, UINT64_MAX, true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.inside, qfbytes::in_range(r.off, r.len, r.size)) << r.off << "+" << r.len;
}

TEST(Bytes, LittleEndianValuesOfEveryWidth) {
  const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(0x0201u, qfbytes::load_le16(b.data()));
  EXPECT_EQ(0x04030201u, qfbytes::load_le32(b.data()));
  EXPECT_EQ(0x8807060504030201ull, qfbytes::load_le64(b.data()));
  for (unsigned n : {1u, 2u, 4u, 8u}) {
    // Shifting a 64-bit value by 64 is undefined, so width 8 gets its mask separately. For width 2
    // the mask is 0xFFFF and the expected value 0x0201.
    const uint64_t mask = n == 8 ? ~0ull : (1ull << (8 * n)) - 1;
    EXPECT_EQ(0x8807060504030201ull & mask, qfbytes::load_le(b.data(), n)) << n;
    Bytes out(8, 0xEE);
    qfbytes::store_le(out.data(), 0x8807060504030201ull, n);
    Bytes want(b.begin(), b.begin() + n);
    want.resize(8, 0xEE);
    EXPECT_EQ(want, out) << n << " bytes stored, the rest untouched";
  }
  Bytes out(8, 0);
  qfbytes::store_le16(out.data(), 0x0201);
  // Offset 2 is not a multiple of four, so the 32-bit store has to work without natural alignment.
  qfbytes::store_le32(out.data() + 2, 0x06050403);
  qfbytes::store_le16(out.data() + 6, 0x8807);
  EXPECT_EQ(b, out);
}

TEST(Bytes, ReaderFailsOnceAndStaysFailedWithoutMoving) {
  const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x85, 0x01};
  qfbytes::Reader r{b.data(), b.size(), 0};
  EXPECT_EQ(0x0201u, r.u16());
  EXPECT_EQ(0x0403u, r.u16());
  // 0x85 0x01 decodes to 5 + (1 << 7) = 133, which is 0x85 again. The value alone would not show
  // that both bytes were taken; the position of 6 below does.
  EXPECT_EQ(0x85u, r.uleb());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(6u, r.pos);
  EXPECT_EQ(0u, r.u8()) << "past the end";
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(6u, r.pos);
  // Moving back to readable bytes by hand must not clear the failure.
  r.pos = 0;
  EXPECT_EQ(0u, r.u8()) << "sticky: even a read inside yields zero";
  // Even an empty take, which needs no bytes, gives null once the reader has failed.
  EXPECT_EQ(nullptr, r.take(0));

  const struct {
    const char* name;
    Bytes in;
    uint64_t pos;
    bool leb;  // read a ULEB128, else a u32
  } failing[] = {
      {"u32 one byte short", {1, 2, 3}, 0, false},
      {"position past the end", {1, 2, 3, 4}, 9, false},
      {"LEB128 cut by the end", {0x80, 0x80}, 0, true},
      {"LEB128 without an end in five bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 0, true},
      {"LEB128 from past the end", {0x01}, 2, true},
  };
  for (const auto& f : failing) {
    qfbytes::Reader x{f.in.data(), f.in.size(), f.pos};
    EXPECT_EQ(0u, f.leb ? x.uleb() : x.u32()) << f.name;
    EXPECT_FALSE(x.ok()) << f.name;
    // A failed read leaves the position where it began, also when some LEB128 bytes had already
    // been looked at.
    EXPECT_EQ(f.pos, x.pos) << f.name;
  }
  int64_t v = 0;
  // The first five bytes carry only zero bits. The sixth holds seven set bits at shift 35, which
  // sign-extend to -1 << 35. The five-byte limit therefore belongs to the 32-bit reads, not to leb
  // itself.
  const Bytes six = {0x80, 0x80, 0x80, 0x80, 0x80, 0x7F};
  qfbytes::Reader wide{six.data(), six.size(), 0};
  EXPECT_TRUE(wide.leb(true, &v)) << "a 64-bit read takes six bytes";
  EXPECT_EQ(-(1ll << 35), v);
}

TEST(Bytes, WriterWritesNothingPastItsEndAndPadsLebOnRequest) {
  const struct {
    const char* name;
    // Padding adds bytes without changing the value. 200 is 0xC8 0x01; with three extra bytes the
    // 0x01 gains a continuation bit, two 0x80 follow, and 0x00 ends it.
    uint32_t value, extra;
    Bytes out;
  } rows[] = {
      {"shortest", 5, 0, {0x05}},
      {"one byte of padding", 5, 1, {0x85, 0x00}},
      {"three bytes of padding", 200, 3, {0xC8, 0x81, 0x80, 0x80, 0x00}},
  };
  for (const auto& r : rows) {
    Bytes buf(8, 0xEE);
    qfbytes::Writer w{buf.data(), buf.size(), 0};
    EXPECT_EQ(r.out.size(), w.uleb(r.value, r.extra)) << r.name;
    EXPECT_EQ(r.out, Bytes(buf.begin(), buf.begin() + w.pos)) << r.name;
  }
  Bytes buf(5, 0xEE);
  qfbytes::Writer w{buf.data(), buf.size(), 0};
  w.u16(0x0201);
  w.u32(0x06050403);  // does not fit: nothing of it is written
  EXPECT_FALSE(w.ok());
  // Three bytes are still free here, so this byte would fit; it is dropped only because the
  // failure before it is sticky.
  w.put(0x77);
  EXPECT_EQ(Bytes({0x01, 0x02, 0xEE, 0xEE, 0xEE}), buf);
  EXPECT_EQ(2u, w.pos);
}

}  // namespace
