// Instruction coding and the call and bytecode_ref transforms. Nothing here
// ends the process except allocation failure.
#include <string.h>

#include "quillfold/kernel/bytes.h"
#include "quillfold/kernel/internal.h"

// The kernel's transforms, known to run_transforms by their operations.
extern const quillfold_transform_ops kCallOps;
extern const quillfold_transform_ops kBytecodeRefOps;
bool bytecode_ref_handles(const quillfold_transform* tr, uint8_t type);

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
    // The kernel's own transforms leave most instructions alone: their
    // tests are made here rather than behind a call.
    if (tr->ops == &kCallOps && !(t->flags & QUILLFOLD_TYPE_CALL)) continue;
    if (tr->ops == &kBytecodeRefOps && !bytecode_ref_handles(tr, t->type)) continue;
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
inline quillfold_stream* slot_stream(quillfold_driver_context* ctx, int32_t slot) {
  const uint32_t s = static_cast<uint32_t>(slot);  // negative: far out of range
  const quillfold_stream_table* table = ctx->streams;
  if (QUILLFOLD_LIKELY(s < QUILLFOLD_STREAM_COUNT && s < table->slot_count && table->slots[s]))
    return table->slots[s];
  return quillfold_context_stream(ctx, slot < 0 ? UINT32_MAX : s);  // fails the run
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

}  // namespace

const quillfold_transform_ops kCallOps = {call_apply, nullptr};

namespace {

// The groups' state is the public quillfold_ref_group, so that a driver
// may read ref operands inline (quillfold_ref_group_read); every group's
// `clock` points at the transform's one clock.
struct BytecodeRef {
  quillfold_transform header;
  uint32_t clock;
  quillfold_ref_group group[256];
  uint8_t group_of_type[256];
  uint8_t operand_of_type[256];
};

// A group has its four streams unless the pool ran out at its creation.
inline bool has_streams(const quillfold_ref_group& r) {
  return r.selector && r.raw && r.delta[0] && r.delta[1];
}

inline void miss_update(quillfold_ref_group* r, uint32_t v) {
  unsigned victim = r->time[0] >= r->time[1] ? 1 : 0;
  r->value[victim] = v;
  r->time[victim] = *r->clock;
}

// Decompressing: the field index of the next instruction of group `g`
// (the clock moves on first). Each read is one word load within the head
// page (a dry stream gives 0 and sets its DRY bit, as a consume does).
uint64_t ref_read(BytecodeRef* b, quillfold_driver_context* ctx, unsigned g) {
  uint64_t index = 0;
  if (quillfold_ref_group_read(&b->group[g], &index) != 0)
    quillfold_driver_fail(ctx, QUILLFOLD_E_PARSE);  // no third cache slot
  return index;
}

// Compressing: the field index `v` of the next instruction of group `g`
// (the clock already counts it) as a cache hit (selector 1 or 2 and a
// byte of difference) or a miss (selector 0 and the index).
inline void ref_write(BytecodeRef* b, unsigned g, uint32_t v) {
  quillfold_ref_group* r = &b->group[g];
  int hit = -1;
  for (unsigned h = 0; h < 2 && hit < 0; ++h) {
    int64_t d = static_cast<int64_t>(v) - static_cast<int64_t>(r->value[h]);
    if (d >= -127 && d <= 127) hit = static_cast<int>(h);
  }
  if (hit >= 0) {
    uint8_t s = static_cast<uint8_t>(hit + 1);
    uint8_t d = static_cast<uint8_t>(v - r->value[hit]);
    quillfold_stream_append(r->selector, &s, 1);
    quillfold_stream_append(r->delta[hit], &d, 1);
    r->value[hit] = v;
    r->time[hit] = b->clock;
  } else {
    uint8_t s = 0;
    uint8_t le[2];
    qfbytes::store_le16(le, static_cast<uint16_t>(v));
    quillfold_stream_append(r->selector, &s, 1);
    quillfold_stream_append(r->raw, le, 2);
    miss_update(r, v);
  }
}

// The transform's part of writing one instruction of `type` (handled by
// it), as its apply does when compressing. Planned only when the group has
// its streams.
inline void ref_emit(BytecodeRef* b, uint8_t type, const uint64_t* operands) {
  const unsigned g = b->group_of_type[type];
  b->clock++;
  ref_write(b, g, static_cast<uint32_t>(operands[b->operand_of_type[type]] & 0xFFFF));
}

// The transform's part of reading one instruction of `type` (handled by
// it), as its apply does when decompressing.
// Planned only when the group has its streams.
inline void ref_consume(BytecodeRef* b, quillfold_driver_context* ctx, uint8_t type,
                        uint64_t* operands) {
  operands[b->operand_of_type[type]] = ref_read(b, ctx, b->group_of_type[type]);
}

void bytecode_ref_apply(quillfold_transform* tr, quillfold_driver_context* ctx,
                        quillfold_instruction_type* t, quillfold_instruction_state* st) {
  auto* b = reinterpret_cast<BytecodeRef*>(tr);
  unsigned g = b->group_of_type[st->type];
  if (g == 0) return;
  unsigned o = b->operand_of_type[st->type];
  const quillfold_ref_group& r = b->group[g];
  if (!has_streams(r)) {
    b->clock++;
    quillfold_driver_fail(ctx, QUILLFOLD_E_OUT_OF_BOUNDS);  // pool ran out at creation
    return;
  }
  if (ctx->mode == QUILLFOLD_COMPRESS) {
    b->clock++;
    ref_write(b, g, static_cast<uint32_t>(st->operands[o] & 0xFFFF));
  } else {
    st->operands[o] = ref_read(b, ctx, g);  // moves the clock on
  }
  st->overrides_active = 1;
  for (unsigned j = 0; j < t->operand_count; ++j)
    st->overrides[j] = j == o ? QUILLFOLD_SKIP_OPERAND : default_stream(t, j);
}

}  // namespace

