// `devsim operate DIR [--limit MS] [--from-end | --cursor N] STEP...`: a
// scripted operator; each STEP is "LOG TEXT=>KEY" (KEY a code, a name or
// tap:X,Y) or "LOG TEXT" alone. The last line printed is "cursor N": where
// a following call goes on reading the log.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "sim/devsim.h"
#include "sim/operator/operator.h"

namespace {

int cmd_operate(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: devsim operate DIR [--limit MS] [--from-end | --cursor N] STEP...\n"
            "  STEP  \"LOG TEXT=>KEY\": wait until LOG TEXT is logged after the previous\n"
            "        step's match, then press KEY (a code, a name, or tap:X,Y);\n"
            "        \"LOG TEXT\" alone only waits\n"
            "  --from-end  the first wait looks only at lines logged from now on\n"
            "  --cursor N  the first wait looks from byte N of the log on (the cursor\n"
            "              an earlier call printed last)\n");
    return 2;
  }
  std::string dir = argv[1];
  struct stat st;
  if (stat((dir + "/dev/effects").c_str(), &st) != 0) {
    fprintf(stderr, "devsim operate: %s is not a device tree\n", dir.c_str());
    return 2;
  }
  int limit = 20000;
  size_t cursor = 0;
  int i = 2;
  for (; i < argc; i++) {
    if (strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
      limit = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--cursor") == 0 && i + 1 < argc) {
      cursor = static_cast<size_t>(strtoull(argv[++i], nullptr, 10));
    } else if (strcmp(argv[i], "--from-end") == 0) {
      if (stat((dir + "/dev/log/main").c_str(), &st) == 0) cursor = static_cast<size_t>(st.st_size);
    } else {
      break;
    }
  }
  sim::Operator op(dir, cursor);
  for (; i < argc; i++) {
    sim::OperatorStep s;
    if (!sim::parse_operator_step(argv[i], &s)) {
      fprintf(stderr, "devsim operate: empty step\n");
      return 2;
    }
    std::string err = op.step(s, limit);
    if (!err.empty()) {
      fprintf(stderr, "devsim operate: %s\n", err.c_str());
      return 1;
    }
    if (!s.action.empty()) printf("%s -> %s\n", s.wait.c_str(), s.action.c_str());
  }
  printf("cursor %zu\n", op.cursor());
  return 0;
}

}  // namespace

DEVSIM_COMMAND(operate, "operate", "DIR [--limit MS] [--from-end|--cursor N] \"LOG TEXT=>KEY\"...",
               "a scripted operator: press keys or tap once the log shows each text", cmd_operate);
