// The kernel's per-run instruction plans against its general path: programs
// of the "ins" driver (plain, signed, own-stream, shared and reordered
// operands, bytecode_ref types, calls with absent arguments) appended to an
// archive, where every run has plans, write exactly the streams that the
// same handler writes through a hand-made context without plans; values
// written either way read back either way; and the operand values that
// consume_instruction hands back (sign extension, absent call arguments)
// are the same with and without plans.
#include <gtest/gtest.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "quillfold/kernel/quillfold.h"
#include "tests/quillfold/test_drivers.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes stream_bytes(quillfold_stream* s) {
  Bytes out(s ? s->count : 0);
  if (!out.empty()) _quillfold_stream_peek_slow(s, out.data(), s->count, 0);
  return out;
}

// One run of the "ins" driver's handler over `table` through a context
// without plans (coding NULL): the kernel's general path.
quillfold_result hand_run(uint32_t mode, quillfold_stream_table* table, quillfold_file* file) {
  quillfold_driver* d = test_instruction_driver();
  quillfold_driver_context ctx{};
  ctx.driver = d;
  ctx.file = file;
  ctx.mode = mode;
  ctx.streams = table;
  ctx.next_pool_stream = QUILLFOLD_FIRST_POOL_STREAM;
  ctx.version = QUILLFOLD_VERSION;
  ctx.transforms = d->handlers->create_transforms(&ctx);
  (mode == QUILLFOLD_COMPRESS ? d->handlers->compress : d->handlers->decompress)(&ctx);
  for (quillfold_transform* t = ctx.transforms; t;) {
    quillfold_transform* n = t->next;
    quillfold_free(t);
    t = n;
  }
  return ctx.failure;
}

// "opr": the "ins" driver's types and compressor, with a decompressor that
// records what consume_instruction returns (type and all eight operands)
// and rebuilds nothing.
std::vector<uint64_t>* g_record = nullptr;
// Read the way a driver with a loop of its own does: the type byte from
// the opcode stream, then the type's public plan (or, without one,
// consume_instruction_operands).
bool g_through_plans = false;

int read_through_plans(quillfold_driver_context* c, uint8_t* type, uint64_t* ops) {
  quillfold_stream* opcodes = quillfold_context_stream(c, QUILLFOLD_OPCODE_STREAM);
  uint64_t v = 0;
  if (!opcodes || quillfold_stream_read_le(opcodes, 1, &v) != 0) return -1;
  *type = static_cast<uint8_t>(v);
  const quillfold_type_plan* plan = quillfold_instruction_plan(c, *type);
  if (plan && plan->kind == QUILLFOLD_PLAN_REF) {
    // Every other ref operand read inline from the transform's group, the
    // rest by the kernel: both move the same cache and clock on.
    static unsigned turn = 0;
    quillfold_ref_group* g = quillfold_plan_ref_group(c, *type);
    if (g && turn++ % 2) {
      if (quillfold_ref_group_read(g, &ops[plan->ref_operand]) != 0)
        quillfold_driver_fail(c, QUILLFOLD_E_PARSE);
    } else {
      quillfold_plan_ref_read(c, *type, ops);
    }
  }
  if (plan && plan->kind != QUILLFOLD_PLAN_GENERAL) return quillfold_plan_read(plan, ops);
  return consume_instruction_operands(c, *type, 0, 0, ops);
}

void opr_decompress(quillfold_driver_context* c) {
  const quillfold_driver* ins = test_instruction_driver();
  size_t left = c->file->size;
  while (left > 0) {
    uint8_t type = 0;
    uint64_t ops[8] = {0};
    if ((g_through_plans ? read_through_plans(c, &type, ops)
                         : consume_instruction(c, &type, 0, 0, ops)) != 0)
      return;
    if (g_record) {
      g_record->push_back(type);
      g_record->insert(g_record->end(), ops, ops + 8);
    }
    // The item's size in the "ins" language.
    const quillfold_instruction_type& t = ins->types[type];
    size_t n = 1;
    unsigned count = t.operand_count;
    if (type == 0) count = 0;
    if (t.flags & QUILLFOLD_TYPE_CALL) count = ops[0] > 5 ? 0 : 1 + static_cast<unsigned>(ops[0]);
    for (unsigned j = 0; j < count; ++j) n += t.sizes[j] / 8;
    if (n > left) return;
    left -= n;
  }
}

quillfold_driver* opr_driver() {
  static quillfold_driver* d = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    const quillfold_driver* ins = test_instruction_driver();
    static quillfold_driver_handlers h = {ins->handlers->compress, opr_decompress,
                                          ins->handlers->create_transforms};
    d = static_cast<quillfold_driver*>(quillfold_malloc(sizeof(quillfold_driver)));
    initialize_driver(d, "opr_driver", "opr", 0, 2, &h);
    memcpy(d->types, ins->types, sizeof d->types);
    register_driver(d);
  });
  return d;
}

