// Reading version-0 archives: the choice of the swapped stream view is made
// once per archive, and the rebuilt bytecode is repaired afterwards.
#include <gtest/gtest.h>

#include "quillfold/dex/compat.h"
#include "tests/quillfold_dex/dex_builder.h"

namespace {

using dextest::Bytes;

// The code units of the first code item of `dex`.
std::vector<uint16_t> code_of(const Bytes& dex, uint32_t* at) {
  // The builder lays code items out after the debug infos; find the only one
  // through the map (type 0x2001).
  auto u32 = [&](size_t o) {
    return dex[o] | dex[o + 1] << 8 | dex[o + 2] << 16 | uint32_t(dex[o + 3]) << 24;
  };
  uint32_t map = u32(0x34), n = u32(map), off = 0;
  for (uint32_t i = 0; i < n; ++i)
    if ((dex[map + 4 + 12 * i] | dex[map + 5 + 12 * i] << 8) == 0x2001) off = u32(map + 12 + 12 * i);
  *at = off;
  std::vector<uint16_t> units(u32(off + 12));
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<uint16_t>(dex[off + 16 + 2 * i] | dex[off + 17 + 2 * i] << 8);
  return units;
}

TEST(DexVersion0, RepairRotatesFilledNewArrayAndFiveArgumentInvokes) {
  dextest::DexBuilder b;
  dextest::Class c;
  c.type = "LOld;";
  dextest::Method m;
  m.name = "run", m.ret = "V", m.flags = 0x9;
  m.registers = 6, m.outs = 5;
  m.code = [](const dextest::Ids& ids) -> std::vector<uint16_t> {
    uint16_t five = static_cast<uint16_t>(ids.method("LOld;->five(IIIII)V"));
    return {
        0x5524, static_cast<uint16_t>(ids.type("[I")), 0x4321,  // filled-new-array A=5 G=5 {1,2,3,4}
        0x5571, five, 0x4321,                                   // invoke-static A=5 G=5
        0x4071, five, 0x4321,                                   // invoke-static A=4: unchanged
        0x000E,
    };
  };
  c.direct.push_back(m);
  dextest::Method five;
  five.name = "five", five.ret = "V", five.params = {"I", "I", "I", "I", "I"};
  five.flags = 0x9, five.registers = 5;
  five.code = [](const dextest::Ids&) -> std::vector<uint16_t> { return {0x000E}; };
  c.direct.push_back(five);
  b.add_class(c);
  Bytes dex = b.build();
  uint32_t at = 0;
  std::vector<uint16_t> before = code_of(dex, &at);
  quillfold_file file{nullptr, nullptr, dex.data(), static_cast<uint32_t>(dex.size())};
  qfdex::version0_repair(&file);
  std::vector<uint16_t> after = code_of(dex, &at);
  // filled-new-array: A<-C, C<-D, D<-E, E<-F, F<-G, G<-A.
  EXPECT_EQ(after[0], 0x1524);  // A=1, G=5
  EXPECT_EQ(after[2], 0x5432);  // F=5 E=4 D=3 C=2
  // five-argument invoke: C<-D, D<-E, E<-F, F<-G, G<-C.
  EXPECT_EQ(after[3], 0x5171);  // A=5, G=1
  EXPECT_EQ(after[5], 0x5432);
  // four arguments and everything else stay.
  EXPECT_EQ(after[6], before[6]);
  EXPECT_EQ(after[8], before[8]);
  EXPECT_EQ(after[9], before[9]);
}

TEST(DexVersion0, ViewChoiceIsTakenOncePerArchive) {
  quillfold_stream_table* with = quillfold_stream_table_create(QUILLFOLD_STREAM_COUNT);
  quillfold_stream_table* without = quillfold_stream_table_create(QUILLFOLD_STREAM_COUNT);
  uint8_t byte = 7;
  quillfold_stream_add(with->slots[882], &byte, 1);
  quillfold_driver_context ctx{};
  ctx.version = 0;
  ctx.streams = with;
  EXPECT_TRUE(qfdex::version0_view_needed(&ctx));
  // Later members see the stream consumed; the archive keeps its choice.
  quillfold_stream_consume(with->slots[882], &byte, 1);
  EXPECT_TRUE(qfdex::version0_view_needed(&ctx));
  ctx.streams = without;
  EXPECT_FALSE(qfdex::version0_view_needed(&ctx));
  quillfold_stream_table_release(with);
  quillfold_stream_table_release(without);
}

}  // namespace
