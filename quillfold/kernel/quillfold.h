/*
 * libquillfold_kernel: the archive kernel. One header for format drivers and
 * for host programs.
 *
 * An archive keeps its member files as values spread over numbered FIFO byte
 * streams (QUILLFOLD_STREAM_COUNT of them). A driver chosen by the member's
 * extension walks the file and appends each value to the stream of its kind;
 * reading runs the same driver backwards, member by member, in archive order.
 *
 * Result convention. Operations that create or hand out an object return a
 * quillfold_result: the object's address, or an error code 1..17. Operations
 * that only report success return 0 or a code in the same word. Test with
 * quillfold_is_error(); never compare with a literal. Stream-level operations
 * return 0 or -1.
 *
 * Ending the process: allocation failure aborts (quillfold_malloc, _realloc,
 * _calloc, _strdup and every kernel allocation), and so does
 * quillfold_error_to_string() given a value of 18 or more. Nothing else does.
 *
 * Ownership: an archive owns its entries and its stream table. A file handed
 * to quillfold_archive_append_file() stays the caller's (a driver may rewrite
 * some of its bytes while compressing). A file returned by
 * quillfold_archive_pop_file() is the caller's; release it with
 * quillfold_file_destroy(). Stdio streams handed to the kernel stay open and
 * stay the caller's. Memory from quillfold_malloc() and friends is released
 * with quillfold_free().
 *
 * Threads: an archive, its table and its streams are used by one thread at a
 * time. The driver registry has a read-write lock: drivers are registered
 * first; then any number of threads may process different archives at once.
 *
 * All on-disk integers are little-endian.
 */
#ifndef QUILLFOLD_KERNEL_QUILLFOLD_H
#define QUILLFOLD_KERNEL_QUILLFOLD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUILLFOLD_API __attribute__((visibility("default")))
#define QUILLFOLD_LIKELY(x) __builtin_expect(!!(x), 1)
/* The few-instruction reads below, inlined even into large loops. */
#define QUILLFOLD_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define QUILLFOLD_API
#define QUILLFOLD_LIKELY(x) (x)
#define QUILLFOLD_ALWAYS_INLINE inline
#endif

/* ---------------------------------------------------------------- results */

typedef uintptr_t quillfold_result;

enum quillfold_error {
  QUILLFOLD_OK = 0,
  QUILLFOLD_E_BAD_ARGUMENT = 1,
  QUILLFOLD_E_ACCESS = 2,
  QUILLFOLD_E_PARSE = 3,
  QUILLFOLD_E_BAD_STATE = 4,
  QUILLFOLD_E_NO_MEMORY = 5,
  QUILLFOLD_E_IO = 6,
  QUILLFOLD_E_UNSUPPORTED = 7,
  QUILLFOLD_E_VERSION = 8,
  QUILLFOLD_E_OUT_OF_BOUNDS = 9,
  QUILLFOLD_E_OVERFLOW = 10,
  QUILLFOLD_E_SHA1 = 11,
  QUILLFOLD_E_ADLER32 = 12,
  QUILLFOLD_E_DEX_NO_MAP = 13,
  QUILLFOLD_E_DEX_PATCH = 14,
  QUILLFOLD_E_DEX_CLASS_DATA_ORDER = 15,
  QUILLFOLD_E_DEX_SYMBOLS = 16,
  QUILLFOLD_E_UNKNOWN = 17,
  QUILLFOLD_ERROR_LIMIT = 18 /* no object lives below this address */
};

/* 1 when `r` is an error code (nonzero and below QUILLFOLD_ERROR_LIMIT). */
static inline int quillfold_is_error(quillfold_result r) {
  return r != 0 && r < (quillfold_result)QUILLFOLD_ERROR_LIMIT;
}

/* The fixed text of an error code 0..17; aborts for 18 or more. */
QUILLFOLD_API const char* quillfold_error_to_string(quillfold_result code);

/* ------------------------------------------------------------- allocation */

/* Aligned memory (16 bytes at least); never returns NULL: aborts instead. */
QUILLFOLD_API void* quillfold_malloc(size_t size);
QUILLFOLD_API void* quillfold_realloc(void* pointer, size_t size);
QUILLFOLD_API void* quillfold_calloc(size_t count, size_t size);
QUILLFOLD_API char* quillfold_strdup(const char* text);
QUILLFOLD_API void quillfold_free(void* pointer);

/* --------------------------------------------------------------- settings */

/* Largest member size and largest sum of member sizes that an archive may
 * declare, in bytes; a larger one is refused with QUILLFOLD_E_OVERFLOW on
 * append and on read. Default 1 GiB. Stream record bytes read from an
 * archive are capped at twice this value. */
QUILLFOLD_API void quillfold_set_size_limit(uint64_t bytes);
QUILLFOLD_API uint64_t quillfold_get_size_limit(void);

