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

// Reads the operands of one instruction of format `f` from `units` (at least
// format_info(f).units of them) into ops[0..operand_count). Literals and
// branch offsets are sign-extended; everything else is unsigned.
void decode_operands(Format f, const uint16_t* units, uint64_t* ops);
// The reverse: code units of format `f` from `ops` (each field takes the low
// bits of its operand). Unused fields are zero.
void encode_operands(Format f, const uint64_t* ops, uint16_t* units);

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
