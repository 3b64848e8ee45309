// Bounded copies and formats: both sides of every limit, the terminator
// always written, and the cut text left in the buffer.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "common/text.h"

namespace {

struct CopyCase {
  const char* name;
  size_t size;
  std::string src;
  size_t len;  // bytes offered to text_copy_n
  // The count of bytes copied, without the terminator, or -1 when the text was cut.
  int ret;
  const char* buf;
};

TEST(Text, CopyKeepsWhatFitsAndSaysWhenItCut) {
  const CopyCase cases[] = {
      {"Empty", 4, "", 0, 0, ""},
      {"OneShortOfTheSize", 4, "abc", 3, 3, "abc"},
      {"ExactlyTheSize", 4, "abcd", 4, -1, "abc"},
      {"Longer", 4, "abcdefgh", 8, -1, "abc"},
      {"SizeOneHoldsOnlyTheTerminator", 1, "a", 1, -1, ""},
      {"FieldOfALongerText", 8, "key\tPower", 3, 3, "key"},
      {"ZeroByteEndsTheField", 8, std::string("ab\0cd", 5), 5, 2, "ab"},
  };
  for (const CopyCase& c : cases) {
    char buf[16];
    // The fill makes a missing terminator or a stray write show up.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(text_copy_n(buf, c.size, c.src.data(), c.len), c.ret) << c.name;
    EXPECT_STREQ(buf, c.buf) << c.name;
    // The first byte past the stated size; the largest size here is 8, so it still lies within the
    // 16 bytes.
    EXPECT_EQ(buf[c.size], 'x') << c.name << ": wrote past the buffer";
    // text_copy takes no length, so it is compared only where the whole source is offered and
    // holds no zero byte; the "key" and "ab" cases are left out.
    if (c.len == c.src.size() && c.src.find('\0') == std::string::npos) {
      memset(buf, 'x', sizeof buf);
      EXPECT_EQ(text_copy(buf, c.size, c.src.c_str()), c.ret) << c.name;
      EXPECT_STREQ(buf, c.buf) << c.name;
    }
  }
}

// The prefix "init.svc." has 9 characters, so with "7" the text has 10 and needs size 11 for its
// terminator. Size 10 cuts it back to the prefix and returns -1.
TEST(Text, FormatKeepsWhatFitsAndSaysWhenItCut) {
  struct Case {
    const char* name;
    size_t size;
    const char* value;
    int ret;
    const char* buf;
  } cases[] = {
      {"Fits", 16, "7", 10, "init.svc.7"},
      {"OneShortOfTheSize", 11, "7", 10, "init.svc.7"},
      {"ExactlyTheSize", 10, "7", -1, "init.svc."},
      {"MuchLonger", 12, "surfaceflinger", -1, "init.svc.su"},
  };
  for (const Case& c : cases) {
    char buf[32];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(text_format(buf, c.size, "init.svc.%s", c.value), c.ret) << c.name;
    EXPECT_STREQ(buf, c.buf) << c.name;
    EXPECT_EQ(buf[c.size], 'x') << c.name << ": wrote past the buffer";
  }
}

// With size 0 there is no room even for a terminator, so the calls return -1 and leave the buffer
// alone. The one check at the end covers all three calls.
TEST(Text, SizeZeroWritesNothing) {
  char buf[2] = {'x', 'x'};
  EXPECT_EQ(text_copy(buf, 0, "a"), -1);
  EXPECT_EQ(text_copy_n(buf, 0, "a", 1), -1);
  EXPECT_EQ(text_format(buf, 0, "%s", "a"), -1);
  EXPECT_EQ(buf[0], 'x');
}

}  // namespace