const quillfold_transform_ops kBytecodeRefOps = {bytecode_ref_apply, nullptr};

bool bytecode_ref_handles(const quillfold_transform* tr, uint8_t type) {
  return reinterpret_cast<const BytecodeRef*>(tr)->group_of_type[type] != 0;
}

namespace {

void take_group(BytecodeRef* b, quillfold_driver_context* ctx, unsigned g) {
  quillfold_ref_group& r = b->group[g];
  if (!r.raw) r.raw = take_pool_stream(ctx);
  if (!r.selector) r.selector = take_pool_stream(ctx);
  if (!r.delta[0]) r.delta[0] = take_pool_stream(ctx);
  if (!r.delta[1]) r.delta[1] = take_pool_stream(ctx);
  r.clock = &b->clock;
}

// ------------------------------------------------------------ run plans

// The plans are the public quillfold_type_plan; `kind` is their state
// (QUILLFOLD_PLAN_NONE, zero, until planned).
constexpr uint8_t kPlain = QUILLFOLD_PLAN_PLAIN;
constexpr uint8_t kCall = QUILLFOLD_PLAN_CALL;
constexpr uint8_t kGeneral = QUILLFOLD_PLAN_GENERAL;
// Read by the bytecode_ref transform's part, then `ops` (the other
// operands) as a plain plan; emits take the general path.
constexpr uint8_t kRef = QUILLFOLD_PLAN_REF;
using OperandPlan = quillfold_operand_plan;
using TypePlan = quillfold_type_plan;

struct CodingPlan {
  const quillfold_stream_table* table;  // the stream pointers are this table's
  const quillfold_transform* transforms;
  bool known;          // every transform of the list is the kernel's
  unsigned split_bit;  // once mark of the split transform (0: none in the list)
  quillfold_stream* opcode;
  BytecodeRef* ref;  // the list's bytecode_ref transform (kRef types)
  TypePlan types[256];
};

TypePlan* make_plan(quillfold_driver_context* ctx, quillfold_instruction_type* t);

// The plan of this run for `t`, or NULL when the general path must run.
inline TypePlan* plan_of(quillfold_driver_context* ctx, quillfold_instruction_type* t) {
  auto* p = static_cast<CodingPlan*>(ctx->coding);
  if (!p) return nullptr;
  if (QUILLFOLD_LIKELY(p->table == ctx->streams && p->transforms == ctx->transforms)) {
    TypePlan* tp = &p->types[t->type];
    if (QUILLFOLD_LIKELY(tp->kind == kPlain || tp->kind == kCall)) return tp;
    if (tp->kind == kGeneral || tp->kind == kRef) return nullptr;
  }
  return make_plan(ctx, t);
}

// Resets the plans for a new table or transform list, and plans `t`.
TypePlan* make_plan(quillfold_driver_context* ctx, quillfold_instruction_type* t) {
  auto* p = static_cast<CodingPlan*>(ctx->coding);
  if (p->table != ctx->streams || p->transforms != ctx->transforms) {
    // First use, or the run swapped its table (a compatibility view).
    memset(p, 0, sizeof *p);
    p->table = ctx->streams;
    p->transforms = ctx->transforms;
    p->known = true;
    unsigned position = 0;
    for (const quillfold_transform* tr = ctx->transforms; tr; tr = tr->next, ++position) {
      if (tr->ops == &kSplitOps && tr->run_once && position < 64 && !p->split_bit)
        p->split_bit = position + 1;
      else if (tr->ops != &kCallOps && tr->ops != &kBytecodeRefOps)
        p->known = false;
    }
    const uint32_t op = QUILLFOLD_OPCODE_STREAM;
    p->opcode = op < p->table->slot_count ? p->table->slots[op] : nullptr;
  }
  TypePlan* tp = &p->types[t->type];
  if (tp->kind == kPlain || tp->kind == kCall) return tp;
  if (tp->kind == kGeneral || tp->kind == kRef) return nullptr;
  // Unplanned: plan once the split transform has run for this type.
  if (!p->known || !p->split_bit || !p->opcode || !t->registered) return nullptr;
  const uint64_t bit = 1ull << (p->split_bit - 1);
  if (!(__atomic_load_n(&t->once_marks, __ATOMIC_RELAXED) & bit)) return nullptr;
  const bool call = (t->flags & QUILLFOLD_TYPE_CALL) != 0;
  bool call_listed = false;
  for (const quillfold_transform* tr = ctx->transforms; tr; tr = tr->next)
    call_listed |= tr->ops == &kCallOps;
  // A type of the bytecode_ref transform: its field index travels in the
  // transform's streams. Planned for reads when the list has one such
  // transform and the type is no call as well.
  BytecodeRef* ref = nullptr;
  unsigned refs = 0;
  for (quillfold_transform* tr = ctx->transforms; tr; tr = tr->next)
    if (tr->ops == &kBytecodeRefOps && bytecode_ref_handles(tr, t->type))
      ++refs, ref = reinterpret_cast<BytecodeRef*>(tr);
  const unsigned group = ref ? ref->group_of_type[t->type] : 0;
  if (refs > 1 || (refs && call && call_listed) || (ref && p->ref && ref != p->ref) ||
      (ref && !has_streams(ref->group[group]))) {
    // (A pool that ran out at creation is reported by the general path.)
    tp->kind = kGeneral;
    return nullptr;
  }
  const unsigned ref_operand = ref ? ref->operand_of_type[t->type] : QUILLFOLD_MAX_OPERANDS;
  tp->active = 0;
  for (unsigned j = 0; j < t->operand_count; ++j) {
    const unsigned s = source_operand(t, j);
    if (s == ref_operand) continue;  // the transform's
    const unsigned bytes = width_bytes(t->sizes[s]);
    const int32_t slot = default_stream(t, s);
    if (slot == QUILLFOLD_SKIP_OPERAND || bytes == 0) continue;  // never written
    const uint32_t u = static_cast<uint32_t>(slot);
    if (u >= QUILLFOLD_STREAM_COUNT || u >= p->table->slot_count || !p->table->slots[u]) {
      tp->kind = kGeneral;  // the general path reports the missing stream
      return nullptr;
    }
    OperandPlan& o = tp->ops[tp->active++];
    o.stream = p->table->slots[u];
    o.source = static_cast<uint8_t>(s);
    o.bytes = static_cast<uint8_t>(bytes);
    o.shift = (t->descriptors[s] & QUILLFOLD_DESC_SIGNED) && bytes < 8
                  ? static_cast<uint8_t>(64 - 8 * bytes)
                  : 0;
    o.argument = static_cast<uint8_t>(QUILLFOLD_DESC_ARG_POSITION(t->descriptors[s]));
  }
  tp->count_operand = (t->flags & QUILLFOLD_TYPE_COUNT_OPERAND) ? 1 : 0;
  tp->operand_count = t->operand_count;
  for (unsigned j = 0; j < t->operand_count; ++j)
    tp->argument_of[j] = static_cast<uint8_t>(QUILLFOLD_DESC_ARG_POSITION(t->descriptors[j]));
  if (ref) {
    p->ref = ref;
    tp->kind = kRef;
    tp->ref_operand = static_cast<uint8_t>(ref_operand);
    return nullptr;
  }
  tp->kind = call && call_listed ? kCall : kPlain;
  if (tp->kind == kCall) {
    // The count is read ahead from its own written position; any other
    // shape of count operand takes the general path.
    bool found = false;
    for (unsigned i = 0; i < tp->active; ++i) found |= tp->ops[i].source == tp->count_operand;
    if (!found || tp->count_operand >= t->operand_count) {
      tp->kind = kGeneral;
      return nullptr;
    }
  }
  return tp;
}

using qfbytes::load_le;
using qfbytes::store_le;

// The low `n` bytes of `v` (n of 1, 2, 4, 8) appended: quillfold_stream_append
// with the copy of a known width.
inline int append_value(quillfold_stream* s, uint64_t v, unsigned n) {
  if (QUILLFOLD_LIKELY(s->head != nullptr && (s->faults & QUILLFOLD_STREAM_SHORT_TAIL) == 0 &&
                       n <= QUILLFOLD_PAGE_SIZE - s->write_offset && n <= UINT32_MAX - s->count)) {
    store_le(s->tail->data + s->write_offset, v, n);
    s->write_offset += n;
    s->count += n;
    return 0;
  }
  uint8_t le[8];
  qfbytes::store_le64(le, v);
  return quillfold_stream_add(s, le, n);
}

int emit_planned(quillfold_driver_context* ctx, const quillfold_instruction_type* t,
                 const TypePlan* tp, uint8_t type, uint64_t* operands) {
  auto* p = static_cast<CodingPlan*>(ctx->coding);
  const unsigned count = t->operand_count;
  int n = 127;
  if (tp->kind == kCall) {
    // The call transform: absent arguments are zeroed and not written.
    n = static_cast<int8_t>(operands[tp->count_operand] & 0xFF);
    for (unsigned j = 0; j < count; ++j)
      if (static_cast<int>(QUILLFOLD_DESC_ARG_POSITION(t->descriptors[j])) > n) operands[j] = 0;
  }
  if (append_value(p->opcode, type, 1) != 0) return -1;
  int rc = 0;
  for (unsigned i = 0; i < tp->active; ++i) {
    const OperandPlan& o = tp->ops[i];
    if (o.argument > n) continue;
    if (append_value(o.stream, operands[o.source], o.bytes) != 0) rc = -1;
  }
  return rc;
}

// consume_instruction once the type byte is read.
inline int consume_operands(quillfold_driver_context* ctx, uint8_t type, uint64_t offset,
                            uint64_t position, uint64_t* operands) {
  quillfold_instruction_type* t = &ctx->driver->types[type];
  if (!t->registered) {
    quillfold_driver_fail(ctx, QUILLFOLD_E_PARSE);
    return -1;
  }
  if (const TypePlan* tp = plan_of(ctx, t)) return quillfold_plan_read(tp, operands);
  auto* p = static_cast<CodingPlan*>(ctx->coding);
  if (p && p->table == ctx->streams && p->transforms == ctx->transforms &&
      p->types[type].kind == kRef) {
    ref_consume(p->ref, ctx, type, operands);
    return quillfold_plan_read(&p->types[type], operands);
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
    uint64_t v = qfbytes::load_le64(le);
    if ((t->descriptors[s] & QUILLFOLD_DESC_SIGNED) && n < 8) {
      uint64_t sign = 1ull << (8 * n - 1);
      v = (v ^ sign) - sign;
    }
    operands[s] = v;
  }
  return rc;
}

}  // namespace

