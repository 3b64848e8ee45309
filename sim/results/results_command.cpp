// `devsim results DIR` and `devsim results --file PATH`: the result record
// files of quarrybench, per item, as a person reads them.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "quarrybench/core/results.h"
#include "sim/devsim.h"
#include "sim/results/record_file.h"

namespace {

const char kUsage[] = "usage: devsim results DIR | devsim results --file PATH\n";

// Exit status: 0 every file decoded, 2 a usage error or a file that is
// missing, short or malformed (the other file is still shown).
int cmd_results(int argc, char** argv) {
  bool file = argc > 1 && strcmp(argv[1], "--file") == 0;
  if (file ? argc != 3 : argc != 2 || argv[1][0] == '-') {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string out;
  int status = 0;
  auto show = [&](const std::string& path, const std::string& label, int kind) {
    std::string err = sim::results::decode_record_file(path, label, kind, &out);
    if (!err.empty()) {
      fprintf(stderr, "devsim results: %s\n", err.c_str());
      status = 2;
    }
  };
  if (file) {
    show(argv[2], argv[2], sim::results::ANY_KIND);
  } else {
    std::string dir = argv[1];
    struct stat st;
    if (stat((dir + "/dev/effects").c_str(), &st) != 0) {
      fprintf(stderr, "devsim results: %s is not a device tree\n", dir.c_str());
      return 2;
    }
    show(dir + PCBA_RESULT_PATH, PCBA_RESULT_PATH, sim::results::BOARD_KIND);
    show(dir + PHONE_RESULT_PATH, PHONE_RESULT_PATH, sim::results::PHONE_KIND);
  }
  fputs(out.c_str(), stdout);
  return status;
}

}  // namespace

DEVSIM_COMMAND(results, "results", "DIR | --file PATH",
               "decode quarrybench's result record files (both of DIR, or one copied file)",
               cmd_results);
