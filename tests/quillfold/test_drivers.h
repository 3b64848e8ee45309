// Test-only format drivers, registered once per process by
// register_test_drivers(). Each serves one extension:
//   "tst"      bytes kept whole in the raw stream (2049)
//   "leb"      u32 words as ULEB128, SLEB128 and kind-4 deltas on pool streams
//   "ins"      a small instruction language through emit/consume_instruction
//              with the split, call and bytecode_ref transforms
//   "fail"     appends some bytes, then reports code 9 through the failure channel
//   "lossy"    stores the bytes but rebuilds zeros (verify must refuse it)
//   "extra"    stores one byte more than it reads back
//   "greedy"   reads one byte more than it stored
//   "tstlong8" like "tst", with an extension that fills all 8 bytes
//   "hollow"   stores nothing, rebuilds zeros (a member that costs no values)
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "quillfold/kernel/quillfold.h"

void register_test_drivers();

// The "ins" driver's instruction types, for tests that code by hand.
quillfold_driver* test_instruction_driver();

// Bytes of a little "ins" program (see test_drivers.cpp for the language).
std::vector<uint8_t> ins_program(uint32_t seed, size_t instructions);

// A quillfold_file from bytes; owned by the caller (quillfold_file_destroy).
quillfold_file* make_file(const std::string& name, const std::vector<uint8_t>& bytes);
