// The fingerprint sensor's factory library on the simulated board, loaded
// by quarrybench as "/vendor/lib/libprobecell.so". Six functions without
// arguments that return int; what each answers comes from the scenario file
// "$DEVICE_ROOT/dev/sim/probecell", one line per function:
//
//   factory_init=0
//   finger_detect=-1 -1 -1 0      successive answers; the last one repeats
//
// A function without a line answers 0. Every call is appended by name to
// "$DEVICE_ROOT/dev/sim/probecell.calls", one per line, so a scenario can
// check the order. Loaded into the program under test, so it uses nothing
// but the C library.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The n-th answer (0-based) scripted for `name`, or 0.
int answer(const char* name, int n) {
  const char* root = getenv("DEVICE_ROOT");
  if (!root) return 0;
  char path[4096];
  snprintf(path, sizeof path, "%s/dev/sim/probecell.calls", root);
  if (FILE* log = fopen(path, "a")) {
    fprintf(log, "%s\n", name);
    fclose(log);
  }
  snprintf(path, sizeof path, "%s/dev/sim/probecell", root);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char line[512];
  int value = 0;
  size_t len = strlen(name);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, name, len) != 0 || line[len] != '=') continue;
    char* p = line + len + 1;
    for (int i = 0;; i++) {
      char* end;
      long v = strtol(p, &end, 10);
      if (end == p) break;  // no more answers: the last one stands
      value = static_cast<int>(v);
      if (i == n) break;
      p = end;
    }
    break;
  }
  fclose(f);
  return value;
}

int calls_of_detect = 0;

}  // namespace

extern "C" {
int factory_init(void) {
  calls_of_detect = 0;
  return answer("factory_init", 0);
}
int spi_test(void) { return answer("spi_test", 0); }
int interrupt_test(void) { return answer("interrupt_test", 0); }
int deadpixel_test(void) { return answer("deadpixel_test", 0); }
int finger_detect(void) { return answer("finger_detect", calls_of_detect++); }
int factory_exit(void) { return answer("factory_exit", 0); }
}
