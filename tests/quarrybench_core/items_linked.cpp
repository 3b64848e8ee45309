// Every test function of the tables, as the items library will provide
// them: each returns RL_PASS.
#include "quarrybench/core/registry.h"

#define DEFINE_ITEM(name) \
  extern "C" int name(void) { return RL_PASS; }
QB_ITEM_FUNCTIONS(DEFINE_ITEM)
