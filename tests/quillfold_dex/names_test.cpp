// The DEX driver's stream names by slot.
#include <gtest/gtest.h>

#include "quillfold/dex/names.h"
#include "quillfold/kernel/quillfold.h"

namespace {

struct NameRow {
  uint32_t slot;
  const char* name;  // "" for slots the driver leaves to the kernel
};

const NameRow kNames[] = {
    {2083 + 0, "string_id string_data_off"},
    {2083 + 19, "string_data"},
    {2083 + 28, "code_item ins_size, outs_size, register excess"},
    {2083 + 29, ""},
    {2083 + 30, ""},
    {2083 + 44, "debug_info state machine"},
    {2083 + 62, "encoded_value data"},
    {2083 + 72, "switch payload targets"},
    {2083 + 80, "map_item offset"},
    {2083 + 81, "extension sections coded (a byte per member)"},
    {2083 + 85, "call_site_id.call_site_off"},
    {2083 + 86, ""},
    {2082, ""},  // the transforms' pool streams
    {QUILLFOLD_DIRECT_STREAM, "DEX headers and uncovered bytes"},
    {320, "branch targets of every opcode"},
    {QUILLFOLD_OPCODE_STREAM, ""},
    {8 * 0x6E + 1, ""},
};

TEST(DexStreamNames, SlotsAreNamedByTheItemFieldsTheyHold) {
  for (const NameRow& row : kNames) {
    char out[80] = "stale";
    EXPECT_EQ(qfdex::stream_name(row.slot, out, sizeof out), strlen(row.name)) << row.slot;
    EXPECT_STREQ(out, row.name) << row.slot;
  }
  // Every DEX stream but the two unused ones has a name.
  for (uint32_t k = 0; k < qfdex::kDexStreamCount; ++k) {
    char out[80];
    EXPECT_EQ(qfdex::stream_name(qfdex::kFirstDexSlot + k, out, sizeof out) > 0, k != 29 && k != 30)
        << k;
  }
}

}  // namespace
