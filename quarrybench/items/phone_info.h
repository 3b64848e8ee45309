// The pieces behind the phone information screens that more than one unit
// (or a test) reaches: the phase-check record, the serial numbers, the chip
// UID, the Bluetooth and Wi-Fi MAC address files, the bounded text
// replacement, and the shown-line helper of the storage, OTG and NFC items.
//
// Every function here runs on the runner thread (the OTG and NFC workers use
// only item_shown_line). Nothing here ends the process.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Sets colour `colour` (ui.h palette), draws `text` from `row`, column 0,
// and logs "<colour>: <text>" so that a run's screen texts can be followed
// in the log. Returns the next free row.
int item_shown_line(int row, int colour, const char* text);

// Copies `src` into `dst` (of `dst_size` bytes) with every occurrence of
// `from` replaced by `to`. The result is always terminated; 0, or -1 when
// it had to be cut (the cut text is left in `dst`) or `from` is empty.
int str_replace(char* dst, size_t dst_size, const char* src, const char* from, const char* to);

// True when `path` has a ".." component. Paths taken from properties or
// the environment must not climb out of the folder they name.
bool path_has_dotdot(const char* path);

// --- Phase-check record ("miscdata") ---
enum {
  PHASE_SN_MAX = 64,       // the longer serial field (layout B)
  PHASE_NAME_MAX = 15,     // the longer station name field
  PHASE_RECORD_MAX = 492,  // layout B, the larger record
};

struct phase_check {
  int valid;       // 1 when a record of a known layout was read whole
  int layout;      // 'A' or 'B' when valid
  int stations;    // the station count, capped to what the layout holds
  int raw_count;   // the count as stored
  uint32_t tested; // bit k set: station k not tested
  uint32_t failed; // bit k set: station k failed
  int name_len;    // field width of one station name
  char sn1[PHASE_SN_MAX + 1];
  char sn2[PHASE_SN_MAX + 1];
  unsigned char record[PHASE_RECORD_MAX];
};

// The record's device path from "ro.product.partitionpath" and "miscdata"
// into `out`. 0, or -1 (logged) when the property is unset, not absolute,
// holds a ".." component or the path does not fit.
int phase_check_path(char* out, size_t size);
// Reads and decodes the record at the partition path. Always fills `pc`;
// `valid` tells whether a record was found. 0 or -1 as `valid` says.
int phase_check_read(phase_check* pc);
// Decodes a record already read (`len` bytes). 0, or -1 for an unknown
// magic or a record shorter than its layout (then `valid` is 0).
int phase_check_decode(phase_check* pc, const unsigned char* data, size_t len);
// Station k's name, cut at its field width, into `out`.
void phase_check_station_name(const phase_check* pc, int k, char* out, size_t size);

// Serial numbers: the field when the record is valid and it starts with a
// letter or digit, else "Invalid sn1" / "Invalid sn2". `out` gets at most
// size - 1 characters. Returns 0 for a serial, -1 for the invalid text.
int getSn1(const phase_check* pc, char* out, size_t size);
int getSn2(const phase_check* pc, char* out, size_t size);
// The chip UID from the efuse node, or "Invalid". 0 or -1 likewise.
int getUid(char* out, size_t size);

// --- MAC addresses ---
enum { MAC_TEXT_SIZE = 18 };  // "xx:xx:xx:xx:xx:xx" and its terminator

// Six bytes 0x40 0x45 0xDA followed by three bytes of the kernel's random
// source ("/dev/urandom"). 0, or -1 (logged; `mac` then all zero) when the
// source cannot be read.
int create_random_mac(unsigned char* mac);
// Parses "%02x:%02x:%02x:%02x:%02x:%02x". 0 when six fields were read;
// all zero when the text does not parse (still 0); -1 when the file does
// not open (then `mac` is left as it was).
int read_mac_from_file(const char* path, unsigned char* mac);
// Writes the text form (no line end) to `path`, creating the family's
// directory first, and gives the file mode 0644. 0 or -1 (logged).
int write_mac_to_file(const char* path, const unsigned char* mac);
// Copies the first line of `src` (at most 99 characters) to `dst`, the
// family's directory created first, mode 0644. 0 or -1 (logged).
int force_replace_file(const char* dst, const char* src);
// The unit's address, as the identity screen finds it: runtime file, then
// factory copy (Bluetooth); factory copy, then runtime file (Wi-Fi); else a
// random address written to the runtime file. 0, or -1 when no address
// could be had (`mac` all zero).
int generate_bt_mac(unsigned char* mac);
int generate_wifi_mac(unsigned char* mac);
// "%02x:%02x:%02x:%02x:%02x:%02x" into `out` (MAC_TEXT_SIZE bytes).
void mac_to_text(const unsigned char* mac, char* out, size_t size);
