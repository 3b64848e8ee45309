// Decompress: the instruction loop of the rebuild, with the steps that read
// each instruction type by its plan and write its code units.
#include <string.h>

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quillfold/dex/formats.h"
#include "quillfold/dex/steps.h"
#include "quillfold/dex/walker.h"

namespace qfdex {

namespace {

// The opcode stream's head page read in place: the type bytes and the
// 8-bit operands lie there one after another. Up to `end` (avail() bytes)
// they may be taken from `p` without passing the stream's count or
// reaching its page's last byte (that read, which releases the page, is
// the stream's own); from `from` to `p` are the bytes taken since the
// stream was last brought up to date. Taking a byte moves `p` alone.
struct OpcodeCursor {
  quillfold_stream* s;
  const uint8_t* p;
  const uint8_t* from;
  const uint8_t* end;

  void load() {
    if (s->count && s->head) {
      p = from = quillfold_stream_head_bytes(s);
      const uint32_t in_page = QUILLFOLD_PAGE_SIZE - 1 - s->read_offset;
      end = p + (s->count < in_page ? s->count : in_page);
    } else {
      p = from = end = nullptr;
    }
  }
  uint32_t avail() const { return static_cast<uint32_t>(end - p); }
  // While `p` is below this, more than `n` bytes are available.
  const uint8_t* more_than(uint32_t n) const { return avail() > n ? end - n : p; }
  void store() {
    const uint32_t taken = static_cast<uint32_t>(p - from);
    s->read_offset += taken;
    s->count -= taken;
    from = p;
  }
  void take(uint32_t n) { p += n; }
};

// What one instruction may take from the opcode stream at most: its type
// byte and eight operand bytes, with room to spare.
constexpr uint32_t kCursorWindow = 16;

// The code units of one instruction, stored in as few plain stores as their
// count allows. Only the instruction's own bytes are written and none is
// read: the member's bytes there are fresh, and a load of them would wait
// for memory.
template <unsigned N>
QUILLFOLD_ALWAYS_INLINE void store_units(uint8_t* p, const uint16_t* u) {
  if constexpr (N >= 4) {
    qfbytes::store_le64(p, u[0] | uint64_t(u[1]) << 16 | uint64_t(u[2]) << 32 |
                               uint64_t(u[3]) << 48);
    for (unsigned i = 4; i < N; ++i) qfbytes::store_le16(p + 2 * i, u[i]);
  } else if constexpr (N >= 2) {
    qfbytes::store_le32(p, u[0] | uint32_t(u[1]) << 16);
    if constexpr (N == 3) qfbytes::store_le16(p + 4, u[2]);
  } else {
    qfbytes::store_le16(p, u[0]);
  }
}

// The register bound of the calls of 35c: the highest register present
// plus one (absent ones count as register 0) for a count other than 0, else
// 0. With SSE2 the calls' register bytes C..G and count bytes are gathered
// byte by byte as their highest values, and the bound is taken from those
// once at the end: the highest register over all calls plus one if any
// count was other than 0, the same as the highest of the calls' own bounds
// (a call with a count of 0 has no register present and adds only zeros).
struct CallBound {
#if defined(__SSE2__)
  __m128i most = _mm_setzero_si128();  // registers in bytes 0..4, count in byte 7

  void add(uint64_t regs, uint8_t count) {
    const uint64_t bytes = regs | uint64_t(count) << 56;
    most = _mm_max_epu8(most, _mm_cvtsi64_si128(static_cast<long long>(bytes)));
  }
  uint32_t bound() const {
    const bool counted = static_cast<uint64_t>(_mm_cvtsi128_si64(most)) >> 56 != 0;
    __m128i v = _mm_slli_epi64(most, 24);  // registers alone, in bytes 3..7
    v = _mm_max_epu8(v, _mm_srli_epi64(v, 32));
    v = _mm_max_epu8(v, _mm_srli_epi64(v, 16));
    v = _mm_max_epu8(v, _mm_srli_epi64(v, 8));
    return (static_cast<uint32_t>(_mm_cvtsi128_si32(v)) & 0xFF) + counted;
  }
#else
  uint32_t most = 0;

