// DWARF exception-handling pointer encodings, and the bounded byte cursors
// the unwind codings use.
#pragma once

#include <stdint.h>

#include "quillfold/native/internal.h"

namespace qfnative {

constexpr uint8_t kOmit = 0xFF;

// Bytes of a pointer in encoding `enc` in a 64-bit image: 0 for omit, -1 for
// forms the codings do not handle (LEB128 formats, aligned, unknown).
int pointer_size(uint8_t enc);
// The raw field value (signed formats sign-extended); p holds
// pointer_size(enc) bytes.
uint64_t read_pointer(const uint8_t* p, uint8_t enc);
void write_pointer(uint8_t* p, uint8_t enc, uint64_t v);

// Bounded cursors over a section: the kernel's checked reader and writer.
using qfbytes::Reader;
using qfbytes::Writer;
using qfbytes::sleb_size;
using qfbytes::uleb_size;

}  // namespace qfnative
