// The raw fallback driver of the quillfold tool: keeps a member's bytes
// whole, in stream 2049 (QUILLFOLD_RAW_STREAM, which no format driver uses),
// under the extension "raw". Only the tool registers it; an archive holding
// raw members needs a reader that registers it too.
#pragma once

#include "quillfold/kernel/quillfold.h"

#define QUILLFOLD_RAW_EXTENSION "raw"

// Registers the driver once per process and returns its record.
quillfold_driver* register_quillfold_raw_driver();
