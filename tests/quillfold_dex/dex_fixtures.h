// DEX fixtures described in readable form and built at test time: rows that
// must round-trip, and rows that break one thing and must be refused with a
// named code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "quillfold/kernel/quillfold.h"
#include "tests/quillfold_dex/dex_builder.h"

namespace dextest {

struct Fixture {
  std::string name;
  std::function<Bytes()> build;
  bool dexdump_clean = true;  // a well-formed DEX file that dexdump accepts
};

struct Refusal {
  std::string name;
  std::function<Bytes()> build;
  quillfold_result code;
  std::string reason;           // part of the driver's message line
  bool extensions_off = false;  // refused only with the extensions off
};

std::vector<Fixture> round_trip_fixtures();
std::vector<Refusal> refusal_fixtures();

// Single fixtures of the golden stream tests.
Bytes static_byte_fixture();
Bytes no_class_data_fixture();
Bytes invoke_fixture();
Bytes operand_order_fixture();
Bytes packed_switch_fixture();
Bytes trailer_fixture();
// Every extension form: the six newer opcodes, method type and method
// handle values, call site ids and items, method handles (version 038).
Bytes extension_fixture();
// Call sites and method handles that no code uses.
Bytes unused_call_sites_fixture();
// One invoke-polymorphic {v0, v1} and return-void.
Bytes invoke_polymorphic_fixture();

}  // namespace dextest
