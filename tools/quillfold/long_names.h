// Member names longer than the entry's 64-byte name field. Such a member is
// stored under a short name that keeps its extension ("~17.png", "~3.dex"),
// and one raw member of the reserved name kNameTableMember, written last,
// maps each short name back to the full path. A reader that knows only the
// entry table and the raw fallback still reads every member, under its
// short name; this tool shows and restores the full names.
//
// The name table member's bytes (all integers little-endian):
//   0   8  magic "QFNAMES1"
//   8   4  pair count N
//   12  ... N pairs, each: the short name, a NUL, the full name, a NUL
// Nothing follows the last pair. A short name is the name of an earlier
// entry of the same archive; no entry and no full name appears twice.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The reserved entry name of the name table. A file of this very name is
// stored under a short name too, so the name is never an ordinary member.
extern const char kNameTableMember[];

// The longest member name the tool packs or restores (a path the system
// can still open in one call).
const size_t kMaxMemberName = 4095;

// True when `name` can stand in the entry's name field as it is.
bool fits_entry_name(const std::string& name);

// Hands out short names "~N.EXT" (or "~N" when the extension does not
// fit), N counting from 1, never one of the names in `taken` (the members
// stored under their own names) nor one handed out before.
class ShortNamer {
 public:
  explicit ShortNamer(std::set<std::string> taken) : taken_(std::move(taken)) {}
  std::string next(const std::string& full_name);

 private:
  std::set<std::string> taken_;
  uint64_t counter_ = 0;
};

using NamePairs = std::vector<std::pair<std::string, std::string>>;  // (short, full)

// The name table member's bytes for `pairs`, in that order.
std::vector<uint8_t> encode_name_table(const NamePairs& pairs);

// Parses the name table. False with the reason in *why for a bad magic, a
// count that does not match its pairs, a name cut short or empty, bytes
// after the last pair, or a short name listed twice. Which entries the
// names belong to is checked by the caller, who knows the archive.
bool decode_name_table(const uint8_t* bytes, size_t size, std::map<std::string, std::string>* out,
                       std::string* why);

// Decimal with thousands separators: 3841 -> "3,841".
std::string with_commas(uint64_t n);