/* Verify on append (default on): after a member is compressed, its values
 * are decoded into a scratch buffer and compared with the original bytes; a
 * member that does not rebuild exactly is refused with
 * QUILLFOLD_E_UNSUPPORTED and leaves the archive as it was. */
QUILLFOLD_API void quillfold_set_verify_on_append(int on);
QUILLFOLD_API int quillfold_get_verify_on_append(void);

/* Settings read by the native driver while compressing (zero at load). */
QUILLFOLD_API extern uint8_t FLAGS_omit_gcc_except_table;
QUILLFOLD_API extern uint32_t FLAGS_gcc_except_table_pad_LEB;

/* ---------------------------------------------------------------- streams */

#define QUILLFOLD_PAGE_SIZE 65536u
#define QUILLFOLD_STREAM_COUNT 2179u
#define QUILLFOLD_OPCODE_STREAM 2048u
#define QUILLFOLD_RAW_STREAM 2049u /* not used by the kernel or its drivers */
#define QUILLFOLD_DIRECT_STREAM 2050u
#define QUILLFOLD_FIRST_POOL_STREAM 2051u
/* A record index at or above this is refused when an archive is read. */
#define QUILLFOLD_MAX_STREAM_SLOTS 65536u

/* Every page buffer is followed by this many readable bytes that mean
 * nothing, so that a read of a value of up to 8 bytes inside a page may load
 * a whole 64-bit word and keep the bytes it asked for (see
 * quillfold_stream_read_le). */
#define QUILLFOLD_PAGE_SLACK 8u

typedef struct quillfold_page {
  struct quillfold_page* next;
  uint8_t* data; /* QUILLFOLD_PAGE_SIZE bytes (the last page of a stream read
                  * from an archive: its bytes), then QUILLFOLD_PAGE_SLACK */
} quillfold_page;

/* Stream fault bits (sticky until the stream is released). */
#define QUILLFOLD_STREAM_DRY 1u      /* a read asked for more than `count` */
#define QUILLFOLD_STREAM_MALFORMED 2u /* a LEB128 or delta run without end */
#define QUILLFOLD_STREAM_OVERFLOW 4u /* an append would pass 2^32-1 bytes */
/* Not a fault: the tail page's buffer holds only write_offset bytes (the
 * last page of a stream read from an archive, sized to its data). The next
 * append first gives the tail a full page. */
#define QUILLFOLD_STREAM_SHORT_TAIL 8u

/* A FIFO of bytes in 64 KiB pages. Invariants: every page but the tail is
 * full; the tail holds write_offset bytes (0..65536); read_offset indexes the
 * next unread byte of the head page and is below 65536 after every read; a
 * page is released as soon as its last byte is read. count > 0 implies head
 * is set. Appends and reads may be mixed on one stream. A stream read from
 * an archive costs what its data holds: an empty record has no page, and
 * the last page of a record is only as long as its bytes (SHORT_TAIL). */
typedef struct quillfold_stream {
  /* head->data (NULL without a head page), so that a read reaches its bytes
   * in one load instead of two dependent ones through the page struct.
   * Changed only with `head` or its buffer. The three fields a read uses
   * come first, within 16 bytes. */
  uint8_t* head_data;
  uint32_t count;
  uint32_t read_offset;
  quillfold_page* head;
  quillfold_page* tail;
  uint32_t write_offset;
  uint32_t faults; /* QUILLFOLD_STREAM_* bits */
} quillfold_stream;

/* Append `length` bytes (nothing for length <= 0). 0, or -1 when the count
 * would pass 2^32-1 (the stream's OVERFLOW bit is then set). */
QUILLFOLD_API int quillfold_stream_add(quillfold_stream* stream, const void* bytes, int64_t length);
/* Slow paths of the inline reads below. Reads that ask for more than the
 * stream holds return -1, set the DRY bit, zero `out` and change nothing
 * else. */
QUILLFOLD_API int _quillfold_stream_peek_slow(quillfold_stream* stream, void* out, uint32_t length,
                                              uint32_t offset);
QUILLFOLD_API int _quillfold_stream_consume_slow(quillfold_stream* stream, void* out,
                                                 uint32_t length);
QUILLFOLD_API void _quillfold_stream_skip_slow(quillfold_stream* stream, uint32_t length);
QUILLFOLD_API void free_page(quillfold_page* page);

/* The next unread byte of the head page (valid while count > 0). */
static QUILLFOLD_ALWAYS_INLINE uint8_t* quillfold_stream_head_bytes(const quillfold_stream* stream) {
  return stream->head_data + stream->read_offset;
}

/* Append `length` bytes: a plain copy when they fit the tail page, else
 * quillfold_stream_add. Same result and bytes as quillfold_stream_add. */
