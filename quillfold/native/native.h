/*
 * libquillfold_native: the archive format driver for ELF shared objects
 * (members with the extension "so"), 32-bit ARM and 64-bit ARM.
 *
 * Compressing walks every ELF image of a member: headers go to the direct
 * stream, each section's contents to the stream named after it, after the
 * structured sections (branches in .text, relocation and symbol tables, the
 * hash table, ARM and DWARF unwind tables, exception tables) are split into
 * field streams. Every structured group is decoded again in memory before it
 * is kept; a group that does not rebuild exactly is stored verbatim, which
 * every reader of the format decodes. Bytes that lie in no header and no
 * section are carried in streams 46 and 47.
 *
 * Failures: a member that is not a little-endian ELF file, or whose images do
 * not chain up to its exact size, is refused with QUILLFOLD_E_UNSUPPORTED.
 * Decoding a malformed archive fails the pop with QUILLFOLD_E_PARSE. Nothing
 * here ends the process except allocation failure (through the kernel).
 *
 * Settings read while compressing: FLAGS_omit_gcc_except_table and
 * FLAGS_gcc_except_table_pad_LEB (exported by the kernel), and the strict
 * setting below. Their values are recorded in the archive, so decompressing
 * does not depend on them.
 *
 * Extension: the full symbol table of an unstripped library (.symtab with
 * the .strtab it links) is coded like the dynamic one, in content kinds and
 * streams that the documented layout leaves free (60 to 65); only when it
 * rebuilds exactly, otherwise verbatim as documented. The strict setting
 * turns it off. Archives of members without a .symtab are the same either
 * way.
 */
#ifndef QUILLFOLD_NATIVE_NATIVE_H
#define QUILLFOLD_NATIVE_NATIVE_H

#include "quillfold/kernel/quillfold.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates and registers the driver record ("native_driver", extension
 * "so") once per call; the record lives until the process ends. Call once. */
QUILLFOLD_API quillfold_driver* register_quillfold_native_driver(void);

/* Receives the driver's diagnostics, one complete line per call (for example
 * "Found unexpected elf section: qf_extra.\n": one line per member naming
 * each unknown section once; sections normal in glibc-built files are not
 * reported). The default writes to stderr.
 * NULL restores the default. Set it before archives are processed. */
typedef void (*quillfold_native_message_fn)(const char* line, void* user);
QUILLFOLD_API void quillfold_native_set_message_callback(quillfold_native_message_fn callback,
                                                         void* user);

/* Strict setting (off at load): when on, compressing writes only the
 * documented layout, which every reader of the format decodes; the coded
 * symbol tables (.symtab with its .strtab) are then stored verbatim. Read
 * while compressing; decompressing reads every layout whatever it says. */
QUILLFOLD_API void quillfold_native_set_strict(int on);
QUILLFOLD_API int quillfold_native_get_strict(void);

#ifdef __cplusplus
}
#endif

#endif /* QUILLFOLD_NATIVE_NATIVE_H */
