// Driver registry, stream pool, split slots, instruction coding and the
// call and bytecode_ref transforms.
#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

#include "quillfold/kernel/quillfold.h"
#include "tests/quillfold/test_drivers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A context over a fresh table for coding by hand.
struct CodingRun {
  // Sized to reach the end of the pool: it starts at slot 2051 and has 128 streams, so the last
  // one is slot 2178 of 2179.
  quillfold_stream_table* table = quillfold_stream_table_create(QUILLFOLD_STREAM_COUNT);
  quillfold_driver_context ctx{};
  // The value-initialised context has no file and no plans, so coding takes the kernel's general
  // path. The pool cursor must be set before a bytecode_ref transform is created, because creating
  // one moves it on.
  explicit CodingRun(quillfold_driver* driver, uint32_t mode = QUILLFOLD_COMPRESS) {
    ctx.driver = driver;
    ctx.mode = mode;
    ctx.streams = table;
    ctx.next_pool_stream = QUILLFOLD_FIRST_POOL_STREAM;
    ctx.version = 6;
  }
  ~CodingRun() {
    // Frees the transforms the test chained on the context, reading next before its node goes. The
    // driver is left alone, so a test may free its driver while the run is still in scope.
    for (quillfold_transform* t = ctx.transforms; t;) {
      quillfold_transform* n = t->next;
      quillfold_free(t);
      t = n;
    }
    quillfold_stream_table_release(table);
  }
  Bytes bytes(uint32_t slot) {
    quillfold_stream* s = table->slots[slot];
    Bytes out(s->count);
    // Peeks, so a stream can be checked here and still be handed over in full later. An empty
    // stream skips the call, since neither it nor the vector need have any storage.
    if (!out.empty()) _quillfold_stream_peek_slow(s, out.data(), s->count, 0);
    return out;
  }
  // Moves every stream's bytes into `to` (a decompressing run).
  void hand_over(CodingRun* to) {
    // The source run keeps its contents, because bytes() does not consume. The target's streams
    // should be empty, or the values land behind older ones.
    for (uint32_t i = 0; i < QUILLFOLD_STREAM_COUNT; ++i) {
      Bytes b = bytes(i);
      quillfold_stream_add(to->table->slots[i], b.data(), b.size());
    }
  }
};

// Makes an unregistered driver whose handlers are all null, so it serves only for coding by hand
// through a CodingRun. The handler table is static to outlive the driver; the caller releases the
// record with quillfold_free.
quillfold_driver* bare_driver(const char* ext) {
  static quillfold_driver_handlers none = {nullptr, nullptr, nullptr};
  auto* d = static_cast<quillfold_driver*>(quillfold_malloc(sizeof(quillfold_driver)));
  initialize_driver(d, "bare", ext, 0, 2, &none);
  return d;
}

TEST(Registry, ExtensionMatchesOnEightCharacters) {
  register_test_drivers();
  struct Case {
    const char* ext;
    const char* driver;  // null: none
  } cases[] = {{"tst", "tst_driver"},       {"ts", nullptr},     {"tstx", nullptr},
               {"tstlong8", "long_driver"}, {"tstlong", nullptr}, {"ins", "ins_driver"}};
  // Neither a prefix ("ts") nor a longer name ("tstx") may find "tst", and "tstlong8" fills all
  // eight characters while its seven-character prefix finds nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const quillfold_driver* d = quillfold_find_driver(c.ext);
    if (!c.driver) {
      EXPECT_EQ(nullptr, d);
    } else {
      ASSERT_NE(nullptr, d);
      EXPECT_STREQ(c.driver, d->name);
    }
  }
  // Registering a record again changes nothing (and makes no loop).
  register_driver(const_cast<quillfold_driver*>(quillfold_find_driver("tst")));
  // Looks for another driver than the one registered twice, as finding "tst" itself would say
  // little about the rest of the registry.
  EXPECT_STREQ("ins_driver", quillfold_find_driver("ins")->name);
  quillfold_driver* d = bare_driver("abcdefghij");
  EXPECT_EQ(0, memcmp(d->extension, "abcdefgh", 8)) << "full field, no terminator";
  quillfold_free(d);
}