TEST(InstructionPlans, ConsumedOperandsAreTheGeneralPathsOperands) {
  quillfold_driver* d = opr_driver();
  // The recorder rebuilds no bytes: verify on append would refuse it.
  quillfold_set_verify_on_append(0);
  for (uint32_t seed : {31u, 32u, 33u}) {
    SCOPED_TRACE(seed);
    const Bytes program = ins_program(seed, 3000);
    auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
    quillfold_file* f = make_file("p.opr", program);
    ASSERT_EQ(0u, quillfold_archive_append_file(a, f, nullptr));
    quillfold_file_destroy(f);
    // A copy of the values for the hand-made (general) run.
    quillfold_stream_table* hand = quillfold_stream_table_create(QUILLFOLD_STREAM_COUNT);
    for (uint32_t i = 0; i < QUILLFOLD_STREAM_COUNT; ++i) {
      Bytes b = stream_bytes(a->streams->slots[i]);
      quillfold_stream_add(hand->slots[i], b.data(), static_cast<int64_t>(b.size()));
    }
    std::vector<uint64_t> planned, general, inline_reads;
    // Twice through the archive: by consume_instruction, then by a loop of
    // the driver's own over the public plans.
    quillfold_file* again = make_file("p.opr", program);
    ASSERT_EQ(0u, quillfold_archive_append_file(a, again, nullptr));
    quillfold_file_destroy(again);
    for (std::vector<uint64_t>* record : {&planned, &inline_reads}) {
      g_record = record;
      g_through_plans = record == &inline_reads;
      quillfold_result r = quillfold_archive_pop_file(a);
      ASSERT_FALSE(quillfold_is_error(r)) << r;
      quillfold_file_destroy(reinterpret_cast<quillfold_file*>(r));
    }
    g_through_plans = false;
    g_record = &general;
    quillfold_driver_context ctx{};
    quillfold_file* out = make_file("p.opr", Bytes(program.size(), 0));
    ctx.driver = d;
    ctx.file = out;
    ctx.mode = QUILLFOLD_DECOMPRESS;
    ctx.streams = hand;
    ctx.next_pool_stream = QUILLFOLD_FIRST_POOL_STREAM;
    ctx.version = QUILLFOLD_VERSION;
    ctx.transforms = d->handlers->create_transforms(&ctx);
    opr_decompress(&ctx);
    for (quillfold_transform* t = ctx.transforms; t;) {
      quillfold_transform* n = t->next;
      quillfold_free(t);
      t = n;
    }
    g_record = nullptr;
    EXPECT_EQ(0u, ctx.failure);
    ASSERT_GT(planned.size(), 9u * 1000);
    EXPECT_TRUE(planned == general);
    EXPECT_TRUE(inline_reads == general);
    // The signed operand of type 0x02 came back sign-extended somewhere.
    bool negative = false;
    for (size_t i = 0; i + 9 <= planned.size(); i += 9)
      negative |= planned[i] == 0x02 && int64_t(planned[i + 1]) < 0;
    EXPECT_TRUE(negative);
    quillfold_file_destroy(out);
    quillfold_stream_table_release(hand);
    quillfold_archive_destroy(a);
  }
  quillfold_set_verify_on_append(1);
}

TEST(InstructionPlans, SameStreamsAsTheGeneralPathBothWays) {
  struct Row {
    const char* what;
    uint32_t seed;
    size_t instructions;
  };
  const Row rows[] = {
      {"a few instructions", 7, 12},
      {"every type many times", 8, 4000},
      {"pages filled across", 9, 60000},
  };
  register_test_drivers();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes program = ins_program(row.seed, row.instructions);
    // Planned: through the archive, twice (the second member meets the
    // plans of a fresh run and the streams of the first).
    auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
    for (int k = 0; k < 2; ++k) {
      quillfold_file* f = make_file("p.ins", program);
      ASSERT_EQ(0u, quillfold_archive_append_file(a, f, nullptr));
      quillfold_file_destroy(f);
    }
    // General: the same handler by hand, twice.
    quillfold_stream_table* hand = quillfold_stream_table_create(QUILLFOLD_STREAM_COUNT);
    for (int k = 0; k < 2; ++k) {
      quillfold_file* f = make_file("p.ins", program);
      ASSERT_EQ(0u, hand_run(QUILLFOLD_COMPRESS, hand, f));
      quillfold_file_destroy(f);
    }
    size_t written = 0;
    for (uint32_t i = 0; i < QUILLFOLD_STREAM_COUNT; ++i) {
      Bytes planned = stream_bytes(a->streams->slots[i]), general = stream_bytes(hand->slots[i]);
      ASSERT_EQ(planned, general) << "slot " << i;
      written += planned.size();
    }
    EXPECT_GT(written, program.size());
    // The planned archive's values read back by hand (general path), and
    // the hand-made values read back through an archive run (plans).
    for (int k = 0; k < 2; ++k) {
      quillfold_file* f = make_file("p.ins", Bytes(program.size(), 0));
      ASSERT_EQ(0u, hand_run(QUILLFOLD_DECOMPRESS, a->streams, f));
      EXPECT_EQ(program, Bytes(f->bytes, f->bytes + f->size));
      quillfold_file_destroy(f);
    }
    quillfold_stream_table* planned_table = a->streams;
    a->streams = hand;  // the archive now pops the hand-made values
    for (int k = 0; k < 2; ++k) {
      quillfold_result r = quillfold_archive_pop_file(a);
      ASSERT_FALSE(quillfold_is_error(r)) << r;
      auto* f = reinterpret_cast<quillfold_file*>(r);
      EXPECT_EQ(program, Bytes(f->bytes, f->bytes + f->size));
      quillfold_file_destroy(f);
    }
    a->streams = planned_table;
    quillfold_stream_table_release(hand);
    quillfold_archive_destroy(a);
  }
}

}  // namespace