static inline int quillfold_stream_append(quillfold_stream* stream, const void* bytes,
                                          uint32_t length) {
  /* A short tail (a stream read from an archive) is widened by the slow path. */
  if (QUILLFOLD_LIKELY(stream->head != NULL &&
                       (stream->faults & QUILLFOLD_STREAM_SHORT_TAIL) == 0 &&
                       length <= QUILLFOLD_PAGE_SIZE - stream->write_offset &&
                       length <= UINT32_MAX - stream->count)) {
    memcpy(stream->tail->data + stream->write_offset, bytes, length);
    stream->write_offset += length;
    stream->count += length;
    return 0;
  }
  return quillfold_stream_add(stream, bytes, (int64_t)length);
}

/* Copy and consume `length` bytes. 0 or -1 (see the slow path). */
static inline int quillfold_stream_consume(quillfold_stream* stream, void* out, uint32_t length) {
  /* length - 1 < count: 1 <= length <= count, so the head page exists. */
  if (QUILLFOLD_LIKELY(length - 1u < stream->count &&
                       stream->read_offset + length < QUILLFOLD_PAGE_SIZE)) {
    memcpy(out, quillfold_stream_head_bytes(stream), length);
    stream->read_offset += length;
    stream->count -= length;
    return 0;
  }
  return _quillfold_stream_consume_slow(stream, out, length);
}

/* Copy the next `length` bytes without consuming them. 0 or -1. */
static inline int quillfold_stream_peek(quillfold_stream* stream, void* out, uint32_t length) {
  if (QUILLFOLD_LIKELY(length - 1u < stream->count &&
                       stream->read_offset + length < QUILLFOLD_PAGE_SIZE)) {
    memcpy(out, quillfold_stream_head_bytes(stream), length);
    return 0;
  }
  return _quillfold_stream_peek_slow(stream, out, length, 0);
}

/* Drop `length` bytes. Asking for more than count sets DRY and drops none. */
static inline void quillfold_stream_skip(quillfold_stream* stream, uint32_t length) {
  if (QUILLFOLD_LIKELY(length - 1u < stream->count &&
                       stream->read_offset + length < QUILLFOLD_PAGE_SIZE)) {
    stream->read_offset += length;
    stream->count -= length;
    return;
  }
  _quillfold_stream_skip_slow(stream, length);
}

/* The next `length` (1 to 8) bytes as a little-endian value, zero-extended,
 * consumed. Inside the head page one word load; otherwise the slow path.
 * 0 on success, -1 (the value 0, nothing consumed, DRY set) when the stream
 * holds fewer bytes. */
