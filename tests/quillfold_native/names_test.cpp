// The native driver's stream names, asked through the registry.
#include <gtest/gtest.h>

#include "quillfold/native/internal.h"
#include "quillfold/native/native.h"
#include "tests/quillfold_native/fixtures.h"

namespace {

using namespace qfnative;

// A row with an empty name expects the lookup to return length 0 and leave an empty string.
struct NameRow {
  uint32_t slot;
  const char* name;
};

const NameRow kNames[] = {
    {kUnknown, "sections of other names, and groups stored verbatim"},
    {1, ".ARM.attributes"},
    {9, ".data.rel.ro"},
    {kRel2, ".rel.* r_offset"},
    {kDynstr, ".dynstr"},
    {kDynsym4, ".dynsym st_name"},
    {kEhFrame2, ".eh_frame FDE locations, ranges and instructions"},
    {kText, ".text, branch targets made absolute"},
    {kGapBytes, "bytes outside sections"},
    {48, ""},  // unassigned
    {kSymtabName, ".symtab st_name, against the furthest name end so far"},
    {kSymtabCopy, ".symtab copies of .dynsym entries"},
    {kStrtab, ".strtab"},
    {67, ""},
    {QUILLFOLD_OPCODE_STREAM, ""},  // no instruction types
    {QUILLFOLD_DIRECT_STREAM, "ELF headers, section headers and content kinds"},
    {QUILLFOLD_FIRST_POOL_STREAM, ""},
};

TEST(NativeStreamNames, EveryStreamIsNamedByWhatTheDriverPutsThere) {
  qfn_test::register_native_once();
  // Going through the registry tests the route the tool would use, not just the driver's own
  // function, and requires the driver to be registered first.
  const quillfold_driver* d = quillfold_find_driver("so");
  ASSERT_NE(d, nullptr);
  for (const NameRow& row : kNames) {
    char out[96];
    // The returned length and the buffer are checked separately, since either could be wrong
    // alone.
    EXPECT_EQ(quillfold_stream_name(d, row.slot, out, sizeof out), strlen(row.name)) << row.slot;
    EXPECT_STREQ(out, row.name) << row.slot;
  }
  // Every slot the driver writes has a name.
  for (uint32_t s = 0; s < kLocalSlots; ++s) {
    // Local slots are the driver's own numbering; this maps one to the kernel's stream number.
    const uint32_t slot = stream_of_local(s);
    char out[96];
    // Built from the driver's constants instead of the table above. The comparison below works
    // both ways: a used slot without a name fails, and so does an unused slot that has one.
    const bool used = slot == kDirect || content_kind_is_valid(slot) ||
                      (slot >= kSymtab && slot <= kSymtabCopy) || slot == kGapRuns || slot == kGapBytes;
    EXPECT_EQ(quillfold_stream_name(d, slot, out, sizeof out) > 0, used) << slot;
  }
}

}  // namespace
