// Archive helpers shared by the DEX driver's tests, corpus test and fuzz
// target: in-memory append, write, read and pop.
#pragma once

#include <stdint.h>

#include <vector>

#include "quillfold/kernel/quillfold.h"

namespace dextest {

using Bytes = std::vector<uint8_t>;

// Registers the DEX driver (once) and appends `dex` as member `name`: 0 or
// the kernel's code.
quillfold_result append(quillfold_archive* archive, const Bytes& dex, const char* name);
// The archive written plain ("qfd").
Bytes write_archive(quillfold_archive* archive);
// Reads an archive and pops every member into `out`: 0, or the first code.
quillfold_result read_all(const Bytes& archive, std::vector<Bytes>* out);
// append + write + read + pop of one member; `rebuilt` receives the member.
quillfold_result round_trip(const Bytes& dex, Bytes* rebuilt);

}  // namespace dextest
