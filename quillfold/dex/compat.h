// Reading version-0 archives (internal to the DEX driver).
#pragma once

#include "quillfold/kernel/quillfold.h"

namespace qfdex {

// Whether this archive's DEX members are read through the swapped stream
// view: decided at the archive's first DEX member from whether any of the
// affected streams holds data, then remembered for its stream table.
bool version0_view_needed(quillfold_driver_context* ctx);

// Rotates the register fields that version-0 writers stored in another
// order, in every code item of a rebuilt member (each once).
void version0_repair(quillfold_file* file);

}  // namespace qfdex
