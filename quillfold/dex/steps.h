// The instruction steps shared by both directions: each format's facts as
// constants, the register bound, and the table of steps (a type's reading
// and writing with its plan's reads as constants). Compressing codes a type
// with a step exactly as the rebuild reads it back.
#ifndef QUILLFOLD_DEX_STEPS_H
#define QUILLFOLD_DEX_STEPS_H

#include <stdint.h>

#include "quillfold/dex/formats.h"
#include "quillfold/kernel/quillfold.h"

namespace qfdex {

// A format's facts as constants, for the steps below (prepare checks them
// against the format table before a type uses a step).
constexpr unsigned units_of(Format f) {
  switch (f) {
    case k20t: case k22x: case k21t: case k21s: case k21h: case k21c: case k23x: case k22b:
    case k22t: case k22s: case k22c:
      return 2;
    case k30t: case k32x: case k31i: case k31t: case k31c: case k35c: case k3rc:
      return 3;
    case k45cc: case k4rcc: return 4;
    case k51l: return 5;
    case kNone: case kFormatCount: return 0;
    default: return 1;
  }
}
constexpr int branch_of(Format f) {
  return f == k10t || f == k20t || f == k30t ? 0 : f == k21t || f == k31t ? 1 : f == k22t ? 2 : -1;
}
// Whether a type of format `f` may be terminal (is_terminal): the steps of
// the other formats never end the walk (prepare gives them no terminal type).
constexpr bool may_end(Format f) { return f == k10x || f == k11x || branch_of(f) == 0; }
// Register operands counted by the bound, as a mask (35c, 45cc, 3rc and
// 4rcc have their own rules).
constexpr unsigned registers_of(Format f) {
  switch (f) {
    case k12x: case k22x: case k22b: case k22t: case k22s: case k22c: case k32x: return 0x3;
    case k23x: return 0x7;
    case k11n: case k11x: case k21t: case k21s: case k21h: case k21c: case k31i: case k31t:
    case k31c: case k51l:
      return 0x1;
    default: return 0;
  }
}

// The registers an instruction of format `f` needs, from its operands as
// coded (absent call registers are zero): first plus count for a range,
// the highest present register plus one for a call, else the highest of
// the operands in the mask `registers` plus one.
QUILLFOLD_ALWAYS_INLINE uint64_t register_bound(Format f, unsigned registers, const uint64_t* ops) {
  uint64_t b = 0;
  if (f == k3rc || f == k4rcc) {
    b = ops[2] + ops[0];
  } else if (f == k35c || f == k45cc) {
    if (ops[0] != 0)
      for (unsigned j = 2; j < 7; ++j) b = ops[j] + 1 > b ? ops[j] + 1 : b;
  } else {
    // The register operands of the other formats are among the first three.
    for (unsigned j = 0; j < 3; ++j) {
      const uint64_t r = (registers >> j) & 1 ? ops[j] + 1 : 0;
      b = r > b ? r : b;
    }
  }
  return b;
}
// The same for a format known at compile time.
template <Format F>
QUILLFOLD_ALWAYS_INLINE uint64_t register_bound(const uint64_t* ops) {
  return register_bound(F, registers_of(F), ops);
}

// Registers C..G present in a call, by its count byte (a signed count:
// none for 0 and below, at most five).
struct CallRegisters {
  uint8_t count[256];
};
constexpr CallRegisters make_call_registers() {
  CallRegisters t{};
  for (unsigned b = 0; b < 256; ++b) {
    const int n = b < 128 ? static_cast<int>(b) : static_cast<int>(b) - 256;
    t.count[b] = static_cast<uint8_t>(n <= 0 ? 0 : n >= 5 ? 5 : n);
  }
  return t;
}
constexpr CallRegisters kCallRegisters = make_call_registers();

// One step: an instruction type's whole reading and writing with its
// format and its plan's reads as constants, so that its operands stay in
// registers. `lead` single unsigned bytes come from the opcode stream into
// the operands `lead_src`; `rest` reads of other streams fill `rest_src`
// (`rest_bytes` wide, sign-extended by `rest_shift`); a call takes its count
// and then its present registers C..G (argument positions 1..5, operands 2..6)
// from the opcode stream instead, and reads the rest only for a count of 0
// or more; a type of the bytecode_ref transform gets operand `ref_src` from
// the kernel. prepare() gives a type a step only when its plan reads exactly
// this way.
struct StepSpec {
  Format format;
  uint8_t lead;
  uint8_t lead_src[3];
  uint8_t rest;
  uint8_t rest_src[3];
  uint8_t rest_bytes[3];
  uint8_t rest_shift[3];
  bool call, ref;
  uint8_t ref_src;
};

// The steps, numbered from 1 (0: none).
constexpr StepSpec kSteps[] = {
    {kNone, 0, {}, 0, {}, {}, {}, false, false, 0},
    {k10x, 0, {}, 0, {}, {}, {}, false, false, 0},                          // 1
    {k12x, 2, {0, 1}, 0, {}, {}, {}, false, false, 0},                      // 2
    {k11n, 1, {0}, 1, {1}, {1}, {56}, false, false, 0},                     // 3
    {k11x, 1, {0}, 0, {}, {}, {}, false, false, 0},                         // 4
    {k10t, 0, {}, 1, {0}, {4}, {0}, false, false, 0},                       // 5
    {k20t, 0, {}, 1, {0}, {4}, {0}, false, false, 0},                       // 6
    {k30t, 0, {}, 1, {0}, {4}, {0}, false, false, 0},                       // 7
    {k22x, 1, {0}, 1, {1}, {2}, {0}, false, false, 0},                      // 8
    {k21t, 1, {0}, 1, {1}, {4}, {0}, false, false, 0},                      // 9
    {k21s, 1, {0}, 1, {1}, {2}, {48}, false, false, 0},                     // 10
    {k21h, 1, {0}, 1, {1}, {2}, {48}, false, false, 0},                     // 11
    {k21c, 1, {0}, 1, {1}, {2}, {0}, false, false, 0},                      // 12
    {k23x, 3, {0, 1, 2}, 0, {}, {}, {}, false, false, 0},                   // 13
    {k22b, 2, {0, 1}, 1, {2}, {1}, {56}, false, false, 0},                  // 14
    {k22t, 2, {0, 1}, 1, {2}, {4}, {0}, false, false, 0},                   // 15
    {k22t, 2, {1, 0}, 1, {2}, {4}, {0}, false, false, 0},                   // 16
    {k22s, 2, {0, 1}, 1, {2}, {2}, {48}, false, false, 0},                  // 17
    {k22c, 2, {0, 1}, 1, {2}, {2}, {0}, false, false, 0},                   // 18
    {k32x, 0, {}, 2, {0, 1}, {2, 2}, {0, 0}, false, false, 0},              // 19
    {k31i, 1, {0}, 1, {1}, {4}, {0}, false, false, 0},                      // 20
    {k31t, 1, {0}, 1, {1}, {4}, {0}, false, false, 0},                      // 21
    {k31c, 1, {0}, 1, {1}, {4}, {0}, false, false, 0},                      // 22
    {k35c, 0, {}, 1, {1}, {2}, {0}, true, false, 0},                        // 23
    {k3rc, 1, {0}, 2, {1, 2}, {2, 2}, {0, 0}, false, false, 0},             // 24
    {k51l, 1, {0}, 1, {1}, {8}, {0}, false, false, 0},                      // 25
    {k45cc, 0, {}, 2, {1, 7}, {2, 2}, {0, 0}, true, false, 0},              // 26
    {k4rcc, 1, {0}, 3, {1, 2, 3}, {2, 2, 2}, {0, 0, 0}, false, false, 0},   // 27
    {k21c, 1, {0}, 0, {}, {}, {}, false, true, 1},                          // 28
    {k22c, 2, {1, 0}, 0, {}, {}, {}, false, true, 2},                       // 29
    {k22c, 2, {0, 1}, 0, {}, {}, {}, false, true, 2},                       // 30
};
#define QF_REBUILD_STEPS(X)                                                                 \
  X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) \
  X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30)
constexpr unsigned kStepCount = sizeof kSteps / sizeof kSteps[0];


}  // namespace qfdex

#endif  // QUILLFOLD_DEX_STEPS_H