  void add(uint64_t regs, uint8_t count) {
    uint32_t m = regs & 0xFF;
    for (unsigned j = 1; j < 5; ++j) {
      const uint32_t x = (regs >> (8 * j)) & 0xFF;
      m = x > m ? x : m;
    }
    const uint32_t b = m + (count != 0);
    most = b > most ? b : most;
  }
  uint32_t bound() const { return most; }
#endif
};

// The bytes of `present` registers of a call, as a mask of its register word.
constexpr uint64_t kPresentMask[6] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF};

// The step `kSteps[Id]` for one instruction at `unit_bytes`; the code
// units left in the member hold it. Returns the instruction's code units,
// or 0 when a stream ran dry (nothing written).
template <unsigned Id>
__attribute__((always_inline)) inline unsigned step(quillfold_driver_context* ctx,
                                                   const RebuildType& ft, OpcodeCursor& cur,
                                                   uint8_t type, uint8_t* unit_bytes,
                                                   uint64_t at, uint64_t& big,
                                                   uint32_t& reg_bound, int64_t& top,
                                                   CallBound& calls,
                                                   std::vector<Switch>& switches) {
  constexpr StepSpec S = kSteps[Id];
  constexpr Format F = S.format;
  if constexpr (F == k35c && S.call && S.rest == 1) {
    // The call of 35c from the words alone: registers C..G are the bytes
    // of `regs`, each written as its low four bits.
    // The count varies from call to call: the registers present come from
    // a table rather than from branches on it.
    // The index is read first: the opcode bytes are taken from `cur.p` after
    // it, so that they need not be held across the read.
    const int n = static_cast<int8_t>(cur.p[0]);
    uint64_t index = 0;
    if (n >= 0 && quillfold_stream_read_le(ft.rest_ops[0].stream, S.rest_bytes[0], &index) != 0)
      return 0;
    const unsigned present = kCallRegisters.count[cur.p[0]];
    const uint64_t regs = qfbytes::load_le64(cur.p + 1) & kPresentMask[present];
    cur.take(1 + present);
    const uint64_t r = regs & 0x0F0F0F0F0Full;
    const uint64_t u0 = type | ((r >> 32) | (uint64_t(n) & 0xF) << 4) << 8;
    // C..F, a nibble a byte, side by side: pairs of nibbles into bytes 0
    // and 2, then those two bytes together.
    uint64_t u2 = (r | r >> 4) & 0x00FF00FF;
    u2 = (u2 | u2 >> 8) & 0xFFFF;
    qfbytes::store_le32(unit_bytes, static_cast<uint32_t>(u0 | (index & 0xFFFF) << 16));
    qfbytes::store_le16(unit_bytes + 4, static_cast<uint16_t>(u2));
    calls.add(regs, static_cast<uint8_t>(n));
    return 3;
  }
  uint64_t ops[8] = {0};
  int rc = 0;
  int n = 127;
  if constexpr (S.ref) {
    // The field index, from the transform's own streams.
    if (quillfold_ref_group_read(ft.ref_group, &ops[S.ref_src]) != 0)
      quillfold_driver_fail(ctx, QUILLFOLD_E_PARSE);
  }
  if constexpr (S.call) {
    n = static_cast<int8_t>(cur.p[0]);
    ops[0] = static_cast<uint64_t>(static_cast<int64_t>(n));
    // Registers past the count are absent: neither read nor written.
    const unsigned present = n <= 0 ? 0u : n >= 5 ? 5u : static_cast<unsigned>(n);
    const uint64_t regs = qfbytes::load_le64(cur.p + 1) & ((1ull << (8 * present)) - 1);
    for (unsigned j = 0; j < 5; ++j) ops[2 + j] = (regs >> (8 * j)) & 0xFF;
    cur.take(1 + present);
  } else {
    for (unsigned i = 0; i < S.lead; ++i) ops[S.lead_src[i]] = cur.p[i];
    cur.take(S.lead);
  }
  for (unsigned i = 0; i < S.rest; ++i) {
    if (S.call && n < 0) break;  // argument position 0 reads only for a count of 0 or more
    uint64_t v = 0;
    rc |= quillfold_stream_read_le(ft.rest_ops[i].stream, S.rest_bytes[i], &v);
    ops[S.rest_src[i]] =
        static_cast<uint64_t>(static_cast<int64_t>(v << S.rest_shift[i]) >> S.rest_shift[i]);
  }
  if (rc != 0) return 0;
  constexpr int branch = branch_of(F);
  uint32_t target = 0;
  if (branch >= 0) {
    target = uint32_t(ops[branch]);
    big = target > big ? target : big;
    ops[branch] = uint32_t(target - at);
  }
  uint16_t out[8] = {0};
  out[0] = type;
  encode_operands(F, ops, out);
  constexpr unsigned n_units = units_of(F);
  store_units<n_units>(unit_bytes, out);
  if (F == k31t && (type == 0x2B || type == 0x2C)) switches.push_back({uint32_t(at), target});
  if constexpr (F == k3rc || F == k4rcc || F == k45cc) {
    const uint64_t b = register_bound<F>(ops);
    if (b > reg_bound) reg_bound = static_cast<uint32_t>(b);
  } else {
    // The other formats' bound is their highest register operand plus one:
    // the highest is kept, the one added at the end.
    for (unsigned j = 0; j < 3; ++j)
      if ((registers_of(F) >> j) & 1) {
        const int64_t r = static_cast<int64_t>(ops[j]);  // a register: below 2^16
        top = r > top ? r : top;
      }
  }
  return n_units;
}

// The most code units a step writes.
constexpr unsigned max_step_units() {
  unsigned m = 0;
  for (const StepSpec& k : kSteps) m = units_of(k.format) > m ? units_of(k.format) : m;
  return m;
}
constexpr unsigned kMaxStepUnits = max_step_units();

}  // namespace

