// Allocation entry points of the kernel and its drivers. Every function here
// ends the process (abort) when memory cannot be had; none returns NULL.
#include <stdlib.h>
#include <string.h>

#include "quillfold/kernel/internal.h"

// Stand-in for libhollowick's __wrap_malloc, the maker's allocator that the
// kernel takes its memory from on the device: aligned blocks that libc's
// free() releases. Here: 16-byte aligned blocks from posix_memalign (glibc
// malloc already aligns to 16 on 64-bit hosts; the explicit call keeps the
// guarantee on 32-bit builds too).
void* hollowick_wrap_malloc(size_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, 16, size ? size : 1) != 0) return nullptr;
  return p;
}

void quillfold_die(const char* what) {
  fprintf(stderr, "quillfold: %s\n", what);
  abort();
}

extern "C" {

void* quillfold_malloc(size_t size) {
  void* p = hollowick_wrap_malloc(size);
  if (!p) quillfold_die("out of memory");
  return p;
}

void* quillfold_realloc(void* pointer, size_t size) {
  void* p = realloc(pointer, size ? size : 1);
  if (!p) quillfold_die("out of memory");
  return p;
}

void* quillfold_calloc(size_t count, size_t size) {
  void* p = calloc(count ? count : 1, size ? size : 1);
  if (!p) quillfold_die("out of memory");
  return p;
}

char* quillfold_strdup(const char* text) {
  char* p = strdup(text);
  if (!p) quillfold_die("out of memory");
  return p;
}

void quillfold_free(void* pointer) { free(pointer); }

}  // extern "C"
