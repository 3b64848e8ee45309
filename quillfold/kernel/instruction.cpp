// Instruction coding and the call and bytecode_ref transforms. Nothing here
// ends the process except allocation failure.
#include <string.h>

#include "quillfold/kernel/internal.h"

namespace {

inline int32_t default_stream(const quillfold_instruction_type* t, unsigned j) {
  return __atomic_load_n(&t->streams[j], __ATOMIC_RELAXED);
}

inline int32_t operand_stream(const quillfold_instruction_type* t,
                              const quillfold_instruction_state* st, unsigned j) {
  return st->overrides_active ? st->overrides[j] : default_stream(t, j);
}

// The operand written or read in position j (descriptor bits 10-12).
inline unsigned source_operand(const quillfold_instruction_type* t, unsigned j) {
  unsigned src = QUILLFOLD_DESC_SOURCE(t->descriptors[j]);
  return src ? src - 1 : j;
}

inline unsigned width_bytes(uint8_t bits) {
  switch (bits) {
    case 8: return 1;
    case 16: return 2;
    case 32: return 4;
    case 64: return 8;
    default: return 0;  // other widths are neither written nor read
  }
}

void run_transforms(quillfold_driver_context* ctx, quillfold_instruction_type* t,
                    quillfold_instruction_state* st) {
  unsigned position = 0;
  for (quillfold_transform* tr = ctx->transforms; tr; tr = tr->next, ++position) {
    uint64_t bit = position < 64 ? (1ull << position) : 0;
    if (tr->run_once && (__atomic_load_n(&t->once_marks, __ATOMIC_RELAXED) & bit)) continue;
    tr->ops->apply(tr, ctx, t, st);
    if (tr->run_once && bit) __atomic_fetch_or(&t->once_marks, bit, __ATOMIC_RELAXED);
  }
}

void init_state(quillfold_instruction_state* st, quillfold_instruction_type* t, uint64_t* operands,
                uint64_t offset, uint64_t position) {
  memset(st, 0, sizeof *st);
  st->sizes = t->sizes;
  st->operands = operands;
  st->position = position;
  st->offset = offset;
  st->type = t->type;
}

// Stream of a slot number given by a type or a transform; NULL (and the run
// failed) for anything the table does not hold.
quillfold_stream* slot_stream(quillfold_driver_context* ctx, int32_t slot) {
  return quillfold_context_stream(ctx, slot < 0 ? UINT32_MAX : static_cast<uint32_t>(slot));
}

void call_apply(quillfold_transform*, quillfold_driver_context* ctx, quillfold_instruction_type* t,
                quillfold_instruction_state* st) {
  if (!(t->flags & QUILLFOLD_TYPE_CALL)) return;
  unsigned k = (t->flags & QUILLFOLD_TYPE_COUNT_OPERAND) ? 1 : 0;
  int8_t n;
  if (ctx->mode == QUILLFOLD_COMPRESS) {
    n = static_cast<int8_t>(st->operands[k] & 0xFF);
  } else {
    uint8_t byte = 0;
    int32_t slot = operand_stream(t, st, k);
    if (slot != QUILLFOLD_SKIP_OPERAND) {
      quillfold_stream* s = slot_stream(ctx, slot);
      if (s) quillfold_stream_consume(s, &byte, 1);
    }
    n = static_cast<int8_t>(byte);
  }
  st->overrides_active = 1;
  for (unsigned j = 0; j < t->operand_count; ++j) {
    if (static_cast<int>(QUILLFOLD_DESC_ARG_POSITION(t->descriptors[j])) > n) {
      st->overrides[j] = QUILLFOLD_SKIP_OPERAND;
      st->operands[j] = 0;
    } else {
      st->overrides[j] = default_stream(t, j);
    }
  }
  if (ctx->mode == QUILLFOLD_DECOMPRESS) {
    st->operands[k] = static_cast<uint64_t>(static_cast<int64_t>(n));
    st->overrides[k] = QUILLFOLD_SKIP_OPERAND;  // already read
  }
}

const quillfold_transform_ops kCallOps = {call_apply, nullptr};

struct BytecodeRef {
  quillfold_transform header;
  uint32_t time[256][2];
  uint32_t value[256][2];
  uint32_t clock;
  quillfold_stream* selector[256];
  quillfold_stream* raw[256];
  quillfold_stream* delta[256][2];
  uint8_t group_of_type[256];
  uint8_t operand_of_type[256];
};

inline void miss_update(BytecodeRef* b, unsigned g, uint32_t v) {
  unsigned victim = b->time[g][0] >= b->time[g][1] ? 1 : 0;
  b->value[g][victim] = v;
  b->time[g][victim] = b->clock;
}

void bytecode_ref_apply(quillfold_transform* tr, quillfold_driver_context* ctx,
                        quillfold_instruction_type* t, quillfold_instruction_state* st) {
  auto* b = reinterpret_cast<BytecodeRef*>(tr);
  unsigned g = b->group_of_type[st->type];
  if (g == 0) return;
  b->clock++;
  unsigned o = b->operand_of_type[st->type];
  quillfold_stream* sel = b->selector[g];
  quillfold_stream* raw = b->raw[g];
  if (!sel || !raw || !b->delta[g][0] || !b->delta[g][1]) {
    quillfold_driver_fail(ctx, QUILLFOLD_E_OUT_OF_BOUNDS);  // pool ran out at creation
    return;
  }
  if (ctx->mode == QUILLFOLD_COMPRESS) {
    uint32_t v = static_cast<uint32_t>(st->operands[o] & 0xFFFF);
    int hit = -1;
    for (unsigned h = 0; h < 2 && hit < 0; ++h) {
      int64_t d = static_cast<int64_t>(v) - static_cast<int64_t>(b->value[g][h]);
      if (d >= -127 && d <= 127) hit = static_cast<int>(h);
    }
    if (hit >= 0) {
      uint8_t s = static_cast<uint8_t>(hit + 1);
      uint8_t d = static_cast<uint8_t>(v - b->value[g][hit]);
      quillfold_stream_add(sel, &s, 1);
      quillfold_stream_add(b->delta[g][hit], &d, 1);
      b->value[g][hit] = v;
      b->time[g][hit] = b->clock;
    } else {
      uint8_t s = 0;
      uint8_t le[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
      quillfold_stream_add(sel, &s, 1);
      quillfold_stream_add(raw, le, 2);
      miss_update(b, g, v);
    }
  } else {
    uint8_t s = 0;
    quillfold_stream_consume(sel, &s, 1);
    uint32_t result = 0;
    if (s == 0) {
      uint8_t le[2] = {0, 0};
      quillfold_stream_consume(raw, le, 2);
      uint32_t v = le[0] | (le[1] << 8);
      miss_update(b, g, v);
      result = v;
    } else if (s <= 2) {
      unsigned h = s - 1u;
      uint8_t d = 0;
      quillfold_stream_consume(b->delta[g][h], &d, 1);
      b->time[g][h] = b->clock;
      b->value[g][h] += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(d)));
      result = b->value[g][h];
    } else {
      quillfold_driver_fail(ctx, QUILLFOLD_E_PARSE);  // no third cache slot
    }
    st->operands[o] = result & 0xFFFF;
  }
  st->overrides_active = 1;
  for (unsigned j = 0; j < t->operand_count; ++j)
    st->overrides[j] = j == o ? QUILLFOLD_SKIP_OPERAND : default_stream(t, j);
}

