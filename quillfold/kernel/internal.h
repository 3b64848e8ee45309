// Private pieces shared by the kernel's translation units. Not installed,
// not for drivers or hosts.
#pragma once

#include <stdio.h>

#include "quillfold/kernel/quillfold.h"

#define QUILLFOLD_HIDDEN __attribute__((visibility("hidden")))

// Stands in for libhollowick's __wrap_malloc: aligned memory that free()
// releases, NULL when none is to be had. Only quillfold_malloc calls it.
QUILLFOLD_HIDDEN void* hollowick_wrap_malloc(size_t size);

[[noreturn]] QUILLFOLD_HIDDEN void quillfold_die(const char* what);

// Codec layer: a stdio stream over `base` through the named codec, or an
// error code (7 unknown name, 6 not obtainable) in *code. Closing it never
// closes `base`.
QUILLFOLD_HIDDEN FILE* open_codec_stream(const char* name, FILE* base, quillfold_result* code);

// Driver runs. `extension` may be NULL. Returns 0 or a code: 7 no driver;
// otherwise the driver's reported failure, or the fault found in the streams
// (3 for a read that ran dry or met malformed values, 10 for an append past
// 4 GiB).
QUILLFOLD_HIDDEN quillfold_result run_driver(uint32_t mode, quillfold_stream_table* table,
                                             quillfold_file* file, const char* extension,
                                             uint32_t version);

// Stream faults of a whole table: the OR of every stream's fault bits.
QUILLFOLD_HIDDEN uint32_t table_faults(const quillfold_stream_table* table);
QUILLFOLD_HIDDEN void stream_release_pages(quillfold_stream* stream);

// Rollback support for all-or-nothing appends: the ends of every stream.
struct StreamMark {
  quillfold_page* tail;
  uint32_t count;
  uint32_t write_offset;
  uint32_t faults;
};
struct TableMark {
  uint32_t slot_count;
  StreamMark* marks;
};
QUILLFOLD_HIDDEN void table_mark(const quillfold_stream_table* table, TableMark* mark);
// Drops every byte appended after `mark` (appends only may happen between).
QUILLFOLD_HIDDEN void table_rollback(quillfold_stream_table* table, const TableMark* mark);
// A new regular table holding a copy of the bytes appended after `mark`.
QUILLFOLD_HIDDEN quillfold_stream_table* table_copy_since(const quillfold_stream_table* table,
                                                          const TableMark* mark);
QUILLFOLD_HIDDEN void table_mark_release(TableMark* mark);

QUILLFOLD_HIDDEN int stream_is_fully_consumed(const quillfold_stream* stream);
// Appends the unread bytes of `from` to `to`; false (nothing appended, the
// OVERFLOW bit set) when `to` would pass 2^32-1 bytes.
QUILLFOLD_HIDDEN bool stream_append_copy(quillfold_stream* to, const quillfold_stream* from);

// Per-run instruction plans, kept in the context's `coding` by run_driver:
// for each type, its operands' streams resolved once per run, so that types
// no transform changes (and calls, whose transform is folded in) are coded
// without a pass over the transform list. Planned only when every
// transform of the run is one of the kernel's and the split transform has
// already run for the type; everything else takes the general path. The
// bytes written and read are those of the general path.
QUILLFOLD_HIDDEN void* coding_plan_create(void);
// The split transform's operations (the plans look for it in the list).
QUILLFOLD_HIDDEN extern const quillfold_transform_ops kSplitOps;
QUILLFOLD_HIDDEN void coding_plan_release(void* plan);