TEST(Registry, PoolHandsOut128Streams) {
  quillfold_driver* d = bare_driver("pool");
  CodingRun run(d);
  for (uint32_t i = 0; i < 128; ++i)
    EXPECT_EQ(run.table->slots[2051 + i], take_pool_stream(&run.ctx)) << i;
  // Call 129 has no slot left: it returns null and also records the error in the context, which
  // the next check reads.
  EXPECT_EQ(nullptr, take_pool_stream(&run.ctx));
  EXPECT_EQ(QUILLFOLD_E_OUT_OF_BOUNDS, quillfold_driver_failure(&run.ctx));
  quillfold_driver_fail(&run.ctx, QUILLFOLD_E_PARSE);
  EXPECT_EQ(QUILLFOLD_E_OUT_OF_BOUNDS, quillfold_driver_failure(&run.ctx)) << "first code wins";
  quillfold_free(d);
}

TEST(Split, Slots) {
  struct Case {
    const char* name;
    uint8_t type;
    uint8_t width;
    // An operand's own slot is 8 * type + operand. A sharing descriptor holds the other type from
    // bit 13 and its operand plus one from bit 21, so type 40 with field 1 gives 8 * 40 + 0 = 320.
    // Field 0 becomes 255 after the subtraction, and the sum must stay below 2048: type 224 gives
    // 1792 + 255 = 2047, type 225 gives 2055 and is refused.
    quillfold_operand_descriptor desc;
    unsigned operand;  // registered as operand `operand` of `type`
    quillfold_result code;
    int32_t slot;
  } cases[] = {
      {"narrow goes to the opcode stream", 9, 8, 0, 0, 0, 2048},
      {"narrow with own stream", 9, 8, QUILLFOLD_DESC_OWN_STREAM, 1, 0, 8 * 9 + 1},
      {"wide", 200, 32, 0, 3, 0, 8 * 200 + 3},
      {"last slot below 2048", 255, 64, 0, 7, 0, 2047},
      {"share type 40 operand 0", 9, 16, (40ull << 13) | (1ull << 21), 0, 0, 320},
      {"share type 255 operand 6", 9, 16, (255ull << 13) | (7ull << 21), 0, 0, 2046},
      {"share operand field 0 wraps to 255", 9, 16, (40ull << 13), 0, 0, 8 * 40 + 255},
      {"wrapped share of type 224: 2047", 9, 16, (224ull << 13), 0, 0, 2047},
      {"wrapped share of type 225: 2055", 9, 16, (225ull << 13), 0, QUILLFOLD_E_BAD_ARGUMENT, 0},
      {"wrapped share past 2048", 9, 16, (255ull << 13), 0, QUILLFOLD_E_BAD_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quillfold_driver* d = bare_driver("split");
    uint8_t sizes[8] = {8, 8, 8, 8, 8, 8, 8, 8};
    quillfold_operand_descriptor descs[8] = {0};
    // Operands before the tested one stay at 8 bits with an empty descriptor, and the count passed
    // below makes the tested operand the last.
    sizes[c.operand] = c.width;
    descs[c.operand] = c.desc;
    EXPECT_EQ(c.code, register_instruction_type(d, c.type, static_cast<uint8_t>(c.operand + 1),
                                                sizes, 0, 0, descs));
    EXPECT_EQ(c.code == 0, d->types[c.type].registered == 1);
    if (c.code == 0) {
      CodingRun run(d);
      run.ctx.transforms = create_split_transform();
      uint64_t ops[8] = {0};
      // One instruction has to pass through the split transform before the slot and the once mark
      // are read; rows whose registration is refused never get here.
      ASSERT_EQ(0, emit_instruction(&run.ctx, c.type, 0, 0, ops));
      EXPECT_EQ(c.slot, d->types[c.type].streams[c.operand]);
      EXPECT_EQ(1u, d->types[c.type].once_marks);
    }
    quillfold_free(d);
  }
  quillfold_driver* d = bare_driver("split");
  // Nine entries in both arrays, so the count alone is at fault: a type takes at most eight
  // operands.
  uint8_t sizes[9] = {8, 8, 8, 8, 8, 8, 8, 8, 8};
  quillfold_operand_descriptor descs[9] = {0};
  EXPECT_EQ(QUILLFOLD_E_BAD_ARGUMENT, register_instruction_type(d, 1, 9, sizes, 0, 0, descs));
  quillfold_free(d);
}

TEST(Instructions, OperandWidthsAndSigns) {
  quillfold_driver* d = bare_driver("insn");
  const uint8_t sizes[] = {16, 16, 12};
  const quillfold_operand_descriptor descs[] = {QUILLFOLD_DESC_SIGNED, 0, 0};
  ASSERT_EQ(0u, register_instruction_type(d, 5, 3, sizes, 0, 0, descs));
  // With no operands there is nothing to describe, so null arrays are accepted.
  ASSERT_EQ(0u, register_instruction_type(d, 6, 0, nullptr, 0, 0, nullptr));
  CodingRun w(d);
  w.ctx.transforms = create_split_transform();
  // The first two values are wider than their operands: 0x1F234 keeps its low 16 bits, 0xF234, and
  // is stored low byte first as 34 F2. Type 5 puts its operands in slots 40, 41 and 42.
  uint64_t ops[8] = {0x1F234, 0x18765, 0xFFF};
  ASSERT_EQ(0, emit_instruction(&w.ctx, 5, 0, 0, ops));
  uint64_t none[8] = {0};
  ASSERT_EQ(0, emit_instruction(&w.ctx, 6, 0, 0, none));
  EXPECT_EQ((Bytes{5, 6}), w.bytes(2048)) << "an operand-less type writes only its byte";
  EXPECT_EQ((Bytes{0x34, 0xF2}), w.bytes(40));
  EXPECT_EQ((Bytes{0x65, 0x87}), w.bytes(41));
  EXPECT_EQ(Bytes{}, w.bytes(42)) << "width 12 is neither written nor read";
  EXPECT_EQ(-1, emit_instruction(&w.ctx, 7, 0, 0, none)) << "unregistered";

  CodingRun r(d, QUILLFOLD_DECOMPRESS);
  r.ctx.transforms = create_split_transform();
  w.hand_over(&r);
  uint8_t type = 0;
  // The 99 shows whether the 12-bit operand is touched on reading; it must survive the call.
  uint64_t out[8] = {0, 0, 99};
  ASSERT_EQ(0, consume_instruction(&r.ctx, &type, 0, 0, out));
  EXPECT_EQ(5, type);
  // 0xF234 is 62004, and 62004 - 65536 = -3532. Operand 1 has its top bit set too but lacks the
  // signed descriptor, so it stays positive.
  EXPECT_EQ(static_cast<uint64_t>(-3532), out[0]) << "0xF234 sign-extended";
  EXPECT_EQ(0x8765u, out[1]) << "zero-extended";
  EXPECT_EQ(99u, out[2]);
  ASSERT_EQ(0, consume_instruction(&r.ctx, &type, 0, 0, out));
  EXPECT_EQ(6, type);
  EXPECT_EQ(-1, consume_instruction(&r.ctx, &type, 0, 0, out)) << "no type byte left";
  quillfold_free(d);
}

TEST(Instructions, CallOmitsAbsentArguments) {
  quillfold_driver* d = test_instruction_driver();  // type 0x6E: count + 5 args
  CodingRun w(d);
  w.ctx.transforms = create_split_transform();
  w.ctx.transforms->next = create_call_transform();
  // The count of 2 makes the last three arguments absent: their values are given here but must not
  // reach a stream. The count is 8 bits wide and follows the type byte in slot 2048.
  uint64_t ops[8] = {2, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555};
  ASSERT_EQ(0, emit_instruction(&w.ctx, 0x6E, 0, 0, ops));
  EXPECT_EQ((Bytes{0x6E, 2}), w.bytes(2048));
  EXPECT_EQ((Bytes{0x11, 0x11}), w.bytes(8 * 0x6E + 1));
  EXPECT_EQ((Bytes{0x22, 0x22}), w.bytes(8 * 0x6E + 2));
  EXPECT_EQ(Bytes{}, w.bytes(8 * 0x6E + 3));
  CodingRun r(d, QUILLFOLD_DECOMPRESS);
  r.ctx.transforms = create_split_transform();
  r.ctx.transforms->next = create_call_transform();
  w.hand_over(&r);
  uint8_t type;
  // Filled with 9 so that the zeros expected for absent arguments must have been written by the
  // call, not left over.
  uint64_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(0, consume_instruction(&r.ctx, &type, 0, 0, out));
  EXPECT_EQ((std::vector<uint64_t>{2, 0x1111, 0x2222, 0, 0, 0}),
            std::vector<uint64_t>(out, out + 6));
}

TEST(Instructions, BytecodeRefGolden) {
  quillfold_driver* d = test_instruction_driver();  // 0x60: u8, u16 field
  CodingRun w(d);
  w.ctx.transforms = create_split_transform();
  w.ctx.transforms->next = create_bytecode_ref_transform(&w.ctx);
  EXPECT_EQ(2083u, w.ctx.next_pool_stream) << "8 groups of 4 streams";
  // Two earlier values are remembered, and the selector says which one a delta starts from. 10 is
  // 0 + 10 and 12 is 10 + 2, both selector 1. 300 is too far away for a byte and goes raw with
  // selector 0. 11 is then 12 - 1 (0xFF, selector 1), and 290 is 300 - 10 (0xF6, selector 2).
  const uint16_t fields[] = {10, 12, 300, 11, 290};
  for (uint16_t f : fields) {
    uint64_t ops[8] = {1, f};
    ASSERT_EQ(0, emit_instruction(&w.ctx, 0x60, 0, 0, ops));
  }
  // Type 0x60 is in group 0x67: raw 2051, selector 2052, deltas 2053, 2054.
  EXPECT_EQ((Bytes{0x2C, 0x01}), w.bytes(2051));
  EXPECT_EQ((Bytes{1, 1, 0, 1, 2}), w.bytes(2052));
  EXPECT_EQ((Bytes{0x0A, 0x02, 0xFF}), w.bytes(2053));
  EXPECT_EQ((Bytes{0xF6}), w.bytes(2054));
  EXPECT_EQ(Bytes{}, w.bytes(8 * 0x60 + 1)) << "the field travels in the transform's streams";
  {
    // Instance field ops share group 0x52 in slots 2079..2082.
    uint64_t ops[8] = {1, 2, 500};
    // The field is operand 2 for this type. Its group has a history of its own, so 500 is written
    // raw as F4 01 whatever the 0x60 instructions left behind.
    ASSERT_EQ(0, emit_instruction(&w.ctx, 0x5A, 0, 0, ops));
    EXPECT_EQ((Bytes{0xF4, 0x01}), w.bytes(2079));
    EXPECT_EQ((Bytes{0}), w.bytes(2080));
  }
  CodingRun r(d, QUILLFOLD_DECOMPRESS);
  // Created on the reader's own context, so it takes the same pool slots as the writer's did. The
  // reads below must also follow the order of the writes, because each one moves the remembered
  // values on.
  r.ctx.transforms = create_split_transform();
  r.ctx.transforms->next = create_bytecode_ref_transform(&r.ctx);
  w.hand_over(&r);
  for (uint16_t f : fields) {
    uint8_t type;
    uint64_t out[8] = {0};
    ASSERT_EQ(0, consume_instruction(&r.ctx, &type, 0, 0, out));
    EXPECT_EQ(0x60, type);
    EXPECT_EQ(f, out[1]);
    EXPECT_EQ(1u, out[0]);
  }
  uint8_t type;
  uint64_t out[8] = {0};
  ASSERT_EQ(0, consume_instruction(&r.ctx, &type, 0, 0, out));
  EXPECT_EQ(500u, out[2]);
  EXPECT_EQ(0u, quillfold_driver_failure(&r.ctx));
}

TEST(Instructions, BytecodeRefSelectorAboveTwoFailsTheRun) {
  quillfold_driver* d = test_instruction_driver();
  CodingRun r(d, QUILLFOLD_DECOMPRESS);
  r.ctx.transforms = create_bytecode_ref_transform(&r.ctx);
  // The streams are filled by hand, as the encoder produces selectors 0 to 2: a type byte with its
  // 8-bit operand, then selector 3 in the group's second stream.
  quillfold_stream_add(r.table->slots[2048], "\x60\x01", 2);
  quillfold_stream_add(r.table->slots[2052], "\x03", 1);
  uint8_t type;
  uint64_t out[8] = {0};
  // The return value is not looked at; the error is expected in the context's failure code.
  consume_instruction(&r.ctx, &type, 0, 0, out);
  EXPECT_EQ(QUILLFOLD_E_PARSE, quillfold_driver_failure(&r.ctx));
  EXPECT_EQ(0u, out[1]);
}

// Archives coded on several threads at once share the instruction types'
// once marks and streams arrays (run under TSan by make check-tsan).
TEST(Instructions, ConcurrentArchives) {
  register_test_drivers();
  // Set before the threads start, as it is a process-wide switch. With it on, an append also
  // decodes what it wrote, so both directions run at once.
  quillfold_set_verify_on_append(1);
  std::vector<std::thread> threads;
  // Ints, not bools: each thread writes its own element, while vector<bool> would pack the four
  // flags into shared memory.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &ok] {
      auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
      quillfold_file* f = make_file("p.ins", ins_program(10 + t, 2000));
      ok[t] = quillfold_archive_append_file(a, f, nullptr) == 0;
      quillfold_file_destroy(f);
      quillfold_archive_destroy(a);
    });
  }
  // The joins must come before ok is read or goes out of scope, since the threads write to it by
  // reference.
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::vector<int>(4, 1), ok);
}

}  // namespace