const quillfold_transform_ops kBytecodeRefOps = {bytecode_ref_apply, nullptr};

void take_group(BytecodeRef* b, quillfold_driver_context* ctx, unsigned g) {
  if (!b->raw[g]) b->raw[g] = take_pool_stream(ctx);
  if (!b->selector[g]) b->selector[g] = take_pool_stream(ctx);
  if (!b->delta[g][0]) b->delta[g][0] = take_pool_stream(ctx);
  if (!b->delta[g][1]) b->delta[g][1] = take_pool_stream(ctx);
}

}  // namespace

extern "C" {

quillfold_transform* create_call_transform(void) {
  auto* t = static_cast<quillfold_transform*>(quillfold_calloc(1, sizeof(quillfold_transform)));
  t->ops = &kCallOps;
  return t;
}

quillfold_transform* create_bytecode_ref_transform(quillfold_driver_context* ctx) {
  auto* b = static_cast<BytecodeRef*>(quillfold_calloc(1, sizeof(BytecodeRef)));
  b->header.ops = &kBytecodeRefOps;
  for (unsigned i = 0; i < 14; ++i) {
    unsigned t = 0x60 + i;
    unsigned g = i < 7 ? 0x67 + i : t;
    take_group(b, ctx, g);
    b->group_of_type[t] = static_cast<uint8_t>(g);
    b->operand_of_type[t] = 1;
  }
  for (unsigned t = 0x52; t <= 0x5F; ++t) {
    take_group(b, ctx, 0x52);
    b->group_of_type[t] = 0x52;
    b->operand_of_type[t] = 2;
  }
  return &b->header;
}

int emit_instruction(quillfold_driver_context* ctx, uint8_t type, uint64_t offset,
                     uint64_t position, uint64_t* operands) {
  quillfold_instruction_type* t = &ctx->driver->types[type];
  if (!t->registered) {
    quillfold_driver_fail(ctx, QUILLFOLD_E_BAD_ARGUMENT);
    return -1;
  }
  quillfold_instruction_state st;
  init_state(&st, t, operands, offset, position);
  run_transforms(ctx, t, &st);
  quillfold_stream* op = slot_stream(ctx, QUILLFOLD_OPCODE_STREAM);
  if (!op || quillfold_stream_add(op, &type, 1) != 0) return -1;
  int rc = 0;
  for (unsigned j = 0; j < t->operand_count; ++j) {
    unsigned s = source_operand(t, j);
    int32_t slot = operand_stream(t, &st, s);
    unsigned n = width_bytes(t->sizes[s]);
    if (slot == QUILLFOLD_SKIP_OPERAND || n == 0) continue;
    quillfold_stream* out = slot_stream(ctx, slot);
    uint8_t le[8];
    for (unsigned i = 0; i < n; ++i) le[i] = static_cast<uint8_t>(operands[s] >> (8 * i));
    if (!out || quillfold_stream_add(out, le, n) != 0) rc = -1;
  }
  return rc;
}

int consume_instruction(quillfold_driver_context* ctx, uint8_t* type, uint64_t offset,
                        uint64_t position, uint64_t* operands) {
  quillfold_stream* op = slot_stream(ctx, QUILLFOLD_OPCODE_STREAM);
  if (!op || quillfold_stream_consume(op, type, 1) != 0) return -1;
  quillfold_instruction_type* t = &ctx->driver->types[*type];
  if (!t->registered) {
    quillfold_driver_fail(ctx, QUILLFOLD_E_PARSE);
    return -1;
  }
  quillfold_instruction_state st;
  init_state(&st, t, operands, offset, position);
  run_transforms(ctx, t, &st);
  int rc = 0;
  for (unsigned j = 0; j < t->operand_count; ++j) {
    unsigned s = source_operand(t, j);
    int32_t slot = operand_stream(t, &st, s);
    unsigned n = width_bytes(t->sizes[s]);
    if (slot == QUILLFOLD_SKIP_OPERAND || n == 0) continue;
    quillfold_stream* in = slot_stream(ctx, slot);
    uint8_t le[8] = {0};
    if (!in || quillfold_stream_consume(in, le, n) != 0) rc = -1;
    uint64_t v = 0;
    for (unsigned i = n; i-- > 0;) v = (v << 8) | le[i];
    if ((t->descriptors[s] & QUILLFOLD_DESC_SIGNED) && n < 8) {
      uint64_t sign = 1ull << (8 * n - 1);
      v = (v ^ sign) - sign;
    }
    operands[s] = v;
  }
  return rc;
}

}  // extern "C"