void* coding_plan_create(void) { return quillfold_calloc(1, sizeof(CodingPlan)); }

void coding_plan_release(void* plan) { quillfold_free(plan); }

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
  if (const TypePlan* tp = plan_of(ctx, t)) return emit_planned(ctx, t, tp, type, operands);
  auto* p = static_cast<CodingPlan*>(ctx->coding);
  if (p && ctx->mode == QUILLFOLD_COMPRESS && p->table == ctx->streams &&
      p->transforms == ctx->transforms && p->types[type].kind == kRef) {
    // The transform's part, then the other operands by the plain plan.
    ref_emit(p->ref, type, operands);
    return emit_planned(ctx, t, &p->types[type], type, operands);
  }
  quillfold_instruction_state st;
  init_state(&st, t, operands, offset, position);
  run_transforms(ctx, t, &st);
  quillfold_stream* op = slot_stream(ctx, QUILLFOLD_OPCODE_STREAM);
  if (!op || quillfold_stream_append(op, &type, 1) != 0) return -1;
  int rc = 0;
  for (unsigned j = 0; j < t->operand_count; ++j) {
    unsigned s = source_operand(t, j);
    int32_t slot = operand_stream(t, &st, s);
    unsigned n = width_bytes(t->sizes[s]);
    if (slot == QUILLFOLD_SKIP_OPERAND || n == 0) continue;
    quillfold_stream* out = slot_stream(ctx, slot);
    uint8_t le[8];
    qfbytes::store_le64(le, operands[s]);
    if (!out || quillfold_stream_append(out, le, n) != 0) rc = -1;
  }
  return rc;
}

