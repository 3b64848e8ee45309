// devsim: lays out simulated devices, runs programs on them and shows what
// happened. Sub-commands come from the libraries linked in (sim/devsim.h).
#include <stdio.h>
#include <string.h>

#include "sim/devsim.h"

static void usage(FILE* out) {
  fprintf(out, "usage: devsim COMMAND DIR [ARGS...]\n\ncommands:\n");
  for (const sim::DevsimCommand* const* c = sim::devsim_commands(); *c; c++)
    fprintf(out, "  %s %s\n      %s\n", (*c)->name, (*c)->usage, (*c)->help);
}

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const sim::DevsimCommand* const* c = sim::devsim_commands(); *c; c++)
    if (strcmp((*c)->name, argv[1]) == 0) return (*c)->run(argc - 1, argv + 1);
  fprintf(stderr, "devsim: unknown command \"%s\"\n", argv[1]);
  usage(stderr);
  return 2;
}
