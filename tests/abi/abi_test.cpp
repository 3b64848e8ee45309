// Record layouts that are facts of the target's 32-bit ABI. On the 32-bit
// build they are asserted at compile time as the target has them; on a
// 64-bit host the same records are checked through sizeof/offsetof with the
// sizes they must have there.
#include <linux/input.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <gtest/gtest.h>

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
#endif

TEST(Abi, InputEventRecordSize) {
  EXPECT_EQ(sizeof(struct input_event), kTarget32 ? 16u : 24u);
  EXPECT_EQ(offsetof(struct input_event, type), kTarget32 ? 8u : 16u);
  EXPECT_EQ(sizeof(struct input_event) - offsetof(struct input_event, type), 8u);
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

}  // namespace
