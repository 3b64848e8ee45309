// quarrybench's result record files decoded for people: what `devsim
// results` prints. The layout is the product's own (quarrybench/core/
// results.h); the names are the item names of quarrybench/core/item_ids.h.
//
// A record file is 256 bytes (as created) or 260 bytes (after the first
// write): 64 entries of kind, item id, supported, result, then three zero
// bytes and the overall verdict byte. Anything else is refused with a text
// that names the offset and what was found.
#pragma once

#include <string>

namespace sim::results {

enum { ANY_KIND = -1, PHONE_KIND = 0, BOARD_KIND = 1 };

// Decodes the file image `bytes`, shown under `label`. `kind` is the kind
// the file must hold (ANY_KIND for a copied file of either kind). Returns ""
// and appends the decoded text to *out, or returns the error and leaves
// *out alone.
std::string decode_records(const std::string& bytes, const std::string& label, int kind,
                           std::string* out);

// The same for a host file.
std::string decode_record_file(const std::string& host_path, const std::string& label, int kind,
                               std::string* out);

}  // namespace sim::results