// Decompress: the walk above, with the instruction coding read here through
// the run's plans rather than one kernel call per instruction (types
// without a plan still go through the kernel). The same stream bytes are
// read in the same order, the same code units written and the same
// failures reported as by consume_instruction and the shared walk.
template <bool C>
void Walker<C>::rebuild(uint64_t code, uint64_t& largest, uint32_t& units, uint32_t& bound) {
  bound = 0;
  if (code > size_) return fail(QUILLFOLD_E_OUT_OF_BOUNDS, code, "code past the member");
  if (!opcodes_) {
    opcodes_ = quillfold_context_stream(ctx_, QUILLFOLD_OPCODE_STREAM);
    if (!opcodes_) return fail(QUILLFOLD_E_PARSE, code, "no instruction to rebuild");
  }
  OpcodeCursor cur{opcodes_, nullptr, nullptr, nullptr};
  cur.load();
  const uint64_t limit = (size_ - code) / 2;  // code units available
  // Before code unit `roomy` any step's instruction fits the code units
  // left, so the steps' loop below needs no test of the type's size.
  const uint64_t roomy = limit >= kMaxStepUnits ? limit - kMaxStepUnits + 1 : 0;
  uint8_t* const code_bytes = bytes_ + code;
  switches_.clear();
  uint64_t at = 0;  // position in code units
  uint64_t big = largest;
  uint32_t reg_bound = 0;
  int64_t top = -1;  // the highest register of the steps' other formats (-1: none yet)
  CallBound calls;
  for (;;) {
    if (!ok_) break;
    if (at >= limit) {
      fail(QUILLFOLD_E_OUT_OF_BOUNDS, code + 2 * at, "rebuilt code runs past the member");
      break;
    }
    // The common case first, in a loop of its own: types with a step,
    // their type byte and all their opcode-stream values in the cursor's
    // window, before `roomy`. A step keeps the instruction inside the
    // member (its units fit the code units left) and fails only by
    // returning 0.
    bool ended = false, moved = false;
    const uint8_t* const window = cur.more_than(kCursorWindow);
    uint8_t* unit_bytes = code_bytes + 2 * at;  // moves with `at`
    while (QUILLFOLD_LIKELY(cur.p < window && at < roomy)) {
      const uint8_t type = cur.p[0];
      const RebuildType& ft = fast_[type];
      if (!QUILLFOLD_LIKELY(ft.step != 0)) break;
      cur.take(1);
      unsigned done = 0;
      bool may_stop = false;  // the step's format may be terminal
      switch (ft.step) {
#define QF_STEP_CASE(id)                                                                     \
  case id:                                                                                   \
    done = step<id>(ctx_, ft, cur, type, unit_bytes, at, big, reg_bound, top, calls, switches_); \
    may_stop = may_end(kSteps[id].format);                                                   \
    break;
        QF_REBUILD_STEPS(QF_STEP_CASE)
#undef QF_STEP_CASE
        default: __builtin_unreachable();  // prepare gives only the steps above
      }
      if (done == 0) {
        fail(QUILLFOLD_E_PARSE, code + 2 * at, "no instruction to rebuild");
        ended = true;
        break;
      }
      const uint64_t next = at + done;
      if (may_stop && ft.terminal && big < next) {
        units = static_cast<uint32_t>(next);
        ended = true;
        break;
      }
      at = next;
      unit_bytes += 2 * done;
      moved = true;
    }
    if (ended) break;
    if (moved) continue;  // the checks above for the instruction the steps left
    const uint64_t here = code + 2 * at;
    uint64_t v = 0;
    uint8_t type;
    if (QUILLFOLD_LIKELY(cur.avail() >= kCursorWindow)) {
      type = cur.p[0];
      cur.take(1);
    } else {
      cur.store();
      const int got = quillfold_stream_read_le(opcodes_, 1, &v);
      cur.load();
      if (got != 0) {
        fail(QUILLFOLD_E_PARSE, here, "no instruction to rebuild");
        break;
      }
      type = static_cast<uint8_t>(v);
    }
    RebuildType& ft = fast_[type];
    // A type met for the first time in the run is prepared here and read
    // by its plan (its step serves from the next one on); so is one whose
    // code units would pass the member, which fails below.
    if (ft.ready == kUnprepared) prepare(type);
    if (QUILLFOLD_LIKELY(ft.step != 0 && cur.avail() >= kCursorWindow && ft.units <= limit - at)) {
      uint8_t* const unit_bytes = bytes_ + here;
      unsigned done = 0;
      switch (ft.step) {
#define QF_STEP_CASE(id)                                                                     \
  case id:                                                                                   \
    done = step<id>(ctx_, ft, cur, type, unit_bytes, at, big, reg_bound, top, calls, switches_); \
    break;
        QF_REBUILD_STEPS(QF_STEP_CASE)
#undef QF_STEP_CASE
        default: __builtin_unreachable();  // prepare gives only the steps above
      }
      if (done == 0) {
        fail(QUILLFOLD_E_PARSE, here, "no instruction to rebuild");
        break;
      }
      const uint64_t next = at + done;
      if (is_terminal(type) && big < next) {
        units = static_cast<uint32_t>(next);
        break;
      }
      at = next;
      continue;
    }
    uint64_t ops[8] = {0};
    int rc = 0;
    if (QUILLFOLD_LIKELY(ft.ready == kCursorReads && cur.avail() >= kCursorWindow)) {
      int n = 127;
      if (ft.ref) quillfold_plan_ref_read(ctx_, type, ops);
      if (!ft.call) {
        for (unsigned i = 0; i < ft.lead; ++i) ops[ft.lead_src[i]] = cur.p[i];
        cur.take(ft.lead);
      } else {
        n = static_cast<int8_t>(cur.p[0]);
        cur.take(1);
        ops[ft.count] = static_cast<uint64_t>(static_cast<int64_t>(n));
        for (unsigned i = 0; i < ft.args; ++i)
          if (ft.arg_pos[i] <= n) {
            ops[ft.arg_src[i]] = cur.p[0];
            cur.take(1);
          }
      }
      for (unsigned i = 0; i < ft.rest; ++i) {
        const quillfold_operand_plan& o = ft.rest_ops[i];
        if (o.argument > n) continue;
        rc |= quillfold_plan_read_operand(&o, &ops[o.source]);
      }
    } else {
      cur.store();
      if (ft.plan && ft.plan->kind == QUILLFOLD_PLAN_REF) quillfold_plan_ref_read(ctx_, type, ops);
      rc = ft.plan && ft.plan->kind != QUILLFOLD_PLAN_GENERAL
               ? quillfold_plan_read(ft.plan, ops)
               : consume_instruction_operands(ctx_, type, 2 * at, position_, ops);
      cur.load();
    }
    if (rc != 0) {
      fail(QUILLFOLD_E_PARSE, here, "no instruction to rebuild");
      break;
    }
    uint64_t size_units = 0;
    if (type >= kPackedSwitchPayload && type <= kFillArrayPayload) {
      if (!payload(type, here, (limit - at) * 2, at, big, size_units)) break;
    } else {
      const Format f = opcode_format(type);
      if (f == kNone) {
        fail(QUILLFOLD_E_PARSE, here, "instruction type 0x%02X", type);
        break;
      }
      const FormatInfo& fi = format_info(f);
      if (fi.units > limit - at) {
        fail(QUILLFOLD_E_OUT_OF_BOUNDS, here, "opcode 0x%02X of %u code units past insns_size",
             type, fi.units);
        break;
      }
      const FormatShape& shape = format_shape(f);
      const int branch = shape.branch;
      uint32_t target = 0;
      if (branch >= 0) {
        target = uint32_t(ops[branch]);
        if (target > big) big = target;
        ops[branch] = uint32_t(target - at);
      }
      uint16_t out[8] = {0};
      out[0] = type;
      encode_operands(f, ops, out);
      // Inside the member: `limit` counts the code units left in it. Up to
      // four units go in as one word where eight bytes are left, the bytes
      // after the instruction written back as they were.
      uint8_t* const unit_bytes = bytes_ + here;
      if (QUILLFOLD_LIKELY(fi.units <= 4 && size_ - here >= 8)) {
        const uint64_t word = out[0] | uint64_t(out[1]) << 16 | uint64_t(out[2]) << 32 |
                              uint64_t(out[3]) << 48;
        const uint64_t keep = fi.units == 4 ? 0 : ~0ull << (16 * fi.units);
        qfbytes::store_le64(unit_bytes, word | (qfbytes::load_le64(unit_bytes) & keep));
      } else {
        for (unsigned i = 0; i < fi.units; ++i) qfbytes::store_le16(unit_bytes + 2 * i, out[i]);
      }
      if (type == 0x2B || type == 0x2C) switches_.push_back({uint32_t(at), target});
      const uint64_t b = register_bound(f, shape.registers, ops);
      if (b > reg_bound) reg_bound = static_cast<uint32_t>(b);
      size_units = fi.units;
    }
    const uint64_t next = at + size_units;
    if (is_terminal(type) && big < next) {
      units = static_cast<uint32_t>(next);
      break;
    }
    at = next;
  }
  cur.store();
  largest = big;
  const uint32_t call_bound = calls.bound();
  if (call_bound > reg_bound) reg_bound = call_bound;
  if (top + 1 > reg_bound) reg_bound = static_cast<uint32_t>(top + 1);
  bound = reg_bound;
}

template void Walker<false>::rebuild(uint64_t code, uint64_t& largest, uint32_t& units,
                                     uint32_t& bound);

}  // namespace qfdex
