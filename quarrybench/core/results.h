// The result record store: two fixed-size record sets in memory (board and
// whole-phone), each mirrored in a file under "/productinfo" that survives
// reboots and is read by the factory line.
//
// File layout (both files, every field one byte): entry i (i = 0 to 63) at
// offset 4 x i is kind (1 board, 0 whole phone), item id (= i), supported
// (the configuration's value when the file was created; only 1 counts for
// the overall verdict) and result (RL_NA, RL_PASS, RL_FAIL, RL_NS). Offsets
// 256 to 258 are zero; byte 259 is the overall verdict (1 PASS, 2 FAIL,
// 0 not decided). Byte 259 is also the result byte of item id 64, so item
// 64's stored verdict is what write_bin last decided once a verdict exists.
// A new file has the 256-byte image; the first write_bin makes it 260
// bytes. Files are written in place from offset 0 and never truncated (the
// factory line may hold them open).
//
// Modes: the directory 0775, the files 0664; nothing here is writable by
// every process.
//
// The record lock guards both sets during file reads and writes and during
// save_result. No other lock is taken while it is held. Nothing here ends
// the process.
#pragma once

#include <stdint.h>

#include "quarrybench/core/registry.h"

#define RESULT_DIR_PATH "/productinfo"
#define PCBA_RESULT_PATH "/productinfo/PCBAtest.txt"
#define PHONE_RESULT_PATH "/productinfo/wholephonetest.txt"

enum {
  RECORD_SET_BYTES = 260,
  RECORD_IMAGE_BYTES = 256,  // a newly created file
  RECORD_IMAGE_ENTRIES = 64,
  RECORD_VERDICT_OFFSET = 259,
  RESULT_DIR_MODE = 0775,
  RESULT_FILE_MODE = 0664,
};

struct record_entry {
  uint8_t kind;
  uint8_t id;
  uint8_t support;
  uint8_t result;
};
struct record_set {
  record_entry entry[ITEM_ID_COUNT];  // entry[64].result is the verdict byte
};
static_assert(sizeof(record_set) == RECORD_SET_BYTES, "record set is the file image");

extern record_set pcba_records;   // board set, "/productinfo/PCBAtest.txt"
extern record_set phone_records;  // whole-phone set, "/productinfo/wholephonetest.txt"

void record_lock(void);
void record_unlock(void);

// "PASS", "FAIL", "NS" or "NA" (any other code).
const char* result_word(int code);

// The overall verdict byte of `set`: 2 at the first counted entry with
// result 2; 1 when every counted entry passed (also when none is counted);
// otherwise the byte it has. Counted: entries 0 to 63 whose supported byte
// is exactly 1 and whose item id byte is not a proposed item's.
uint8_t overall_verdict(const record_set* set);

// The 256-byte image of a new file: entry i = kind, i, case_support[i][1], 0;
// the board image (board != 0) has entry 0's supported byte 0 (the LCD is
// not a board item). Bytes 256 to 259 of `out` are zero.
void initial_image(record_set* out, int board);

// Start-up: sets "/productinfo" to 0775 and creates each missing record
// file with its initial image (mode 0664). A new file is written under a
// temporary name and renamed into place, so a crash never leaves a short
// file behind. Existing files keep their bytes; a world-writable mode on
// them is reduced to 0664. Returns 0, or -1 (logged) on the first failure;
// a board file failure skips the whole-phone file.
int test_result_mkdir(void);

// Writes the current set (by pcba_phone) to `path` with its overall
// verdict: 260 bytes in place at offset 0, then a file system flush.
// Returns 0, or -1 (logged) when the file cannot be opened or written; the
// in-memory set then keeps the verdict byte it had.
int write_bin(const char* path);

// Loads both files into both sets (up to 260 bytes each; a 256-byte file
// leaves the verdict bytes as they were). A file that cannot be opened or
// read leaves its set unchanged and ends the load. Returns 0 or -1 (logged).
int read_bin(void);

// Rebuilds the report list of PCBA_RESULT_MENU, PHONE_RESULT_MENU or
// SUGGEST_RESULT_MENU from the current set; with `write` set also writes
// both files (whole-phone, then board). Other types build nothing.
void updata_test_result(int type, int write);
