// Record layouts that are facts of the target's 32-bit ABI. On the 32-bit
// build they are asserted at compile time as the target has them; on a
// 64-bit host the same records are checked through sizeof/offsetof with the
// sizes they must have there.
#include <linux/input.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "kestrino/kestrino.h"
#include "quarrybench/core/eng_modules.h"
#include "quillfold/kernel/quillfold.h"

namespace {

constexpr bool kTarget32 = sizeof(void*) == 4;

// The archive result word carries an address or an error code below 18.
static_assert(sizeof(quillfold_result) == sizeof(void*), "result word is pointer-sized");
static_assert(QUILLFOLD_ERROR_LIMIT == 18, "codes are 1 to 17");

#if defined(__arm__)
static_assert(sizeof(void*) == 4 && sizeof(long) == 4, "32-bit ARM");
static_assert(sizeof(struct input_event) == 16, "input_event on the target");
static_assert(offsetof(struct input_event, type) == 8, "time is two 32-bit words");
static_assert(sizeof(quillfold_entry) == 80, "next, name[64], extension[8], size");
static_assert(sizeof(struct kestrino_module) == 16, "next, prev, u16 id, handler");
static_assert(offsetof(struct kestrino_module, handler) == 12, "id padded to 4");
static_assert(sizeof(struct kestrino_callback) == 8, "u16 id, handler");
static_assert(sizeof(struct eng_callback) == 52, "extension module record");
static_assert(offsetof(struct eng_callback, eng_linuxcmd_func) == 48, "handler is the last word");
#endif

TEST(Abi, InputEventRecordSize) {
  EXPECT_EQ(sizeof(struct input_event), kTarget32 ? 16u : 24u);
  EXPECT_EQ(offsetof(struct input_event, type), kTarget32 ? 8u : 16u);
  EXPECT_EQ(sizeof(struct input_event) - offsetof(struct input_event, type), 8u);
}

TEST(Abi, KestrinoPluginRecords) {
  // Four pointer-sized words on the target; on a 64-bit host the id still
  // sits right after the two links and the handler is pointer-aligned.
  EXPECT_EQ(sizeof(struct kestrino_module), 4 * sizeof(void*));
  EXPECT_EQ(offsetof(struct kestrino_module, cmd), 2 * sizeof(void*));
  EXPECT_EQ(offsetof(struct kestrino_module, handler), 3 * sizeof(void*));
  EXPECT_EQ(sizeof(struct kestrino_callback), 2 * sizeof(void*));
}

TEST(Abi, ArchiveEntryAndResultWord) {
  EXPECT_EQ(offsetof(quillfold_entry, name), sizeof(void*));
  EXPECT_EQ(offsetof(quillfold_entry, extension), sizeof(void*) + 64);
  EXPECT_EQ(offsetof(quillfold_entry, size), sizeof(void*) + 72);
  // A real allocation never lands where an error code could be mistaken
  // for it.
  void* p = quillfold_malloc(1);
  EXPECT_FALSE(quillfold_is_error(reinterpret_cast<quillfold_result>(p)));
  quillfold_free(p);
  for (quillfold_result code = 1; code < 18; code++) EXPECT_TRUE(quillfold_is_error(code));
  EXPECT_FALSE(quillfold_is_error(0));
}

TEST(Abi, EngineeringModuleRecord) {
  // Offsets 0 to 39 do not depend on the pointer size; the three function
  // words follow from 40.
  EXPECT_EQ(offsetof(struct eng_callback, type), 4u);
  EXPECT_EQ(offsetof(struct eng_callback, subtype), 5u);
  EXPECT_EQ(offsetof(struct eng_callback, at_cmd), 6u);
  EXPECT_EQ(offsetof(struct eng_callback, zero), 38u);
  EXPECT_EQ(offsetof(struct eng_callback, func1), 40u);
  EXPECT_EQ(offsetof(struct eng_callback, func2), 40u + sizeof(void*));
  EXPECT_EQ(offsetof(struct eng_callback, eng_linuxcmd_func), 40u + 2 * sizeof(void*));
  EXPECT_EQ(sizeof(struct eng_callback), kTarget32 ? 52u : 64u);
}

}  // namespace
