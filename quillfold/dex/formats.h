// Dalvik instruction formats and the opcode table: which format each opcode
// has, how its operands sit in its code units, and how operands are coded.
// Internal to the DEX driver.
#pragma once

#include <stdint.h>

namespace qfdex {

// Instruction formats, named as in the Dalvik instruction set.
enum Format : uint8_t {
  kNone = 0,  // opcode without an instruction type
  k10x, k12x, k11n, k11x, k10t, k20t, k30t, k22x, k21t, k21s, k21h, k21c, k23x,
  k22b, k22t, k22s, k22c, k32x, k31i, k31t, k31c, k35c, k3rc, k51l,
  k45cc, k4rcc,  // extension formats (invoke-polymorphic and its range form)
  kFormatCount
};

// Operand kinds; the value is the kind's descriptor bits 3-5.
enum Kind : uint8_t {
  kLiteral = 0x00,
  kIndex = 0x08,
  kRegister = 0x10,
  kBranch = 0x18,
  kCount = 0x20,
};

struct FormatInfo {
  Format format;
  uint8_t units;          // size in 16-bit code units
  uint8_t operand_count;  // operands in coding order
  uint8_t bits[8];        // field width of each operand in the code units
  Kind kinds[8];
};

// The format table (keyed by format) and each opcode's format; inline
// lookups, because the bytecode walk asks for every instruction.
struct OpcodeTable {
  Format format[256];
};
extern const FormatInfo kFormatTable[kFormatCount];
extern const OpcodeTable kOpcodeTable;

// Row of the format table for `f`.
inline const FormatInfo& format_info(Format f) { return kFormatTable[f < kFormatCount ? f : kNone]; }

// Format of opcode `op`, kNone when the driver registers no type for it.
inline Format opcode_format(uint8_t op) { return kOpcodeTable.format[op]; }

// The newer opcodes coded as an extension: invoke-polymorphic (45cc) and
// /range (4rcc), invoke-custom (35c) and /range (3rc), const-method-handle
// and const-method-type (21c). Their type number is the opcode.
constexpr uint8_t kFirstExtensionOpcode = 0xFA;
inline bool is_extension_opcode(uint8_t op) { return op >= kFirstExtensionOpcode; }
// The opcode's name, for messages ("" below 0xFA).
const char* extension_opcode_name(uint8_t op);

// Types of the three payload pseudo-instructions.
constexpr uint8_t kPackedSwitchPayload = 0xF0;
constexpr uint8_t kSparseSwitchPayload = 0xF1;
constexpr uint8_t kFillArrayPayload = 0xF2;

// Opcodes coded through the call transform (count operand 0, registers C..G
// at argument positions 1..5): invoke-virtual .. invoke-interface, and the
// extension's invoke-polymorphic and invoke-custom.
inline bool is_call(uint8_t op) { return (op >= 0x6E && op <= 0x72) || op == 0xFA || op == 0xFC; }

// What the bytecode walk needs of a format besides its table row: the
// branch operand (-1 for none) and a mask of its register operands.
struct FormatShape {
  int8_t branch;
  uint8_t registers;
};
struct ShapeTable {
  FormatShape shape[kFormatCount];
};
extern const ShapeTable kShapes;
inline const FormatShape& format_shape(Format f) { return kShapes.shape[f < kFormatCount ? f : kNone]; }

inline uint64_t sext(uint64_t v, unsigned bits) {
  if (bits >= 64) return v;
  uint64_t m = 1ull << (bits - 1);
  v &= (1ull << bits) - 1;
  return (v ^ m) - m;
}

// Reads the operands of one instruction of format `f` from `u` (at least
// format_info(f).units of them) into ops[0..operand_count). Literals and
// branch offsets are sign-extended; everything else is unsigned. Always
// inline: the bytecode walk decodes every instruction, mostly with the
// format as a constant.
__attribute__((always_inline)) inline void decode_operands(Format f, const uint16_t* u,
                                                          uint64_t* ops) {
  const uint64_t hi = u[0] >> 8;   // AA
  const uint64_t a4 = hi & 0xF;    // A of B|A|op
  const uint64_t b4 = hi >> 4;     // B of B|A|op
  switch (f) {
    case kNone:
    case k10x:
    case kFormatCount:
      break;
    case k12x: ops[0] = a4; ops[1] = b4; break;
    case k11n: ops[0] = a4; ops[1] = sext(b4, 4); break;
    case k11x: ops[0] = hi; break;
    case k10t: ops[0] = sext(hi, 8); break;
    case k20t: ops[0] = sext(u[1], 16); break;
    case k30t: ops[0] = sext(u[1] | (uint64_t(u[2]) << 16), 32); break;
    case k22x: ops[0] = hi; ops[1] = u[1]; break;
    case k21t:
    case k21s:
    case k21h: ops[0] = hi; ops[1] = sext(u[1], 16); break;
    case k21c: ops[0] = hi; ops[1] = u[1]; break;
    case k23x: ops[0] = hi; ops[1] = u[1] & 0xFF; ops[2] = u[1] >> 8; break;
    case k22b: ops[0] = hi; ops[1] = u[1] & 0xFF; ops[2] = sext(u[1] >> 8, 8); break;
    case k22t:
    case k22s: ops[0] = a4; ops[1] = b4; ops[2] = sext(u[1], 16); break;
    case k22c: ops[0] = a4; ops[1] = b4; ops[2] = u[1]; break;
    case k32x: ops[0] = u[1]; ops[1] = u[2]; break;
    case k31i:
    case k31t: ops[0] = hi; ops[1] = sext(u[1] | (uint64_t(u[2]) << 16), 32); break;
    case k31c: ops[0] = hi; ops[1] = u[1] | (uint64_t(u[2]) << 16); break;
    case k35c:
      ops[0] = b4;  // A: argument count
      ops[1] = u[1];
      ops[2] = u[2] & 0xF;
      ops[3] = (u[2] >> 4) & 0xF;
      ops[4] = (u[2] >> 8) & 0xF;
      ops[5] = u[2] >> 12;
      ops[6] = a4;  // G
      break;
    case k3rc: ops[0] = hi; ops[1] = u[1]; ops[2] = u[2]; break;
    case k45cc:
      ops[0] = b4;
      ops[1] = u[1];
      ops[2] = u[2] & 0xF;
      ops[3] = (u[2] >> 4) & 0xF;
      ops[4] = (u[2] >> 8) & 0xF;
      ops[5] = u[2] >> 12;
      ops[6] = a4;
      ops[7] = u[3];  // H: proto index
      break;
    case k4rcc: ops[0] = hi; ops[1] = u[1]; ops[2] = u[2]; ops[3] = u[3]; break;
    case k51l:
      ops[0] = hi;
      ops[1] = u[1] | (uint64_t(u[2]) << 16) | (uint64_t(u[3]) << 32) | (uint64_t(u[4]) << 48);
      break;
  }
}

// The reverse: code units of format `f` from `ops` (each field takes the low
// bits of its operand). Unused fields are zero. Always inline: the rebuild
// writes every instruction through it.
__attribute__((always_inline)) inline void encode_operands(Format f, const uint64_t* ops,
                                                          uint16_t* u) {
  auto lo4 = [](uint64_t v) { return static_cast<uint16_t>(v & 0xF); };
  auto lo8 = [](uint64_t v) { return static_cast<uint16_t>(v & 0xFF); };
  auto lo16 = [](uint64_t v) { return static_cast<uint16_t>(v & 0xFFFF); };
  // u[0] carries the opcode in its low byte; callers set it.
  switch (f) {
    case kNone:
    case k10x:
    case kFormatCount:
      break;
    case k12x:
    case k11n: u[0] |= (lo4(ops[0]) | lo4(ops[1]) << 4) << 8; break;
    case k11x:
    case k10t: u[0] |= lo8(ops[0]) << 8; break;
    case k20t: u[1] = lo16(ops[0]); break;
    case k30t: u[1] = lo16(ops[0]); u[2] = lo16(ops[0] >> 16); break;
    case k22x:
    case k21t:
    case k21s:
    case k21h:
    case k21c: u[0] |= lo8(ops[0]) << 8; u[1] = lo16(ops[1]); break;
    case k23x:
    case k22b: u[0] |= lo8(ops[0]) << 8; u[1] = lo8(ops[1]) | lo8(ops[2]) << 8; break;
    case k22t:
    case k22s:
    case k22c: u[0] |= (lo4(ops[0]) | lo4(ops[1]) << 4) << 8; u[1] = lo16(ops[2]); break;
    case k32x: u[1] = lo16(ops[0]); u[2] = lo16(ops[1]); break;
    case k31i:
    case k31t:
    case k31c: u[0] |= lo8(ops[0]) << 8; u[1] = lo16(ops[1]); u[2] = lo16(ops[1] >> 16); break;
    case k35c:
      u[0] |= (lo4(ops[6]) | lo4(ops[0]) << 4) << 8;
      u[1] = lo16(ops[1]);
      u[2] = lo4(ops[2]) | lo4(ops[3]) << 4 | lo4(ops[4]) << 8 | lo4(ops[5]) << 12;
      break;
    case k3rc: u[0] |= lo8(ops[0]) << 8; u[1] = lo16(ops[1]); u[2] = lo16(ops[2]); break;
    case k45cc:
      u[0] |= (lo4(ops[6]) | lo4(ops[0]) << 4) << 8;
      u[1] = lo16(ops[1]);
      u[2] = lo4(ops[2]) | lo4(ops[3]) << 4 | lo4(ops[4]) << 8 | lo4(ops[5]) << 12;
      u[3] = lo16(ops[7]);
      break;
    case k4rcc:
      u[0] |= lo8(ops[0]) << 8;
      u[1] = lo16(ops[1]);
      u[2] = lo16(ops[2]);
      u[3] = lo16(ops[3]);
      break;
    case k51l:
      u[0] |= lo8(ops[0]) << 8;
      for (int i = 0; i < 4; ++i) u[1 + i] = lo16(ops[1] >> (16 * i));
      break;
  }
}

// Returns, once per process, the operand descriptor of operand j of opcode
// `op` as registered with the kernel.
uint64_t operand_descriptor(uint8_t op, unsigned j);

// Terminal instructions: after them the walk stops unless a branch target
// seen so far lies further on.
inline bool is_terminal(uint8_t type) {
  return (type >= 0x0E && type <= 0x11) || type == 0x27 || (type >= 0x28 && type <= 0x2A) ||
         (type >= kPackedSwitchPayload && type <= kFillArrayPayload);
}

}  // namespace qfdex
