// The simulated board's side of the agent's kernel test module
// ("/dev/kestrno", the "kestrino" model library) and the scenario files
// that drive it.
#pragma once

namespace sim::kestrino {

// The I2C register read request: _IOWR('A', 0, 26-byte record). Record:
// [0] bus, [2..3] device address (LE), [4..5] register (LE), [6] 8, [9] 4,
// [10..11] data, filled by the module.
constexpr unsigned long kI2cRead = 0xC01A4100ul;
constexpr int kI2cRecordSize = 26;

// Register map and request record (see kestrno_model.cpp).
constexpr const char* kRegisterMap = "/dev/sim/kestrno";
constexpr const char* kCallsFile = "/dev/sim/kestrno.calls";

}  // namespace sim::kestrino
