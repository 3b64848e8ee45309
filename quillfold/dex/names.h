// Names of the DEX driver's streams, for listings (`quillfold -t --stats`).
// Given to the kernel at registration with
//   quillfold_set_stream_namer(driver, qfdex::stream_name);
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qfdex {

// The DEX stream that lands in slot 2083 + k (the driver takes its 81 streams
// from the pool after the transforms' 32).
constexpr uint32_t kFirstDexSlot = 2083;
constexpr uint32_t kDexStreamCount = 81;

// What the driver puts in `slot`, or 0 for slots it does not name (the
// kernel then names the instruction coding's own streams).
size_t stream_name(uint32_t slot, char* out, size_t size);

}  // namespace qfdex