int consume_instruction(quillfold_driver_context* ctx, uint8_t* type, uint64_t offset,
                        uint64_t position, uint64_t* operands) {
  auto* p = static_cast<CodingPlan*>(ctx->coding);
  quillfold_stream* op = p && p->table == ctx->streams && p->opcode
                             ? p->opcode
                             : slot_stream(ctx, QUILLFOLD_OPCODE_STREAM);
  if (!op || quillfold_stream_consume(op, type, 1) != 0) return -1;
  return consume_operands(ctx, *type, offset, position, operands);
}

void quillfold_plan_ref_read(quillfold_driver_context* ctx, uint8_t type, uint64_t* operands) {
  auto* p = static_cast<CodingPlan*>(ctx->coding);
  if (!p || p->table != ctx->streams || p->transforms != ctx->transforms ||
      p->types[type].kind != kRef) {
    quillfold_driver_fail(ctx, QUILLFOLD_E_BAD_ARGUMENT);
    return;
  }
  ref_consume(p->ref, ctx, type, operands);
}

quillfold_ref_group* quillfold_plan_ref_group(quillfold_driver_context* ctx, uint8_t type) {
  auto* p = static_cast<CodingPlan*>(ctx->coding);
  if (!p || p->table != ctx->streams || p->transforms != ctx->transforms ||
      p->types[type].kind != kRef)
    return nullptr;
  return &p->ref->group[p->ref->group_of_type[type]];
}

