// Stream names through the registry: a driver's own namer first, then the
// kernel's names for the instruction coding of the types it registered.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "quillfold/kernel/quillfold.h"
#include "tests/quillfold/test_drivers.h"

namespace {

struct NameRow {
  uint32_t slot;
  const char* name;  // "" for a slot the driver does not use
};

// The "ins" driver: type 1 has operands of 8, 16, 32 and 64 bits; type 3's
// operand 0 shares type 1 operand 1's stream; type 2's 8-bit operand 1 has a
// stream of its own.
const NameRow kInsNames[] = {
    {8, ""},  // type 1 operand 0 is 8 bits: it goes to the opcode stream
    {9, "type 0x01 operand 1, type 0x03 operand 0"},
    {11, "type 0x01 operand 3"},
    {17, "type 0x02 operand 1"},
    // Types 0x52..0x5F: operand 2 of each has its own slot; operand 1 (8
    // bits) goes to the opcode stream.
    {8 * 0x52 + 2, "type 0x52 operand 2"},
    {8 * 0x6E + 1, "type 0x6E operand 1"},
    {QUILLFOLD_OPCODE_STREAM, "instruction types and operands of 8 bits"},
    {QUILLFOLD_RAW_STREAM, ""},
    {QUILLFOLD_DIRECT_STREAM, ""},
    {QUILLFOLD_FIRST_POOL_STREAM, "pool stream 0"},
    {QUILLFOLD_STREAM_COUNT - 1, "pool stream 127"},
    {QUILLFOLD_STREAM_COUNT, ""},
};

TEST(StreamNames, KernelNamesTheInstructionCodingOfRegisteredTypes) {
  const quillfold_driver* ins = test_instruction_driver();
  for (const NameRow& row : kInsNames) {
    char out[128] = "stale";
    const size_t n = quillfold_stream_name(ins, row.slot, out, sizeof out);
    EXPECT_STREQ(out, row.name) << row.slot;
    EXPECT_EQ(n, strlen(row.name)) << row.slot;
  }
}

size_t own_names(uint32_t slot, char* out, size_t size) {
  if (slot == 9) return static_cast<size_t>(snprintf(out, size, "symbol names of the test format"));
  if (slot == QUILLFOLD_DIRECT_STREAM) return static_cast<size_t>(snprintf(out, size, "headers"));
  return 0;
}

TEST(StreamNames, ADriversOwnNamerComesFirstAndTheKernelFillsTheRest) {
  // A record of its own, so that the registered drivers keep their names.
  quillfold_driver record = *test_instruction_driver();
  quillfold_set_stream_namer(&record, own_names);
  const NameRow rows[] = {
      {9, "symbol names of the test format"},
      {QUILLFOLD_DIRECT_STREAM, "headers"},
      {11, "type 0x01 operand 3"},
      {QUILLFOLD_FIRST_POOL_STREAM + 1, "pool stream 1"},
  };
  for (const NameRow& row : rows) {
    char out[128];
    EXPECT_EQ(quillfold_stream_name(&record, row.slot, out, sizeof out), strlen(row.name));
    EXPECT_STREQ(out, row.name) << row.slot;
  }
  // Five more types whose operand shares slot 9: three sharers are named.
  const uint8_t wide[] = {16};
  const quillfold_operand_descriptor share[] = {(1ull << 13) | (2ull << 21)};
  for (uint8_t t = 0x90; t < 0x95; ++t)
    ASSERT_EQ(register_instruction_type(&record, t, 1, wide, 0, 0, share), 0u);
  quillfold_set_stream_namer(&record, nullptr);
  char listed[128];
  quillfold_stream_name(&record, 9, listed, sizeof listed);
  EXPECT_STREQ(listed, "type 0x01 operand 1, type 0x03 operand 0, type 0x90 operand 0 and 4 more");
  quillfold_set_stream_namer(&record, own_names);
  // Names are cut to the buffer and always terminated.
  char small[8];
  EXPECT_EQ(quillfold_stream_name(&record, 9, small, sizeof small), 7u);
  EXPECT_STREQ(small, "symbol ");
  // Without a namer and without types a driver has no names.
  quillfold_set_stream_namer(&record, nullptr);
  register_test_drivers();
  const quillfold_driver* tst = quillfold_find_driver("tst");
  ASSERT_NE(tst, nullptr);
  char out[32] = "stale";
  EXPECT_EQ(quillfold_stream_name(tst, QUILLFOLD_RAW_STREAM, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(quillfold_stream_name(nullptr, 9, out, sizeof out), 0u);
}

}  // namespace
