// Fuzz target for the telephony item's reader of the "AT+CREG?" answer.
// The input, up to its first zero byte and at most the 511 bytes the item
// keeps of an answer, is the exchange's stored text (the answer's lines
// one after the other, without the final "OK").
// Oracle: no crash or access outside the text (the sanitizers: it lies in a
// buffer of exactly its size, and the reader cuts it in place), and the
// fields read and the verdict equal a model of the answer's grammar:
//   ... "CREG" ... ':' mode [ ',' state [ ',' ... ] ]
// a field read as the AT tokenizer reads one (leading blanks skipped, a
// quoted field up to its closing quote, then a decimal); the state is only
// read for mode 2, and mode 2 with state 1, 5 or 8 is registered.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "quarrybench/items/tel.h"
#include "tests/quarrybench_fuzz/at_fields_model.h"

namespace {

const size_t kAnswerRoom = 511;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* in = reinterpret_cast<const char*>(data);
  const std::string text(in, strnlen(in, size < kAnswerRoom ? size : kAnswerRoom));
  char* buf = static_cast<char*>(malloc(text.size() + 1));
  memcpy(buf, text.c_str(), text.size() + 1);
  creg_answer a;
  int reg = tel_creg_registered(buf, &a);
  free(buf);

  int v[2] = {0, 0};
  int n = fuzz_model::at_ints(text, "CREG", 2, v);
  int fields = n == 0 ? 0 : v[0] != 2 ? 1 : n;
  int want = fields == 2 && (v[1] == 1 || v[1] == 5 || v[1] == 8);
  if (a.fields != fields || reg != want) abort();
  if (a.mode != (fields >= 1 ? v[0] : 0) || a.state != (fields == 2 ? v[1] : 0)) abort();
  return 0;
}