static QUILLFOLD_ALWAYS_INLINE int quillfold_stream_read_le(quillfold_stream* stream,
                                                            uint32_t length, uint64_t* value) {
  if (QUILLFOLD_LIKELY(length - 1u < stream->count &&
                       stream->read_offset + length < QUILLFOLD_PAGE_SIZE)) {
    uint64_t v;
    memcpy(&v, quillfold_stream_head_bytes(stream), 8); /* PAGE_SLACK */
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    *value = v & (~0ull >> (64u - 8u * length));
    stream->read_offset += length;
    stream->count -= length;
    return 0;
  }
  {
    uint8_t le[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint64_t v = 0;
    int rc = _quillfold_stream_consume_slow(stream, le, length);
    for (unsigned i = 0; i < 8; ++i) v |= (uint64_t)le[i] << (8 * i);
    *value = v;
    return rc;
  }
}

/* LEB128 of 32-bit values, 1 to 5 bytes. A read from a stream without a
 * complete value returns 0, consumes nothing and sets DRY (or MALFORMED for
 * five bytes without an end). */
QUILLFOLD_API void stream_add_uleb128(quillfold_stream* stream, uint32_t value);
QUILLFOLD_API void stream_add_sleb128(quillfold_stream* stream, int32_t value);
QUILLFOLD_API uint32_t stream_consume_uleb128(quillfold_stream* stream);
QUILLFOLD_API int32_t stream_consume_sleb128(quillfold_stream* stream);

/* ----------------------------------------------------------- delta coding */

enum quillfold_delta_kind {
  QUILLFOLD_DELTA_U8 = 0,
  QUILLFOLD_DELTA_U16 = 1,
  QUILLFOLD_DELTA_U32 = 2,
  QUILLFOLD_DELTA_U64 = 3,
  QUILLFOLD_DELTA_SLEB128 = 4, /* the kind both drivers use */
  QUILLFOLD_DELTA_NONE = 5     /* the value itself */
};

typedef struct quillfold_delta_encoder {
  uint64_t previous;
  uint32_t kind;
} quillfold_delta_encoder;

QUILLFOLD_API void create_delta_encoder(uint32_t kind, quillfold_delta_encoder* encoder);
/* Fill the 8 bytes of `out` with the coded delta (unused bytes 0). */
QUILLFOLD_API void delta_encode(uint8_t out[8], quillfold_delta_encoder* encoder, uint64_t value);
/* `bytes` are the 8 coded bytes as one little-endian word. 0 for a kind-4
 * run without an end within the 8 bytes. */
QUILLFOLD_API uint8_t get_delta_byte_size(const quillfold_delta_encoder* encoder, uint64_t bytes);
QUILLFOLD_API int64_t delta_decode_SLEB128(quillfold_delta_encoder* encoder, uint64_t bytes);
/* Decode one delta value at the front of the stream and consume its bytes.
 * A stream without a complete value: 0, nothing consumed, DRY or MALFORMED
 * set, the encoder unchanged. */
QUILLFOLD_API int64_t quillfold_stream_delta_decode(quillfold_stream* stream,
                                                    quillfold_delta_encoder* encoder);

/* ----------------------------------------------------------- stream table */

typedef struct quillfold_stream_table quillfold_stream_table;

typedef struct quillfold_stream_table_ops {
  void (*release)(quillfold_stream_table* table);
  quillfold_result (*write)(quillfold_stream_table* table, FILE* out);
} quillfold_stream_table_ops;

struct quillfold_stream_table {
  const quillfold_stream_table_ops* ops;
  uint32_t slot_count;
  quillfold_stream** slots;         /* slot i is stream i; a view may hold NULL */
  quillfold_stream_table* wrapped; /* compatibility view: the table it owns */
  quillfold_stream* block;         /* the streams made at creation, one allocation */
  uint32_t block_count;
};

/* A regular table of `slots` empty streams. */
QUILLFOLD_API quillfold_stream_table* quillfold_stream_table_create(uint32_t slots);
/* Grow to `slots` (more than it has, at most QUILLFOLD_MAX_STREAM_SLOTS);
 * 0, or QUILLFOLD_E_BAD_ARGUMENT. */
QUILLFOLD_API quillfold_result quillfold_stream_table_grow(quillfold_stream_table* table,
                                                           uint32_t slots);
/* Stream records until end of file. Table, or 3 (record cut short, index out
 * of range, duplicate index), 6 (read error), 10 (bytes over the cap).
 * Memory follows the bytes present: an empty record allocates no page, a
 * record's last page is sized to its bytes, and a record's pages are taken
 * only as its bytes arrive. */
QUILLFOLD_API quillfold_result quillfold_stream_table_read(FILE* in);
/* The table's own operations. write: one record per non-empty slot 0..2178
 * holding exactly the unread bytes; 0, 4 (a stream whose pages do not hold
 * its count), 6 (short write) or 8 (compatibility view). */
QUILLFOLD_API void quillfold_stream_table_release(quillfold_stream_table* table);
QUILLFOLD_API quillfold_result quillfold_stream_table_write(quillfold_stream_table* table,
                                                            FILE* out);
/* A view of `slots` entries over the first slots of `table`; owns `table`
 * when `owning` is nonzero. View, or a code. */
QUILLFOLD_API quillfold_result quillfold_compat_stream_table_wrap(quillfold_stream_table* table,
                                                                  uint32_t slots, int owning);

/* ------------------------------------------------------- files, archives */

typedef struct quillfold_file quillfold_file;

typedef struct quillfold_file_ops {
  void (*release_bytes)(quillfold_file* file);
} quillfold_file_ops;

struct quillfold_file {
  const quillfold_file_ops* ops;
  char* name;
  uint8_t* bytes;
  uint32_t size;
};

typedef struct quillfold_entry {
  struct quillfold_entry* next;
  char name[64];     /* NUL-padded, always terminated */
  char extension[8]; /* NUL-padded; may use all 8 bytes */
  uint32_t size;
} quillfold_entry;

typedef struct quillfold_archive {
  quillfold_entry* head;
  quillfold_entry* tail;
  quillfold_stream_table* streams;
  uint32_t version;
  uint32_t failed;     /* 0, or the code of the pop that failed */
  uint64_t total_size; /* sum of the entries' sizes */
} quillfold_archive;

#define QUILLFOLD_MAGIC0 0x50C00100u
#define QUILLFOLD_MAGIC1 0x05ABAF01u
#define QUILLFOLD_VERSION 6u
#define QUILLFOLD_HEADER_SIZE 16u
#define QUILLFOLD_ENTRY_SIZE 76u
#define QUILLFOLD_ENTRY_SIZE_V0 68u
/* Bytes each entry counts toward the size limit (the in-memory entry and
 * its bookkeeping, rounded up generously): an archive holds at most
 * max(limit / QUILLFOLD_ENTRY_CHARGE, QUILLFOLD_MIN_ENTRY_BOUND) entries. */
#define QUILLFOLD_ENTRY_CHARGE 512u
#define QUILLFOLD_MIN_ENTRY_BOUND 4096u
/* The most bytes a member may rebuild per stream byte, and the bytes
 * allowed on top. The drivers of this system stay below 2 per byte over
 * real files; the slack covers what costs no stream bytes at all (the zero
 * padding between ELF segments, headers rebuilt from the layout). Appends
 * hold a member to this bound over its own values, so every archive the
 * kernel writes passes the same check when it is read. */
#define QUILLFOLD_MAX_EXPANSION 4u
#define QUILLFOLD_EXPANSION_SLACK (4u << 20)

/* New empty archive, version 6. */
QUILLFOLD_API quillfold_result quillfold_archive_create(void);
/* Compress `file` into the archive. `extension` may be NULL (the text after
 * the name's last '.'). 0, or: 1 bad name or extension; 4 failed archive;
 * 7 no driver, a member larger than QUILLFOLD_MAX_EXPANSION times its
 * values plus QUILLFOLD_EXPANSION_SLACK, or (verify on) a member that does
 * not rebuild; 10 over the
 * size limit or a stream over 4 GiB; a driver's own reported code. Any
 * failure leaves the archive exactly as it was. */
QUILLFOLD_API quillfold_result quillfold_archive_append_file(quillfold_archive* archive,
                                                             quillfold_file* file,
                                                             const char* extension);
/* Moves every member of `src` (a built archive) to the end of `archive`:
 * the same bytes as appending them to `archive` one by one, since a member's
 * values never depend on the members before it. Lets a host compress
 * members on several threads, each into its own archive. 0, or 4 (either
 * archive failed), 10 (over the size limit or a stream over 4 GiB); on
 * failure both archives are left as they were. `src` is left empty. */
QUILLFOLD_API quillfold_result quillfold_archive_append_archive(quillfold_archive* archive,
                                                                quillfold_archive* src);
/* Header, entries and stream records through the codec. 0, or 4 (failed
 * archive or inconsistent stream), 6, 7 (codec), 8 (version 0/1 table),
 * 10 (more entries than a reader accepts, see QUILLFOLD_ENTRY_CHARGE). */
QUILLFOLD_API quillfold_result quillfold_archive_write(quillfold_archive* archive, FILE* out,
                                                       const char* codec);
/* Read a whole archive through the codec. Archive, or 3, 6, 7, 8, 10.
 * Bounds before anything is allocated: an entry count that a plain regular
 * file cannot hold gives 6; every entry counts QUILLFOLD_ENTRY_CHARGE bytes
 * toward the size limit, so more entries than max(limit / 512, 4096) give
 * 10. */
QUILLFOLD_API quillfold_result quillfold_archive_create_from_file(FILE* in, const char* codec);
/* Rebuild the first remaining member. File, 0 when none remain, or a code:
 * 3 (values missing or malformed), 7 (no driver), the driver's code. After
 * a failed pop the archive is failed and every later pop returns 4. A
 * member's buffer is allocated only when the unread stream bytes could
 * hold it: a size above QUILLFOLD_MAX_EXPANSION times those bytes plus
 * QUILLFOLD_EXPANSION_SLACK fails with 3 before any allocation. */
QUILLFOLD_API quillfold_result quillfold_archive_pop_file(quillfold_archive* archive);
QUILLFOLD_API int quillfold_archive_is_empty(const quillfold_archive* archive);
QUILLFOLD_API void quillfold_archive_destroy(quillfold_archive* archive);

/* A file of `size` zero bytes named by a copy of `name`. */
QUILLFOLD_API quillfold_result quillfold_file_init_allocate(const char* name, uint32_t size);
/* Everything readable from `in`. File, 6 (read error) or 10 (4 GiB or more). */
QUILLFOLD_API quillfold_result quillfold_file_init_read(const char* name, FILE* in);
QUILLFOLD_API void quillfold_file_destroy(quillfold_file* file);
QUILLFOLD_API const char* quillfold_file_get_name(const quillfold_file* file);
QUILLFOLD_API uint32_t quillfold_file_get_size(const quillfold_file* file);
QUILLFOLD_API uint8_t* quillfold_file_get_bytes(const quillfold_file* file);

/* ---------------------------------------------------------------- drivers */

typedef struct quillfold_driver quillfold_driver;
typedef struct quillfold_driver_context quillfold_driver_context;
typedef struct quillfold_transform quillfold_transform;
typedef struct quillfold_instruction_type quillfold_instruction_type;
typedef struct quillfold_instruction_state quillfold_instruction_state;
typedef uint64_t quillfold_operand_descriptor;

/* Handlers return nothing; a driver that cannot process a member says so
 * with quillfold_driver_fail(). */
typedef struct quillfold_driver_handlers {
  void (*compress)(quillfold_driver_context* context);
  void (*decompress)(quillfold_driver_context* context);
  quillfold_transform* (*create_transforms)(quillfold_driver_context* context);
} quillfold_driver_handlers;

#define QUILLFOLD_SKIP_OPERAND (-2)
#define QUILLFOLD_MAX_OPERANDS 8

/* Descriptor bits read by the kernel (all others belong to the driver). */
#define QUILLFOLD_DESC_OWN_STREAM (1ull << 0)
#define QUILLFOLD_DESC_SIGNED (1ull << 2)
#define QUILLFOLD_DESC_ARG_POSITION(d) ((unsigned)(((d) >> 7) & 7u))
#define QUILLFOLD_DESC_SOURCE(d) ((unsigned)(((d) >> 10) & 7u))
#define QUILLFOLD_DESC_SHARE_TYPE(d) ((unsigned)(((d) >> 13) & 0xFFu))
#define QUILLFOLD_DESC_SHARE_OPERAND(d) ((unsigned)(((d) >> 21) & 7u))

#define QUILLFOLD_TYPE_CALL 1u           /* flags bit 0 */
#define QUILLFOLD_TYPE_COUNT_OPERAND 2u  /* flags bit 1: count is operand 1 */

struct quillfold_instruction_type {
  uint8_t type;
  uint8_t operand_count; /* 0..8 */
  uint8_t sizes[14];     /* bit widths; 8, 16, 32, 64 are coded */
  uint32_t flags;
  uint32_t driver_word;
  quillfold_operand_descriptor descriptors[QUILLFOLD_MAX_OPERANDS];
  uint8_t registered;
  uint64_t once_marks; /* bit i: run-once transform at list position i ran */
  int32_t streams[QUILLFOLD_MAX_OPERANDS]; /* split transform result */
};

struct quillfold_driver {
  quillfold_driver* next;
  const quillfold_driver_handlers* handlers;
  quillfold_instruction_type types[256];
  char name[64];
  char extension[8];
  uint8_t reserved[8];
};

enum quillfold_mode { QUILLFOLD_COMPRESS = 0, QUILLFOLD_DECOMPRESS = 1 };

struct quillfold_driver_context {
  quillfold_driver* driver;
  quillfold_file* file;
  uint32_t mode;
  quillfold_transform* transforms;
  quillfold_stream_table* streams;
  uint32_t next_pool_stream;
  uint32_t version;
  uint32_t failure; /* first code given to quillfold_driver_fail, else 0 */
  void* coding;     /* the kernel's per-run instruction plans; NULL is valid */
};

/* Report that this member cannot be processed; the first code wins (0 and
 * values of 18 or more count as QUILLFOLD_E_UNKNOWN). The kernel refuses
 * the append (archive unchanged) or fails the pop. */
QUILLFOLD_API void quillfold_driver_fail(quillfold_driver_context* context, quillfold_result code);
QUILLFOLD_API quillfold_result quillfold_driver_failure(const quillfold_driver_context* context);
/* The next pool stream (slot 2051 first), or NULL after 128 takers; an
 * exhausted pool fails the run with QUILLFOLD_E_OUT_OF_BOUNDS. */
QUILLFOLD_API quillfold_stream* take_pool_stream(quillfold_driver_context* context);
/* Stream of slot `slot` of the running archive, or NULL (and the run fails
 * with QUILLFOLD_E_OUT_OF_BOUNDS) when the table has no such stream. */
QUILLFOLD_API quillfold_stream* quillfold_context_stream(quillfold_driver_context* context,
                                                         uint32_t slot);

QUILLFOLD_API void initialize_driver(quillfold_driver* driver, const char* name,
                                     const char* extension, uint32_t word0, uint32_t word1,
                                     const quillfold_driver_handlers* handlers);
/* Fill type record `type`. 0, or QUILLFOLD_E_BAD_ARGUMENT (count above 8,
 * or a shared-stream descriptor that names a slot at or above 2048); a
 * refused type stays unregistered. */
QUILLFOLD_API quillfold_result register_instruction_type(
    quillfold_driver* driver, uint8_t type, uint8_t count, const uint8_t* sizes, uint32_t flags,
    uint32_t driver_word, const quillfold_operand_descriptor* descriptors);
QUILLFOLD_API void register_driver(quillfold_driver* driver);
/* First registered driver whose extension matches on 8 characters, or NULL. */
QUILLFOLD_API const quillfold_driver* quillfold_find_driver(const char* extension);

/* Stream names, for listings: a driver's namer writes what the driver puts
 * in stream `slot` (for example "dynstr" or ".text, branch targets made
 * absolute") into `out` (`size` bytes, always terminated when size > 0) and
 * returns the name's length, or 0 when the driver puts nothing of its own
 * there. Namers are pure functions of the slot, callable from any thread. */
typedef size_t (*quillfold_stream_namer)(uint32_t slot, char* out, size_t size);
/* Gives `driver` its namer (NULL removes it); call at registration, before
 * archives are processed. */
QUILLFOLD_API void quillfold_set_stream_namer(const quillfold_driver* driver,
                                              quillfold_stream_namer namer);
/* What `driver` puts in `slot`: its namer's name, else the kernel's for the
 * parts of the instruction coding the driver uses ("instruction types and
 * operands of 8 bits", "type 0x6E operand 2", "pool stream 3"). The length
 * written, or 0 (and "" in `out`) when neither knows the slot. */
QUILLFOLD_API size_t quillfold_stream_name(const quillfold_driver* driver, uint32_t slot,
                                           char* out, size_t size);

/* ------------------------------------------------------------- transforms */

typedef struct quillfold_transform_ops {
  void (*apply)(quillfold_transform* transform, quillfold_driver_context* context,
                quillfold_instruction_type* type, quillfold_instruction_state* state);
  void* reserved;
} quillfold_transform_ops;

struct quillfold_transform {
  quillfold_transform* next;
  const quillfold_transform_ops* ops;
  uint8_t run_once;
};

struct quillfold_instruction_state {
  const uint8_t* sizes;
  uint64_t* operands; /* eight values */
  uint64_t position;
  uint64_t offset;
  int32_t overrides[QUILLFOLD_MAX_OPERANDS];
  uint8_t type;
  uint8_t overrides_active;
};

/* Transform objects are single allocations released with quillfold_free. */
QUILLFOLD_API quillfold_transform* create_split_transform(void);
QUILLFOLD_API quillfold_transform* create_call_transform(void);
QUILLFOLD_API quillfold_transform* create_bytecode_ref_transform(quillfold_driver_context* context);

/* 0, or -1 (type unregistered, a stream missing or run dry; the run is then
 * failed too). `operands` holds eight values. */
QUILLFOLD_API int emit_instruction(quillfold_driver_context* context, uint8_t type, uint64_t offset,
                                   uint64_t position, uint64_t* operands);
QUILLFOLD_API int consume_instruction(quillfold_driver_context* context, uint8_t* type,
                                      uint64_t offset, uint64_t position, uint64_t* operands);

/* ------------------------------------------------ instruction reading plans
 * For a driver that rebuilds many instructions in a loop of its own: how
 * this run reads each instruction type, resolved once, so that the driver
 * reads the type byte and the operands inline. A plan reads exactly the
 * bytes consume_instruction reads, in the same order, and gives the same
 * operand values. */

/* One operand read, in reading order. */
typedef struct quillfold_operand_plan {
  quillfold_stream* stream;
  uint8_t source;   /* the operand this read fills */
  uint8_t bytes;    /* 1, 2, 4 or 8 */
  uint8_t shift;    /* sign extension: 64 - 8 x bytes when signed, else 0 */
  uint8_t argument; /* argument position of `source` (calls), 0 for none */
} quillfold_operand_plan;

enum quillfold_plan_kind {
  QUILLFOLD_PLAN_NONE = 0,  /* not planned (yet) */
  QUILLFOLD_PLAN_PLAIN = 1, /* every read of `ops`, in order */
  /* A call: the byte of operand `count_operand` is read first from the
   * stream of its read; operands whose argument position is above that
   * count (as a signed byte) are 0 and not read; the count operand holds
   * the count sign-extended. */
  QUILLFOLD_PLAN_CALL = 2,
  QUILLFOLD_PLAN_GENERAL = 3, /* always through consume_instruction_operands */
  /* A type of the bytecode_ref transform: operand `ref_operand` comes from
   * quillfold_plan_ref_read, the others are read as for PLAIN. */
  QUILLFOLD_PLAN_REF = 4
};

typedef struct quillfold_type_plan {
  uint8_t kind; /* quillfold_plan_kind */
  uint8_t count_operand;
  uint8_t active;        /* entries of ops */
  uint8_t operand_count; /* the type's */
  uint8_t ref_operand;   /* QUILLFOLD_PLAN_REF */
  uint8_t argument_of[QUILLFOLD_MAX_OPERANDS]; /* argument position of each operand */
  quillfold_operand_plan ops[QUILLFOLD_MAX_OPERANDS];
} quillfold_type_plan;

/* One operand read by a plan: the value, sign-extended as planned. */
static QUILLFOLD_ALWAYS_INLINE int quillfold_plan_read_operand(const quillfold_operand_plan* o,
                                                               uint64_t* out) {
  uint64_t v = 0;
  int rc = quillfold_stream_read_le(o->stream, o->bytes, &v);
  *out = (uint64_t)((int64_t)(v << o->shift) >> o->shift);
  return rc;
}

/* Reads the operands of one instruction by a plan of kind PLAIN or CALL
 * (or the reads of a REF plan besides its ref operand) into `operands`
 * (eight values; operands the plan neither reads nor zeroes keep theirs),
 * exactly as consume_instruction does after the type byte. 0, or -1 when a
 * stream ran dry (that operand is then 0). */
static inline int quillfold_plan_read(const quillfold_type_plan* plan, uint64_t* operands) {
  int rc = 0;
  unsigned i;
  if (plan->kind == QUILLFOLD_PLAN_CALL) {
    const unsigned k = plan->count_operand;
    uint64_t count = 0;
    int n;
    for (i = 0; i < plan->active; ++i)
      if (plan->ops[i].source == k) {
        quillfold_stream_read_le(plan->ops[i].stream, 1, &count); /* dry: a count of 0 */
        break;
      }
    n = (int8_t)count;
    for (i = 0; i < plan->operand_count; ++i)
      if ((int)plan->argument_of[i] > n) operands[i] = 0;
    operands[k] = (uint64_t)(int64_t)n;
    for (i = 0; i < plan->active; ++i) {
      const quillfold_operand_plan* o = &plan->ops[i];
      if (o->source == k || (int)o->argument > n) continue;
      rc |= quillfold_plan_read_operand(o, &operands[o->source]);
    }
    return rc;
  }
  for (i = 0; i < plan->active; ++i)
    rc |= quillfold_plan_read_operand(&plan->ops[i], &operands[plan->ops[i].source]);
  return rc;
}

/* The plan of `type` for this run: NULL while the type has none yet (ask
 * again after the type went once through consume_instruction_operands), a
 * plan of kind QUILLFOLD_PLAN_GENERAL when it never will. Valid while the
 * run lasts and the context keeps its stream table and transform list. */
QUILLFOLD_API const quillfold_type_plan* quillfold_instruction_plan(
    quillfold_driver_context* context, uint8_t type);
/* The ref operand of an instruction of `type`, whose plan in this run is of
 * kind QUILLFOLD_PLAN_REF, read from the bytecode_ref transform's streams
 * into operands[plan->ref_operand] (the transform's cache and clock move on
 * as for consume_instruction). Any other type fails the run with
 * QUILLFOLD_E_BAD_ARGUMENT. */
QUILLFOLD_API void quillfold_plan_ref_read(quillfold_driver_context* context, uint8_t type,
                                           uint64_t* operands);
/* The bytecode_ref transform's state for one group of types: its streams,
 * the two field indexes it keeps with the clock reading of their last use,
 * and the transform's clock, which every instruction of its types moves on. */
typedef struct quillfold_ref_group {
  quillfold_stream* selector;
  quillfold_stream* raw;
  quillfold_stream* delta[2];
  uint32_t value[2];
  uint32_t time[2];
  uint32_t* clock;
} quillfold_ref_group;
/* The group of `type`, whose plan in this run is of kind QUILLFOLD_PLAN_REF,
 * for reading its ref operand with quillfold_ref_group_read; NULL for any
 * other type (nothing fails). Valid as long as the type's plan. */
QUILLFOLD_API quillfold_ref_group* quillfold_plan_ref_group(quillfold_driver_context* context,
                                                           uint8_t type);
/* Decompressing: the ref operand of the next instruction of the group into
 * *index, exactly as quillfold_plan_ref_read reads it (a dry stream reads
 * as 0 and sets its DRY bit). 0, or -1 for a selector above 2 (the index is
 * then 0): the caller fails the run with QUILLFOLD_E_PARSE, as
 * quillfold_plan_ref_read does. */
static QUILLFOLD_ALWAYS_INLINE int quillfold_ref_group_read(quillfold_ref_group* g,
                                                            uint64_t* index) {
  const uint32_t now = ++*g->clock;
  uint64_t s = 0, v = 0;
  quillfold_stream_read_le(g->selector, 1, &s);
  if (s == 0) {
    /* A miss: the index itself replaces the entry used longer ago. */
    const unsigned victim = g->time[0] >= g->time[1] ? 1u : 0u;
    quillfold_stream_read_le(g->raw, 2, &v);
    g->value[victim] = (uint32_t)v;
    g->time[victim] = now;
    *index = v & 0xFFFF;
    return 0;
  }
  if (s <= 2) {
    /* A hit: a signed byte of difference from the entry. */
    const unsigned h = (unsigned)s - 1u;
    quillfold_stream_read_le(g->delta[h], 1, &v);
    g->time[h] = now;
    g->value[h] += (uint32_t)(int32_t)(int8_t)v;
    *index = g->value[h] & 0xFFFF;
    return 0;
  }
  *index = 0;
  return -1;
}
/* Compressing: the ref operand of an instruction of `type`, whose plan in
 * this run is of kind QUILLFOLD_PLAN_REF, taken from
 * operands[plan->ref_operand] and written to the bytecode_ref transform's
 * streams (its cache and clock move on as for emit_instruction). The type
 * byte and the plan's other operands are the caller's to append, as
 * emit_instruction does; the bytes are the same. Any other type fails the
 * run with QUILLFOLD_E_BAD_ARGUMENT. */
QUILLFOLD_API void quillfold_plan_ref_write(quillfold_driver_context* context, uint8_t type,
                                            const uint64_t* operands);
/* consume_instruction after the caller has consumed the type byte itself
 * from stream QUILLFOLD_OPCODE_STREAM: 0 or -1 as consume_instruction. */
QUILLFOLD_API int consume_instruction_operands(quillfold_driver_context* context, uint8_t type,
                                               uint64_t offset, uint64_t position,
                                               uint64_t* operands);

#ifdef __cplusplus
}
#endif

#endif /* QUILLFOLD_KERNEL_QUILLFOLD_H */
