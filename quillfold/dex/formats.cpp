#include "quillfold/dex/formats.h"

#include "quillfold/kernel/quillfold.h"

namespace qfdex {
namespace {

#define R kRegister
#define I kIndex
#define L kLiteral
#define B kBranch
#define C kCount

}  // namespace

// Keyed by format; operands in coding order as (width, kind).
extern constexpr FormatInfo kFormatTable[kFormatCount] = {
    {kNone, 0, 0, {}, {}},
    {k10x, 1, 0, {}, {}},
    {k12x, 1, 2, {4, 4}, {R, R}},
    {k11n, 1, 2, {4, 4}, {R, L}},
    {k11x, 1, 1, {8}, {R}},
    {k10t, 1, 1, {8}, {B}},
    {k20t, 2, 1, {16}, {B}},
    {k30t, 3, 1, {32}, {B}},
    {k22x, 2, 2, {8, 16}, {R, R}},
    {k21t, 2, 2, {8, 16}, {R, B}},
    {k21s, 2, 2, {8, 16}, {R, L}},
    {k21h, 2, 2, {8, 16}, {R, L}},
    {k21c, 2, 2, {8, 16}, {R, I}},
    {k23x, 2, 3, {8, 8, 8}, {R, R, R}},
    {k22b, 2, 3, {8, 8, 8}, {R, R, L}},
    {k22t, 2, 3, {4, 4, 16}, {R, R, B}},
    {k22s, 2, 3, {4, 4, 16}, {R, R, L}},
    {k22c, 2, 3, {4, 4, 16}, {R, R, I}},
    {k32x, 3, 2, {16, 16}, {R, R}},
    {k31i, 3, 2, {8, 32}, {R, L}},
    {k31t, 3, 2, {8, 32}, {R, B}},
    {k31c, 3, 2, {8, 32}, {R, I}},
    {k35c, 3, 7, {4, 16, 4, 4, 4, 4, 4}, {C, I, R, R, R, R, R}},
    {k3rc, 3, 3, {8, 16, 16}, {C, I, R}},
    {k51l, 5, 2, {8, 64}, {R, L}},
    {k45cc, 4, 8, {4, 16, 4, 4, 4, 4, 4, 16}, {C, I, R, R, R, R, R, I}},
    {k4rcc, 4, 4, {8, 16, 16, 16}, {C, I, R, I}},
};

#undef R
#undef I
#undef L
#undef B
#undef C

namespace {

struct OpcodeRange {
  uint8_t first, last;
  Format format;
};

// Every opcode 0x00..0xE2 of the instruction set and the extension opcodes
// 0xFA..0xFF; gaps (0x3E-0x43, 0x73, 0x79, 0x7A) and 0xE3..0xF9 have no
// type.
constexpr OpcodeRange kOpcodes[] = {
    {0x00, 0x00, k10x}, {0x01, 0x01, k12x}, {0x02, 0x02, k22x}, {0x03, 0x03, k32x},
    {0x04, 0x04, k12x}, {0x05, 0x05, k22x}, {0x06, 0x06, k32x}, {0x07, 0x07, k12x},
    {0x08, 0x08, k22x}, {0x09, 0x09, k32x}, {0x0A, 0x0D, k11x}, {0x0E, 0x0E, k10x},
    {0x0F, 0x11, k11x}, {0x12, 0x12, k11n}, {0x13, 0x13, k21s}, {0x14, 0x14, k31i},
    {0x15, 0x15, k21h}, {0x16, 0x16, k21s}, {0x17, 0x17, k31i}, {0x18, 0x18, k51l},
    {0x19, 0x19, k21h}, {0x1A, 0x1A, k21c}, {0x1B, 0x1B, k31c}, {0x1C, 0x1C, k21c},
    {0x1D, 0x1E, k11x}, {0x1F, 0x1F, k21c}, {0x20, 0x20, k22c}, {0x21, 0x21, k12x},
    {0x22, 0x22, k21c}, {0x23, 0x23, k22c}, {0x24, 0x24, k35c}, {0x25, 0x25, k3rc},
    {0x26, 0x26, k31t}, {0x27, 0x27, k11x}, {0x28, 0x28, k10t}, {0x29, 0x29, k20t},
    {0x2A, 0x2A, k30t}, {0x2B, 0x2C, k31t}, {0x2D, 0x31, k23x}, {0x32, 0x37, k22t},
    {0x38, 0x3D, k21t}, {0x44, 0x51, k23x}, {0x52, 0x5F, k22c}, {0x60, 0x6D, k21c},
    {0x6E, 0x72, k35c}, {0x74, 0x78, k3rc}, {0x7B, 0x8F, k12x}, {0x90, 0xAF, k23x},
    {0xB0, 0xCF, k12x}, {0xD0, 0xD7, k22s}, {0xD8, 0xE2, k22b},
    {0xFA, 0xFA, k45cc}, {0xFB, 0xFB, k4rcc}, {0xFC, 0xFC, k35c}, {0xFD, 0xFD, k3rc},
    {0xFE, 0xFF, k21c},
};

constexpr OpcodeTable make_opcodes() {
  OpcodeTable t{};
  for (const OpcodeRange& r : kOpcodes)
    for (unsigned op = r.first; op <= r.last; ++op) t.format[op] = r.format;
  return t;
}

}  // namespace

// Built at compile time from the ranges above.
extern constexpr OpcodeTable kOpcodeTable = make_opcodes();

namespace {


}  // namespace

namespace {

constexpr FormatShape shape_of(const FormatInfo& fi) {
  FormatShape sh{-1, 0};
  for (unsigned j = 0; j < fi.operand_count; ++j) {
    if (fi.kinds[j] == kBranch) sh.branch = static_cast<int8_t>(j);
    if (fi.kinds[j] == kRegister) sh.registers |= static_cast<uint8_t>(1u << j);
  }
  return sh;
}

constexpr ShapeTable make_shapes() {
  ShapeTable t{};
  for (unsigned f = 0; f < kFormatCount; ++f) t.shape[f] = shape_of(kFormatTable[f]);
  return t;
}

}  // namespace

extern constexpr ShapeTable kShapes = make_shapes();

namespace {
// The register bound reads the register operands of the formats other
// than the calls and ranges among their first three operands.
constexpr bool registers_in_first_three() {
  for (unsigned f = 0; f < kFormatCount; ++f) {
    if (f == k35c || f == k3rc || f == k45cc || f == k4rcc) continue;
    if (kShapes.shape[f].registers & ~7u) return false;
  }
  return true;
}
static_assert(registers_in_first_three(), "a register operand past the third");
}  // namespace


const char* extension_opcode_name(uint8_t op) {
  static const char* const kNames[6] = {"invoke-polymorphic", "invoke-polymorphic/range",
                                        "invoke-custom",      "invoke-custom/range",
                                        "const-method-handle", "const-method-type"};
  return is_extension_opcode(op) ? kNames[op - kFirstExtensionOpcode] : "";
}


uint64_t operand_descriptor(uint8_t op, unsigned j) {
  const FormatInfo& fi = format_info(opcode_format(op));
  Kind k = fi.kinds[j];
  uint64_t d = k;
  if (k == kIndex) d |= QUILLFOLD_DESC_OWN_STREAM;
  if (k == kLiteral) d |= QUILLFOLD_DESC_OWN_STREAM | QUILLFOLD_DESC_SIGNED;
  // Every branch target shares the stream of operand 0 of goto (slot 320).
  if (k == kBranch) d = 0x250019;
  // invoke-virtual .. invoke-interface, and the extension's
  // invoke-polymorphic and invoke-custom: registers C..G are arguments 1..5.
  if (is_call(op) && j >= 2 && j <= 6) d |= uint64_t(j - 1) << 7;
  // if-eq and the instance field operations write B before A.
  if (op == 0x32 || (op >= 0x52 && op <= 0x5F)) {
    if (j == 0) d |= uint64_t(2) << 10;
    if (j == 1) d |= uint64_t(1) << 10;
  }
  return d;
}

}  // namespace qfdex