void quillfold_plan_ref_write(quillfold_driver_context* ctx, uint8_t type,
                              const uint64_t* operands) {
  auto* p = static_cast<CodingPlan*>(ctx->coding);
  if (!p || p->table != ctx->streams || p->transforms != ctx->transforms ||
      p->types[type].kind != kRef) {
    quillfold_driver_fail(ctx, QUILLFOLD_E_BAD_ARGUMENT);
    return;
  }
  ref_emit(p->ref, type, operands);
}

int consume_instruction_operands(quillfold_driver_context* ctx, uint8_t type, uint64_t offset,
                                 uint64_t position, uint64_t* operands) {
  return consume_operands(ctx, type, offset, position, operands);
}

const quillfold_type_plan* quillfold_instruction_plan(quillfold_driver_context* ctx,
                                                      uint8_t type) {
  // Without plans (a context made by hand), or for a type that is not
  // registered, everything goes the general way (which reports the latter).
  static const quillfold_type_plan kAlwaysGeneral = {kGeneral, 0, 0, 0, 0, {}, {}};
  quillfold_instruction_type* t = &ctx->driver->types[type];
  auto* p = static_cast<CodingPlan*>(ctx->coding);
  if (!p || !t->registered) return &kAlwaysGeneral;
  if (const TypePlan* tp = plan_of(ctx, t)) return tp;
  if (p->table == ctx->streams && p->transforms == ctx->transforms) {
    if (p->types[type].kind == kGeneral) return &p->types[type];
    if (p->types[type].kind == kRef) return &p->types[type];
  }
  return nullptr;
}

}  // extern "C"
