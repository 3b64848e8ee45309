/*
 * libquillfold_dex: the archive driver for Dalvik executables (extension
 * "dex").
 *
 * Compressing walks the whole DEX structure from the header through the id
 * tables, the class definitions and everything they reference, and the map;
 * every field goes to the stream of its kind, bytecode goes through the
 * kernel's instruction coding, and the non-zero bytes that no item covers
 * travel verbatim. Decompressing walks the file being rebuilt in the same
 * order and writes each item where its rebuilt referencing field points.
 *
 * What it refuses. A member that this driver cannot rebuild byte for byte is
 * refused while compressing (the kernel then leaves the archive unchanged):
 *   QUILLFOLD_E_PARSE (3)         not a DEX file: short, bad magic or
 *                                 version, endian tag, header size
 *   QUILLFOLD_E_OUT_OF_BOUNDS (9) an offset, size, count or index that
 *                                 leaves the file or its table
 *   QUILLFOLD_E_DEX_NO_MAP (13)   map_off is 0
 *   QUILLFOLD_E_DEX_SYMBOLS (16)  more than 65536 type or proto ids
 *   QUILLFOLD_E_UNSUPPORTED (7)   a form that would rebuild differently:
 *                                 a LEB128 that is not the shortest, a
 *                                 string whose utf16_size disagrees with its
 *                                 text, a native or abstract method with
 *                                 code, undefined value types, opcodes
 *                                 without an instruction type, the newer
 *                                 forms with the extensions off (below),
 *                                 unreachable trailing
 *                                 code units, non-zero unused instruction
 *                                 bits, nesting deeper than 64
 * Each refusal says why through the message callback (below).
 * While decompressing, values that do not fit the member (an offset beyond
 * its size, a stream that runs dry, a nesting deeper than 64) fail the pop
 * with 9 or 3; nothing is read or written outside the member.
 *
 * Nothing here ends the process except allocation failure.
 */
#ifndef QUILLFOLD_DEX_QUILLFOLD_DEX_H
#define QUILLFOLD_DEX_QUILLFOLD_DEX_H

#include "quillfold/kernel/quillfold.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the driver "dex_driver" for the extension "dex" with its
 * instruction types, once per process; later calls return the same record.
 * The record lives until the process ends. */
QUILLFOLD_API quillfold_driver* register_quillfold_dex_driver(void);

/* Receives the reason of each refusal (compressing) and of each member that
 * cannot be rebuilt (decompressing), one complete line per call, for
 * example "quillfold_dex: a.dex: refused (7, ...) at 0x1F4: opcode 0x3E has
 * no instruction type\n": the member, the code and its text, the member
 * offset and what was found there. The default writes to stderr; NULL
 * restores it. Set it before archives are processed. */
typedef void (*quillfold_dex_message_fn)(const char* line, void* user);
QUILLFOLD_API void quillfold_dex_set_message_callback(quillfold_dex_message_fn callback,
                                                      void* user);

/* Extensions (on by default): the newer DEX forms are coded instead of
 * refused: opcodes 0xFA..0xFF (invoke-polymorphic, invoke-custom and their
 * range forms, const-method-handle, const-method-type), encoded values of
 * types 0x15 (method type) and 0x16 (method handle), and the call site id
 * and method handle sections with their call site items. A reader of the
 * base format cannot read members coded with them; with extensions
 * off such members are refused with QUILLFOLD_E_UNSUPPORTED (and say why
 * through the message callback), and archives are exactly what the
 * base format describes. Reading needs no setting. */
QUILLFOLD_API void quillfold_dex_set_extensions(int on);
QUILLFOLD_API int quillfold_dex_get_extensions(void);

#ifdef __cplusplus
}
#endif

#endif /* QUILLFOLD_DEX_QUILLFOLD_DEX_H */
