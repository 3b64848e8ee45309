// The camera items' picture helpers in-process: turning, mirroring and
// copying small frames of 4-byte pixels, each pixel its own number.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "quarrybench/items/camera.h"

namespace {

struct RotateCase {
  const char* name;
  int angle;
  int width, height;                // after the turn
  std::vector<uint32_t> expected;   // of the 2 x 3 source 1 2 / 3 4 / 5 6
};
class PicRotate : public ::testing::TestWithParam<RotateCase> {};

TEST_P(PicRotate, TurnsATwoByThreeFrame) {
  const RotateCase& c = GetParam();
  std::vector<uint32_t> src = {1, 2, 3, 4, 5, 6};
  std::vector<uint32_t> dst(6, 0);
  int w = 2, h = 3;
  ASSERT_EQ(pic_rotate(dst.data(), src.data(), &w, &h, c.angle), 0);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  EXPECT_EQ(dst, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Angles, PicRotate,
    ::testing::Values(
        // The first row of the 3 x 2 result is the source's last column,
        // read top to bottom.
        RotateCase{"Ninety", 90, 3, 2, {2, 4, 6, 1, 3, 5}},
        RotateCase{"TwoSeventy", 270, 3, 2, {5, 3, 1, 6, 4, 2}},
        RotateCase{"OneEighty", 180, 2, 3, {6, 5, 4, 3, 2, 1}},
        RotateCase{"OtherAngleCopies", 45, 2, 3, {1, 2, 3, 4, 5, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PicRotate, MissingBufferWritesNothing) {
  std::vector<uint32_t> dst(6, 7);
  int w = 2, h = 3;
  EXPECT_EQ(pic_rotate(dst.data(), nullptr, &w, &h, 90), -1);
  EXPECT_EQ(dst, std::vector<uint32_t>(6, 7));
  EXPECT_EQ(w, 2);
}

TEST(PicMirror, ReversesEveryRowOddAndEvenWidths) {
  std::vector<uint32_t> odd = {2, 4, 6, 1, 3, 5};
  pic_mirror(odd.data(), 3, 2);
  EXPECT_EQ(odd, (std::vector<uint32_t>{6, 4, 2, 5, 3, 1}));
  std::vector<uint32_t> even = {1, 2, 3, 4};
  pic_mirror(even.data(), 2, 2);
  EXPECT_EQ(even, (std::vector<uint32_t>{2, 1, 4, 3}));
}

// Two of three pixels of two rows into rows five pixels apart: the rest of
// each destination row and the row after them keep their bytes.
TEST(PicCopy, StaysInsideBothRowLengths) {
  std::vector<uint32_t> src = {1, 2, 3, 4, 5, 6};
  std::vector<uint32_t> dst(15, 0xeeeeeeee);
  ASSERT_EQ(pic_copy(dst.data(), 5 * 4, 3, src.data(), 2, 2), 0);
  const uint32_t e = 0xeeeeeeee;
  EXPECT_EQ(dst, (std::vector<uint32_t>{1, 2, e, e, e, 4, 5, e, e, e, e, e, e, e, e}));
  EXPECT_EQ(pic_copy(dst.data(), 20, 3, nullptr, 2, 2), -1);
  EXPECT_EQ(pic_copy(dst.data(), 20, 3, src.data(), 0, 2), -1);
}

}  // namespace
