// `devsim modem DIR [--script FILE] [--clear]`: sets the AT channels'
// script and shows their transcript.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sim/devsim.h"
#include "sim/modem/modem.h"

namespace {

// Applies the options while parsing them, left to right, and prints the transcript last. A bad
// argument therefore doesn't undo the ones before it: with "--script a --bogus" the script is
// already replaced when 2 is returned. An unreadable script file returns 1.
int cmd_modem(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: devsim modem DIR [--script FILE] [--clear]\n"
            "  --script FILE  the AT channels' answers (rules 'PATTERN => ANSWER', see sim/modem/modem.h)\n"
            "  --clear        empty the transcript\n"
            "  then prints the transcript ('NODE > COMMAND', 'NODE < LINE')\n");
    return 2;
  }
  std::string dir = argv[1];
  struct stat st;
  // Checked before any option acts, so a mistyped DIR gets no script.
  if (stat((dir + "/dev/effects").c_str(), &st) != 0) {
    fprintf(stderr, "devsim modem: %s is not a device tree\n", dir.c_str());
    return 2;
  }
  for (int i = 2; i < argc; i++) {
    std::string w = argv[i];
    // A "--script" at the end has no FILE and falls through to the unknown argument branch.
    if (w == "--script" && i + 1 < argc) {
      std::ifstream f(argv[++i], std::ios::binary);
      if (!f) {
        fprintf(stderr, "devsim modem: can't read %s\n", argv[i]);
        return 1;
      }
      std::stringstream s;
      s << f.rdbuf();
      sim::modem::set_at_script(dir, s.str());
    } else if (w == "--clear") {
      // A transcript that doesn't exist yet is fine here: the result is ignored.
      unlink(sim::modem::at_transcript_path(dir).c_str());
    } else {
      fprintf(stderr, "devsim modem: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  fputs(sim::modem::at_transcript(dir).c_str(), stdout);
  return 0;
}

}  // namespace

DEVSIM_COMMAND(modem, "modem", "DIR [--script FILE] [--clear]",
               "the simulated modem's AT script and transcript", cmd_modem);
