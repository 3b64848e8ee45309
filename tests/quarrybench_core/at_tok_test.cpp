// AT reply tokenizer: each case is a reply and the calls made on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarrybench/core/at_tok.h"

namespace {

// One step: "start", "line", "tok" (expects a field, or null with "-"),
// "int" / "hex" / "uint" (expects a return and a value).
struct Step {
  // The runner compares this as a whole word; a word other than start, line, tok, int or hex runs
  // as the unsigned read.
  const char* op;
  // Not compared for "tok" steps, because nextTok hands back a pointer and not a status.
  int ret;
  const char* text;  // field for "tok"
  int value;         // for the integer steps
};

struct TokCase {
  const char* name;
  const char* reply;
  std::vector<Step> steps;
  // Tells a reply that was read to its end from one with fields left: "+A: 1,2" after a single
  // "int" still has "2" on the cursor, so it expects false.
  bool ends_empty;  // cursor is null after the last step
};

class Tokenizer : public ::testing::TestWithParam<TokCase> {};

TEST_P(Tokenizer, Steps) {
  const TokCase& c = GetParam();
  std::string buf = c.reply;
  // The calls take a char** cursor, so the reply needs writable memory with its own terminator.
  // The buffer has to outlive the loop because cur points into it.
  std::vector<char> text(buf.begin(), buf.end());
  text.push_back('\0');
  char* cur = text.data();
  int i = 0;
  // All steps move the same cursor, so each one starts where the step before it stopped and their
  // order is part of the case.
  for (const Step& s : c.steps) {
    std::string op = s.op;
    SCOPED_TRACE("step " + std::to_string(i++) + " " + op);
    if (op == "start") {
      EXPECT_EQ(eng_tok_start(&cur), s.ret);
    } else if (op == "line") {
      EXPECT_EQ(eng_tok_nextline(&cur), s.ret);
    } else if (op == "tok") {
      char* t = nextTok(&cur);
      if (s.text) {
        // Ends the case here, since later steps would only report errors that follow from the lost
        // field.
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, s.text);
      } else {
        EXPECT_EQ(t, nullptr);
      }
    } else {
      // The preset shows whether the call wrote anything: with no field left the result is -1 and
      // v stays -12345, while the field "abc" also gives -1 but sets v to 0.
      int v = -12345;
      // The last argument picks the unsigned reading: "4294967295" then fills all 32 bits and
      // shows up as -1 in the int, where the plain signed read would stop at 2147483647.
      int r = op == "int"   ? eng_tok_nextint(&cur, &v)
              : op == "hex" ? eng_tok_nextint_base(&cur, &v, 16, 0)
                            : eng_tok_nextint_base(&cur, &v, 10, 1);
      EXPECT_EQ(r, s.ret);
      EXPECT_EQ(v, s.value);
    }
  }
  EXPECT_EQ(cur == nullptr, c.ends_empty);
}

// Must stay equal to the preset of v in the runner, or the cases that expect an untouched output
// fail.
const int kUntouched = -12345;

// The end of a reply differs by its last field: after the closed quote of "end" one more read
// gives an empty field, but after an unclosed quote the next read gives null.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tokenizer,
    ::testing::Values(
        TokCase{"PrefixBlankZero", "+EUICC: 0", {{"start", 0, nullptr, 0}, {"int", 0, nullptr, 0}},
                true},
        TokCase{"ThreeValuesThenNone",
                "SPCAPABILITY: 51,0,3",
                {{"start", 0, nullptr, 0},
                 {"int", 0, nullptr, 51},
                 {"int", 0, nullptr, 0},
                 {"int", 0, nullptr, 3},
                 {"int", -1, nullptr, kUntouched}},
                true},
        TokCase{"QuotedFieldWithComma",
                "+CGMR: \"W1,2\" , 7,\"end\"",
                {{"start", 0, nullptr, 0},
                 {"tok", 0, "W1,2", 0},
                 {"int", 0, nullptr, 7},
                 {"tok", 0, "end", 0},
                 {"tok", 0, "", 0}},
                true},
        TokCase{"UnclosedQuoteRunsToEnd",
                "+X: \"abc,def",
                {{"start", 0, nullptr, 0}, {"tok", 0, "abc,def", 0}, {"tok", 0, nullptr, 0}},
                true},
        TokCase{"LeadingBlanksBeforeNumber",
                "+CSQ:   \t 23,  99",
                {{"start", 0, nullptr, 0}, {"int", 0, nullptr, 23}, {"int", 0, nullptr, 99}},
                true},
        TokCase{"NegativeAndNotANumber",
                "+Y: -4,abc,",
                {{"start", 0, nullptr, 0},
                 {"int", 0, nullptr, -4},
                 {"int", -1, nullptr, 0},
                 {"int", -1, nullptr, 0}},
                true},
        TokCase{"HexAndUnsigned",
                "+Z: 1f,4294967295",
                {{"start", 0, nullptr, 0}, {"hex", 0, nullptr, 31}, {"uint", 0, nullptr, -1}},
                true},
        // Past the int range a number reads as the nearest limit, not as
        // its low 32 bits (which would make a registration mode of 2).
        TokCase{"SignedPastTheIntRangeStopsAtItsLimit",
                "+CREG: 4294967298,-4294967295,2147483647",
                {{"start", 0, nullptr, 0},
                 {"int", 0, nullptr, 2147483647},
                 {"int", 0, nullptr, -2147483647 - 1},
                 {"int", 0, nullptr, 2147483647}},
                true},
        TokCase{"NoColonEmptiesCursor",
                "OK",
                {{"start", -1, nullptr, 0}, {"start", -1, nullptr, 0}, {"int", -1, nullptr, kUntouched}},
                true},
        TokCase{"NextLine",
                "+A: 1\r\n+B: 2",
                {{"line", 0, nullptr, 0}, {"start", 0, nullptr, 0}, {"int", 0, nullptr, 2},
                 {"line", -1, nullptr, 0}},
                true},
        TokCase{"FieldLeftOnCursor",
                "+A: 1,2",
                {{"start", 0, nullptr, 0}, {"int", 0, nullptr, 1}},
                false}),
    [](const ::testing::TestParamInfo<TokCase>& i) { return std::string(i.param.name); });

}  // namespace
