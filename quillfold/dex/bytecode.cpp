// Code items and their bytecode: try items and handlers, the instruction
// walk with its end rule, payloads, branch targets and the register bound.
#include <string.h>

#include <vector>

#include "quillfold/dex/formats.h"
#include "quillfold/dex/steps.h"
#include "quillfold/dex/walker.h"

namespace qfdex {

// ------------------------------------------------------------ code items

template <bool C>
bool Walker<C>::code_item(uint32_t off) {
  if (!enter(off)) return false;
  uint16_t regs = 0, ins = 0, outs = 0, tries = 0;
  uint32_t dbg = 0, insns = 0;
  if (C) {
    if (!check(off, 16)) return false;
    regs = rd16(off);
    ins = rd16(off + 2);
    outs = rd16(off + 4);
    tries = rd16(off + 6);
    dbg = rd32(off + 8);
    insns = rd32(off + 12);
    if (!fits(uint64_t(off) + 16, insns, 2)) return false;
  }
  tries = uint16_t(code_uleb(sTriesSize, tries));
  dbg = end_debug_ - code32(sDebugOff, end_debug_ - dbg);

  // Reused between code items: one allocation per run, not per method.
  std::vector<Try>& try_items = tries_;
  std::vector<Handler>& handlers = handlers_;
  std::vector<std::pair<uint32_t, uint32_t>>& pairs = pairs_;
  try_items.assign(tries, Try{});
  handlers.clear();
  pairs.clear();
  uint64_t largest = 0;  // code units
  uint64_t t0 = 0, pos = 0;
  if (C) {
    t0 = uint64_t(off) + 16 + 2ull * insns;
    if (tries && (insns & 1)) {
      if (rd16(t0) != 0)  // padding is not stored
        return refuse(t0, "non-zero padding 0x%04X before the try items", rd16(t0)), false;
      t0 += 2;
    }
    if (tries && !fits(t0, tries, 8)) return false;
  } else if (!fits(uint64_t(off) + 16, tries, 8)) {
    return false;
  }
  for (uint32_t i = 0; i < tries && ok_; ++i) {
    Try& t = try_items[i];
    if (C) {
      t.start = rd32(t0 + 8ull * i);
      t.count = rd16(t0 + 8ull * i + 4);
      t.handler = rd16(t0 + 8ull * i + 6);
    }
    t.start = code_delta(sTryStart, eTryStart, t.start);
    t.count = uint16_t(code_uleb(sTryCount, t.count));
    t.handler = uint16_t(code16(sTryHandler, t.handler));
  }
  if (tries) {
    pos = t0 + 8ull * tries;
    uint32_t count = code32(sHandlerCount, C ? rd_uleb(pos) : 0);
    if (!fits(C ? pos : uint64_t(off) + 16, count, 1)) return false;
    handlers.resize(count);
    for (uint32_t h = 0; h < count && ok_; ++h) {
      Handler& hd = handlers[h];
      hd.size = int32_t(code32(sHandlerSize, uint32_t(C ? rd_sleb(pos) : 0)));
      uint64_t n = hd.size < 0 ? uint64_t(-int64_t(hd.size)) : uint64_t(hd.size);
      if (!fits(C ? pos : uint64_t(off) + 16, pairs.size() + n, 2)) return false;
      hd.first = static_cast<uint32_t>(pairs.size());
      hd.pairs = static_cast<uint32_t>(n);
      // Room for the handler's pairs at once (their count fits the member,
      // checked above), filled in place.
      pairs.resize(pairs.size() + n);
      std::pair<uint32_t, uint32_t>* pair = pairs.data() + hd.first;
      for (uint64_t k = 0; k < n && ok_; ++k) {
        uint32_t type = code32(sHandlerType, C ? rd_uleb(pos) : 0);
        uint32_t addr = code32(sHandlerAddr, C ? rd_uleb(pos) : 0);
        pair[k] = {type, addr};
        if (addr > largest) largest = addr;
      }
      if (hd.size <= 0) {
        hd.catch_all = code_delta(sCatchAll, eCatchAll, C ? rd_uleb(pos) : 0);
        if (hd.catch_all > largest) largest = hd.catch_all;
      }
    }
  }
  if (!ok_) return false;

  uint32_t units = insns, bound = 0;
  instructions(uint64_t(off) + 16, largest, units, bound);
  if (!ok_) return false;
  position_ += 2ull * units;
  ins = uint16_t(code_uleb(sCodeCounts, ins));
  outs = uint16_t(code_uleb(sCodeCounts, outs));
  regs = uint16_t(code_uleb(sCodeCounts, uint16_t(regs - bound)) + bound);

  if (!C) {
    insns = units;
    wr16(off, regs);
    wr16(off + 2, ins);
    wr16(off + 4, outs);
    wr16(off + 6, tries);
    wr32(off + 8, dbg);
    wr32(off + 12, insns);
    t0 = uint64_t(off) + 16 + 2ull * insns;
    if (tries && (insns & 1)) wr16(t0, 0), t0 += 2;
    for (uint32_t i = 0; i < tries && ok_; ++i) {
      wr32(t0 + 8ull * i, try_items[i].start);
      wr16(t0 + 8ull * i + 4, try_items[i].count);
      wr16(t0 + 8ull * i + 6, try_items[i].handler);
    }
    pos = t0 + 8ull * tries;
    if (tries) {
      wr_uleb(pos, static_cast<uint32_t>(handlers.size()));
      for (const Handler& hd : handlers) {
        if (!ok_) break;
        wr_sleb(pos, hd.size);
        for (uint32_t k = 0; k < hd.pairs; ++k)
          wr_uleb(pos, pairs[hd.first + k].first), wr_uleb(pos, pairs[hd.first + k].second);
        if (hd.size <= 0) wr_uleb(pos, hd.catch_all);
      }
    }
  } else if (!tries) {
    pos = uint64_t(off) + 16 + 2ull * insns;
  }
  if (!ok_) return false;
  if (pos > size_) return fail(QUILLFOLD_E_OUT_OF_BOUNDS, off, "a code item past the member"), false;
  end_code_ = static_cast<uint32_t>(pos);
  mark_in_member(off, pos - off);  // enter, and the test just above
  return ok_;
}

// One payload pseudo-instruction at `here` (code unit `at`, `left` bytes
// before insns_size or the member's end): its fields go to streams of their
// own. `size_units` receives its size; false when it does not fit.
template <bool C>
bool Walker<C>::payload(uint8_t type, uint64_t here, uint64_t left, uint64_t at,
                        uint64_t& largest, uint64_t& size_units) {
    if (left < 8) return fail(QUILLFOLD_E_OUT_OF_BOUNDS, here, "a payload past insns_size"), false;
    if (type == kFillArrayPayload) {
      uint32_t ident = code16(sFillIdent, 0x0300);
      uint32_t width = code16(sFillWidth, C ? rd16(here + 2) : 0);
      uint32_t count = code32(sFillSize, C ? rd32(here + 4) : 0);
      uint64_t data = uint64_t(width) * count;
      data += data & 1;
      if (data > left - 8)
        return fail(QUILLFOLD_E_OUT_OF_BOUNDS, here, "array data of %llu bytes past insns_size",
                static_cast<unsigned long long>(data)),
           false;
      if (C) {
        put(st(sFillData), bytes_ + here + 8, data);
      } else {
        wr16(here, uint16_t(ident));
        wr16(here + 2, uint16_t(width));
        wr32(here + 4, count);
        get(st(sFillData), bytes_ + here + 8, data);
      }
      size_units = 4 + data / 2;
    } else {
      const bool packed = type == kPackedSwitchPayload;
      uint8_t ident[2] = {0x80, 0x02};  // ULEB 256
      if (!packed) ident[0] = 0x00;     // the code unit 0x0200 as it lies
      if (C)
        put(st(sPayloadIdent), ident, 2);
      else
        get(st(sPayloadIdent), ident, 2);
      uint32_t count = code16(sPayloadSize, C ? rd16(here + 2) : 0);
      const uint64_t head = packed ? 8 : 4;
      const uint64_t bytes = head + (packed ? 4ull : 8ull) * count;
      if (bytes > left)
        return fail(QUILLFOLD_E_OUT_OF_BOUNDS, here, "a switch payload of %u entries past insns_size",
                count),
           false;
      if (!C) wr16(here, packed ? 0x0100 : 0x0200), wr16(here + 2, uint16_t(count));
      if (packed) {
        f32(here + 4, raw32(sPackedFirstKey));
      } else if (C) {
        put(st(sSparseKeys), bytes_ + here + 4, 4ull * count);
      } else {
        get(st(sSparseKeys), bytes_ + here + 4, 4ull * count);
      }
      // Targets relative to the first switch instruction that branches
      // to this payload (0 when none did so far).
      uint32_t s = 0;
      for (const Switch& sw : switches_)
        if (sw.target == at) {
          s = sw.position;
          break;
        }
      const uint64_t targets = here + (packed ? 8 : 4 + 4ull * count);
      const unsigned e = packed ? ePackedTargets : eSparseTargets;
      for (uint32_t i = 0; i < count && ok_; ++i) {
        uint32_t t = code_delta(sSwitchTargets, e, C ? s + rd32(targets + 4ull * i) : 0);
        if (!C) wr32(targets + 4ull * i, t - s);
        if (t > largest) largest = t;
      }
      size_units = bytes / 2;
    }
  return true;
}

namespace {

// The low `n` bytes of `v` (n of 1, 2, 4 or 8) appended to `s`: one word
// stored within the tail page where eight bytes are left in it (the bytes
// past the value are the page's unused part), else the kernel's append.
// The stream bytes are quillfold_stream_append's.
QUILLFOLD_ALWAYS_INLINE int append_le(quillfold_stream* s, uint64_t v, unsigned n) {
  if (QUILLFOLD_LIKELY(s->head != nullptr && (s->faults & QUILLFOLD_STREAM_SHORT_TAIL) == 0 &&
                       QUILLFOLD_PAGE_SIZE - s->write_offset >= 8 && n <= UINT32_MAX - s->count)) {
    qfbytes::store_le64(s->tail->data + s->write_offset, v);
    s->write_offset += n;
    s->count += n;
    return 0;
  }
  uint8_t le[8];
  qfbytes::store_le64(le, v);
  return quillfold_stream_append(s, le, n);
}

}  // namespace

// The bytecode from `code` (the first code unit). Compress: `units` is
// insns_size on entry; the walk must end exactly there. Decompress: `units`
// receives the number of code units rebuilt. `bound` receives the register
// bound of the coded instructions.
template <bool C>
void Walker<C>::instructions(uint64_t code, uint64_t& largest, uint32_t& units, uint32_t& bound) {
  if constexpr (!C) return rebuild(code, largest, units, bound);
  if (code > size_) return fail(QUILLFOLD_E_OUT_OF_BOUNDS, code, "code past the member");
  const uint64_t limit = C ? units : (size_ - code) / 2;  // code units available
  switches_.clear();
  uint64_t at = 0;  // position in code units
  bound = 0;
  // Types whose plan the walk can follow are coded here (emit_fast), the
  // others (and the first instruction of a type in the run) by the kernel.
  if (!opcodes_ && QUILLFOLD_OPCODE_STREAM < ctx_->streams->slot_count)
    opcodes_ = ctx_->streams->slots[QUILLFOLD_OPCODE_STREAM];
  for (;;) {
    if (!ok_) return;
    if (at >= limit) {
      // Compress: the end rule did not stop before insns_size, so the
      // rebuild would read on into the next method's values.
      if (C) {
        if (at == 0) return refuse(code - 16, "a code item without instructions");
        return refuse(code + 2 * at, "the code runs to insns_size %llu without an end",
                      static_cast<unsigned long long>(limit));
      }
      return fail(QUILLFOLD_E_OUT_OF_BOUNDS, code + 2 * at, "rebuilt code runs past the member");
    }
    const uint64_t here = code + 2 * at;
    if (C) {
      // The common case first: a type whose plan the walk follows, coded
      // by emit_fast. Type 0 (nop, and the payload idents that read as it),
      // and the newer forms while the extensions are off, stay with the
      // kernel's coding below.
      const uint8_t t0 = static_cast<uint8_t>(rd16(here));
      RebuildType& ft = fast_[t0];
      if (ft.emit == 0 && ft.ready == kUnprepared && t0 != 0 && opcodes_) prepare(t0);
      if (QUILLFOLD_LIKELY(ft.emit != 0 && ft.units <= limit - at)) {
        unsigned done = 0;
        switch (ft.emit) {
#define QF_EMIT_STEP(id)                                                              \
  case id:                                                                            \
    done = emit_fast<kSteps[id].format, id>(ft, t0, here, at, largest, bound);        \
    break;
          QF_REBUILD_STEPS(QF_EMIT_STEP)
#undef QF_EMIT_STEP
#define QF_EMIT_CASE(F)                                      \
  case kStepCount + F:                                       \
    done = emit_fast<F, 0>(ft, t0, here, at, largest, bound); \
    break;
          QF_EMIT_CASE(k10x) QF_EMIT_CASE(k12x) QF_EMIT_CASE(k11n) QF_EMIT_CASE(k11x)
          QF_EMIT_CASE(k10t) QF_EMIT_CASE(k20t) QF_EMIT_CASE(k30t) QF_EMIT_CASE(k22x)
          QF_EMIT_CASE(k21t) QF_EMIT_CASE(k21s) QF_EMIT_CASE(k21h) QF_EMIT_CASE(k21c)
          QF_EMIT_CASE(k23x) QF_EMIT_CASE(k22b) QF_EMIT_CASE(k22t) QF_EMIT_CASE(k22s)
          QF_EMIT_CASE(k22c) QF_EMIT_CASE(k32x) QF_EMIT_CASE(k31i) QF_EMIT_CASE(k31t)
          QF_EMIT_CASE(k31c) QF_EMIT_CASE(k35c) QF_EMIT_CASE(k3rc) QF_EMIT_CASE(k51l)
          QF_EMIT_CASE(k45cc) QF_EMIT_CASE(k4rcc)
#undef QF_EMIT_CASE
          default: break;
        }
        if (done == 0) return;  // refused or failed there
        const uint64_t next = at + done;
        if (ft.terminal && largest < next) {
          if (next != units)
            return refuse(code + 2 * next, "%llu code units after the last reachable instruction",
                          static_cast<unsigned long long>(units - next));
          units = static_cast<uint32_t>(next);
          return;
        }
        at = next;
        continue;
      }
    }
    const uint64_t left = (limit - at) * 2;  // bytes left for this instruction
    uint64_t ops[8] = {0};
    uint8_t type = 0;
    uint16_t unit = C ? rd16(here) : 0;
    uint64_t size_units = 0;
    if (C) {
      type = unit == 0x0100 ? kPackedSwitchPayload
             : unit == 0x0200 ? kSparseSwitchPayload
             : unit == 0x0300 ? kFillArrayPayload
                              : uint8_t(unit & 0xFF);
      // Opcodes without a type (invoke-polymorphic, invoke-custom, ...).
      const bool payload = unit == 0x0100 || unit == 0x0200 || unit == 0x0300;
      if (!payload && opcode_format(type) == kNone)
        return refuse(here, "opcode 0x%02X has no instruction type", type);
      if (!payload && is_extension_opcode(type) && !extensions_enabled())
        return refuse(here, "opcode 0x%02X (%s), a newer DEX form, with extensions off", type,
                      extension_opcode_name(type));
    } else {
      if (consume_instruction(ctx_, &type, 2 * at, position_, ops) != 0)
        return fail(QUILLFOLD_E_PARSE, here, "no instruction to rebuild");
    }
    if (type >= kPackedSwitchPayload && type <= kFillArrayPayload) {
      if (C && emit_instruction(ctx_, type, 2 * at, position_, ops) != 0)
        return fail(QUILLFOLD_E_PARSE, here, "the kernel refused instruction type 0x%02X", type);
      if (!payload(type, here, left, at, largest, size_units)) return;
    } else {
      const Format f = opcode_format(type);
      if (f == kNone) return fail(QUILLFOLD_E_PARSE, here, "instruction type 0x%02X", type);
      const FormatInfo& fi = format_info(f);
      if (fi.units > limit - at)
        return fail(QUILLFOLD_E_OUT_OF_BOUNDS, here, "opcode 0x%02X of %u code units past insns_size",
                    type, fi.units);
      // The walk's bounds keep the instruction's code units inside the
      // member (insns_size was checked against it, or the member's end is
      // the limit), so they are read and written without further checks.
      const FormatShape& shape = format_shape(f);
      const int branch = shape.branch;
      uint8_t* const unit_bytes = bytes_ + here;
      uint16_t in[8] = {0};
      if (C) {
        for (unsigned i = 0; i < fi.units; ++i)
          in[i] = qfbytes::load_le16(unit_bytes + 2 * i);
        decode_operands(f, in, ops);
        // Branch offsets travel as absolute targets.
        if (branch >= 0) ops[branch] = uint32_t(at + ops[branch]);
        if (emit_instruction(ctx_, type, 2 * at, position_, ops) != 0)
          return fail(QUILLFOLD_E_PARSE, here, "the kernel refused instruction type 0x%02X", type);
      }
      uint32_t target = branch >= 0 ? uint32_t(ops[branch]) : 0;
      if (branch >= 0) {
        if (target > largest) largest = target;
        ops[branch] = uint32_t(target - at);
      }
      // What the rebuild writes; compressing, it must be what is there
      // (unused bits zero, absent call registers zero).
      uint16_t out[8] = {0};
      out[0] = type;
      encode_operands(f, ops, out);
      if (C) {
        for (unsigned i = 0; i < fi.units; ++i)
          if (in[i] != out[i])
            return refuse(here + 2 * i, "opcode 0x%02X: code unit 0x%04X would rebuild as 0x%04X "
                          "(non-zero unused bits)", type, in[i], out[i]);
      } else {
        for (unsigned i = 0; i < fi.units; ++i) {
          unit_bytes[2 * i] = static_cast<uint8_t>(out[i]);
          unit_bytes[2 * i + 1] = static_cast<uint8_t>(out[i] >> 8);
        }
      }
      if (type == 0x2B || type == 0x2C) switches_.push_back({uint32_t(at), target});
      // Register bound, from the operands as coded (absent call registers
      // already zeroed by the call transform).
      const uint64_t b = register_bound(f, shape.registers, ops);
      if (b > bound) bound = static_cast<uint32_t>(b);
      size_units = fi.units;
    }
    const uint64_t next = at + size_units;
    if (is_terminal(type) && largest < next) {
      if (C && next != units)
        return refuse(code + 2 * next, "%llu code units after the last reachable instruction",
                      static_cast<unsigned long long>(units - next));
      units = static_cast<uint32_t>(next);
      return;
    }
    at = next;
  }
}


// Compress, after a coded instruction's values were appended: the kernel's
// answer, the branch target, the check that the rebuild gives back the
// same code units, and the register bound.
template <bool C>
template <Format F>
QUILLFOLD_ALWAYS_INLINE unsigned Walker<C>::emit_check(uint8_t type, uint64_t here, uint64_t at,
                                                      int rc, uint64_t* ops, const uint16_t* in,
                                                      uint64_t& largest, uint32_t& bound) {
  constexpr unsigned N = units_of(F);
  constexpr int branch = branch_of(F);
  if (rc != 0 || !ok_) {
    fail(QUILLFOLD_E_PARSE, here, "the kernel refused instruction type 0x%02X", type);
    return 0;
  }
  uint32_t target = 0;
  if (branch >= 0) {
    target = uint32_t(ops[branch]);
    if (target > largest) largest = target;
    ops[branch] = uint32_t(target - at);
  }
  // What the rebuild writes must be what is there (unused bits zero,
  // absent call registers zero).
  uint16_t out[8] = {0};
  out[0] = type;
  encode_operands(F, ops, out);
  for (unsigned i = 0; i < N; ++i)
    if (in[i] != out[i]) {
      refuse(here + 2 * i, "opcode 0x%02X: code unit 0x%04X would rebuild as 0x%04X "
             "(non-zero unused bits)", type, in[i], out[i]);
      return 0;
    }
  if (F == k31t && (type == 0x2B || type == 0x2C)) switches_.push_back({uint32_t(at), target});
  // Register bound, from the operands as coded.
  const uint64_t b = register_bound<F>(ops);
  if (b > bound) bound = static_cast<uint32_t>(b);
  return N;
}

// Compress: one instruction of format F whose type has a plan the walk
// follows (prepare), at code unit `at`: its operands decoded with the
// format's constants and appended as emit_instruction appends them (the
// type byte and the opcode-stream operands in plan order, then the other
// reads in plan order; a call's absent registers zeroed and not written;
// the ref operand by the kernel), then checked to rebuild exactly. The
// code units it takes, or 0 when the run failed or refused it (with the
// messages of the general walk).
template <bool C>
template <Format F, unsigned Id>
QUILLFOLD_ALWAYS_INLINE unsigned Walker<C>::emit_fast(const RebuildType& ft, uint8_t type, uint64_t here, uint64_t at,
                              uint64_t& largest, uint32_t& bound) {
  if constexpr (Id != 0) return emit_step<Id>(ft, type, here, at, largest, bound);
  constexpr unsigned N = units_of(F);
  const uint8_t* const unit_bytes = bytes_ + here;
  uint16_t in[8] = {0};
  for (unsigned i = 0; i < N; ++i) in[i] = qfbytes::load_le16(unit_bytes + 2 * i);
  uint64_t ops[8] = {0};
  decode_operands(F, in, ops);
  constexpr int branch = branch_of(F);
  // Branch offsets travel as absolute targets.
  if (branch >= 0) ops[branch] = uint32_t(at + ops[branch]);
  int n = 127;
  if (ft.call) {
    n = static_cast<int8_t>(ops[ft.count] & 0xFF);
    const quillfold_type_plan* plan = ft.plan;
    for (unsigned j = 0; j < plan->operand_count; ++j)
      if (static_cast<int>(plan->argument_of[j]) > n) ops[j] = 0;
  }
  if (ft.ref) quillfold_plan_ref_write(ctx_, type, ops);
  int rc = 0;
  quillfold_stream* const op = opcodes_;
  if (QUILLFOLD_LIKELY(op->head != nullptr && (op->faults & QUILLFOLD_STREAM_SHORT_TAIL) == 0 &&
                       QUILLFOLD_PAGE_SIZE - op->write_offset >= 16 &&
                       op->count <= UINT32_MAX - 16)) {
    // The type byte and at most eight operand bytes, straight into the tail page.
    uint8_t* const p = op->tail->data + op->write_offset;
    unsigned k = 0;
    p[k++] = type;
    if (!ft.call) {
      for (unsigned i = 0; i < ft.lead; ++i) p[k++] = static_cast<uint8_t>(ops[ft.lead_src[i]]);
    } else {
      p[k++] = static_cast<uint8_t>(ops[ft.count]);
      for (unsigned i = 0; i < ft.args; ++i)
        if (ft.arg_pos[i] <= n) p[k++] = static_cast<uint8_t>(ops[ft.arg_src[i]]);
    }
    op->write_offset += k;
    op->count += k;
  } else {
    rc |= quillfold_stream_append(op, &type, 1);
    if (!ft.call) {
      for (unsigned i = 0; i < ft.lead; ++i) rc |= append_le(op, ops[ft.lead_src[i]], 1);
    } else {
      rc |= append_le(op, ops[ft.count], 1);
      for (unsigned i = 0; i < ft.args; ++i)
        if (ft.arg_pos[i] <= n) rc |= append_le(op, ops[ft.arg_src[i]], 1);
    }
  }
  for (unsigned i = 0; i < ft.rest; ++i) {
    const quillfold_operand_plan& o = ft.rest_ops[i];
    if (o.argument > n) continue;
    rc |= append_le(o.stream, ops[o.source], o.bytes);
  }
  return emit_check<F>(type, here, at, rc, ops, in, largest, bound);
}

// Compress: emit_fast for a type with a step of the rebuild (the same
// plan reads as constants): the same values appended in the same order.
template <bool C>
template <unsigned Id>
QUILLFOLD_ALWAYS_INLINE unsigned Walker<C>::emit_step(const RebuildType& ft, uint8_t type,
                                                     uint64_t here, uint64_t at,
                                                     uint64_t& largest, uint32_t& bound) {
  constexpr StepSpec S = kSteps[Id];
  constexpr Format F = S.format;
  constexpr unsigned N = units_of(F);
  const uint8_t* const unit_bytes = bytes_ + here;
  if constexpr (F == k35c && S.call && S.rest == 1) {
    // The call of 35c from its words: A|G|op, BBBB, F|E|D|C. Registers
    // C..G as the bytes of `regs`; those past the count must be zero (the
    // rebuild writes them so), and only the present ones are written.
    const uint64_t w = qfbytes::load_le32(unit_bytes) | uint64_t(qfbytes::load_le16(unit_bytes + 4))
                                                         << 32;
    const unsigned count = (w >> 12) & 0xF;
    const uint64_t u2 = w >> 32;
    const uint64_t regs = (u2 & 0xF) | (u2 & 0xF0) << 4 | (u2 & 0xF00) << 8 |
                          (u2 & 0xF000) << 12 | ((w >> 8) & 0xF) << 32;
    const unsigned present = kCallRegisters.count[count];
    const uint64_t kept = regs & ((1ull << (8 * present)) - 1);
    if (QUILLFOLD_LIKELY(kept == regs)) {
      quillfold_stream* const op = opcodes_;
      int rc = 0;
      if (QUILLFOLD_LIKELY(op->head != nullptr &&
                           (op->faults & QUILLFOLD_STREAM_SHORT_TAIL) == 0 &&
                           QUILLFOLD_PAGE_SIZE - op->write_offset >= 16 &&
                           op->count <= UINT32_MAX - 16)) {
        uint8_t* const p = op->tail->data + op->write_offset;
        p[0] = type;
        p[1] = static_cast<uint8_t>(count);
        qfbytes::store_le64(p + 2, kept);  // the absent ones are zero and not counted
        op->write_offset += 2 + present;
        op->count += 2 + present;
      } else {
        rc |= quillfold_stream_append(op, &type, 1);
        rc |= append_le(op, count, 1);
        for (unsigned j = 0; j < present; ++j) rc |= append_le(op, kept >> (8 * j), 1);
      }
      rc |= append_le(ft.rest_ops[0].stream, (w >> 16) & 0xFFFF, S.rest_bytes[0]);
      if (rc != 0) {
        fail(QUILLFOLD_E_PARSE, here, "the kernel refused instruction type 0x%02X", type);
        return 0;
      }
      // The register bound: the highest register plus one (absent ones
      // count as register 0), for a count other than 0.
      uint32_t m = kept & 0xFF;
      for (unsigned j = 1; j < 5; ++j) {
        const uint32_t x = (kept >> (8 * j)) & 0xFF;
        m = x > m ? x : m;
      }
      const uint32_t b = count != 0 ? m + 1 : 0;
      bound = b > bound ? b : bound;
      return 3;
    }
    // Non-zero absent registers: coded and refused by the steps below.
  }
  uint16_t in[8] = {0};
  for (unsigned i = 0; i < N; ++i) in[i] = qfbytes::load_le16(unit_bytes + 2 * i);
  uint64_t ops[8] = {0};
  decode_operands(F, in, ops);
  constexpr int branch = branch_of(F);
  if (branch >= 0) ops[branch] = uint32_t(at + ops[branch]);
  // A call's count is its 4-bit A (0..15): registers C..G (operands 2..6,
  // argument positions 1..5) past it are absent, zeroed and not written.
  unsigned present = 0;
  if constexpr (S.call) {
    present = kCallRegisters.count[ops[0] & 0xFF];
    for (unsigned j = present; j < 5; ++j) ops[2 + j] = 0;
  }
  if constexpr (S.ref) quillfold_plan_ref_write(ctx_, type, ops);
  int rc = 0;
  quillfold_stream* const op = opcodes_;
  constexpr unsigned lead = S.call ? 0 : S.lead;
  if (QUILLFOLD_LIKELY(op->head != nullptr && (op->faults & QUILLFOLD_STREAM_SHORT_TAIL) == 0 &&
                       QUILLFOLD_PAGE_SIZE - op->write_offset >= 16 &&
                       op->count <= UINT32_MAX - 16)) {
    uint8_t* const p = op->tail->data + op->write_offset;
    unsigned k;
    if constexpr (S.call) {
      const uint64_t regs = ops[2] | ops[3] << 8 | ops[4] << 16 | ops[5] << 24 | ops[6] << 32;
      p[0] = type;
      p[1] = static_cast<uint8_t>(ops[0]);
      qfbytes::store_le64(p + 2, regs);  // the absent ones are zero and not counted
      k = 2 + present;
    } else {
      p[0] = type;
      for (unsigned i = 0; i < lead; ++i) p[1 + i] = static_cast<uint8_t>(ops[S.lead_src[i]]);
      k = 1 + lead;
    }
    op->write_offset += k;
    op->count += k;
  } else {
    rc |= quillfold_stream_append(op, &type, 1);
    if constexpr (S.call) {
      rc |= append_le(op, ops[0], 1);
      for (unsigned j = 0; j < present; ++j) rc |= append_le(op, ops[2 + j], 1);
    } else {
      for (unsigned i = 0; i < lead; ++i) rc |= append_le(op, ops[S.lead_src[i]], 1);
    }
  }
  for (unsigned i = 0; i < S.rest; ++i)
    rc |= append_le(ft.rest_ops[i].stream, ops[S.rest_src[i]], S.rest_bytes[i]);
  return emit_check<F>(type, here, at, rc, ops, in, largest, bound);
}

// A type's reading for the rebuild, from the kernel's plan: which operands
// come from the opcode stream as single unsigned bytes (`lead`, or for a
// call the count and then `args`), and the reads of other streams.
template <bool C>
void Walker<C>::prepare(uint8_t type) {
  RebuildType& ft = fast_[type];
  ft.terminal = is_terminal(type);
  const quillfold_type_plan* plan = quillfold_instruction_plan(ctx_, type);
  ft.plan = plan;
  if (!plan) return;  // not yet: the kernel reads, and is asked again
  ft.ready = kKernelReads;
  if (plan->kind != QUILLFOLD_PLAN_PLAIN && plan->kind != QUILLFOLD_PLAN_CALL &&
      plan->kind != QUILLFOLD_PLAN_REF)
    return;
  const bool call = plan->kind == QUILLFOLD_PLAN_CALL;
  ft.ref = plan->kind == QUILLFOLD_PLAN_REF;
  ft.ref_group = ft.ref ? quillfold_plan_ref_group(ctx_, type) : nullptr;
  if (ft.ref && !ft.ref_group) return;  // the kernel reads
  ft.lead = ft.args = ft.rest = 0;
  ft.step = 0;
  for (unsigned i = 0; i < 8; ++i) ft.arg_src[i] = 8, ft.arg_pos[i] = 0xFF;  // none
  bool count_seen = false;
  for (unsigned i = 0; i < plan->active; ++i) {
    const quillfold_operand_plan& o = plan->ops[i];
    if (o.stream != opcodes_) {
      ft.rest_ops[ft.rest++] = o;
      continue;
    }
    if (o.bytes != 1 || o.shift != 0) return;  // the plan's own read
    if (!call) {
      ft.lead_src[ft.lead++] = o.source;
    } else if (o.source == plan->count_operand) {
      // The count must come first in its stream, and be coded whatever it is.
      if (ft.args || o.argument != 0) return;
      count_seen = true;
    } else {
      ft.arg_src[ft.args] = o.source;
      ft.arg_pos[ft.args++] = o.argument;
    }
  }
  if (call && !count_seen) return;
  ft.call = call;
  ft.count = plan->count_operand;
  ft.ready = kCursorReads;
  // A step of the rebuild's own when one matches the format and the reads,
  // and the format's constants agree with the format table.
  const Format f = opcode_format(type);
  const FormatInfo& fi = format_info(f);
  ft.step = 0;
  ft.units = fi.units;
  if (f == kNone || units_of(f) != fi.units || branch_of(f) != format_shape(f).branch) return;
  if (registers_of(f) && registers_of(f) != format_shape(f).registers) return;
  for (unsigned id = 1; id < kStepCount && ft.step == 0; ++id) {
    const StepSpec& k = kSteps[id];
    if (k.format != f || k.call != call || k.ref != bool(ft.ref) || k.rest != ft.rest) continue;
    if (ft.terminal && !may_end(f)) continue;
    bool same = true;
    if (call) {
      same = ft.count == 0 && ft.args == 5;
      for (unsigned i = 0; i < 5 && same; ++i)
        same = ft.arg_src[i] == 2 + i && ft.arg_pos[i] == 1 + i;
    } else {
      same = ft.lead == k.lead;
      for (unsigned i = 0; i < k.lead && same; ++i) same = ft.lead_src[i] == k.lead_src[i];
    }
    for (unsigned i = 0; i < k.rest && same; ++i) {
      const quillfold_operand_plan& o = ft.rest_ops[i];
      same = o.source == k.rest_src[i] && o.bytes == k.rest_bytes[i] &&
             o.shift == k.rest_shift[i] && (!call || o.argument == 0);
    }
    if (k.ref) same = same && plan->ref_operand == k.ref_src;
    if (same) ft.step = static_cast<uint8_t>(id);
  }
  // Compressing: the walk's own coding, by the step or by the format.
  if (C && opcodes_ && type != 0 && (!is_extension_opcode(type) || extensions_enabled()))
    ft.emit = static_cast<uint8_t>(ft.step != 0 ? ft.step : kStepCount + f);
}

template class Walker<true>;
template class Walker<false>;

}  // namespace qfdex
