// `devsim touch DIR ...`: adds a touch panel, or draws a trace along the
// border or a two-finger pinch on one, so a person can drive the touch
// panel items by hand.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "sim/devsim.h"
#include "sim/input/touch.h"

namespace {

using sim::input::Panel;
using sim::input::TouchProtocol;

// Returns the exit status for bad arguments, so callers can write `return usage()`. Failures of
// the device calls return 1 instead.
int usage() {
  fprintf(stderr,
          "usage: devsim touch DIR panel eventN NAME a|b [MAX_X MAX_Y]\n"
          "       devsim touch DIR [--device eventN] [--no-lift] trace [SIDES]\n"
          "       devsim touch DIR [--device eventN] [--no-lift] pinch [FROM TO]\n"
          "  panel  adds a touch panel in multi-touch protocol A or B (default 720 x 1280)\n"
          "  trace  one finger along the border; SIDES: top,right,bottom,left (default all)\n"
          "  pinch  two fingers closing from FROM to TO panel units apart (default: half\n"
          "         the panel's height to a tenth of it)\n"
          "  the fingers lift half a second after the stroke unless --no-lift\n");
  return 2;
}

// Combines the named sides into a bit mask: "top,left" gives 1 | 8 = 9, and repeating a name
// changes nothing. Returns -1 at the first unknown word.
int sides_of(const std::string& list) {
  int sides = 0;
  size_t at = 0;
  // `<=` lets an empty list or a trailing comma produce an empty word, which is then refused:
  // "top," returns -1.
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    std::string w = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (w == "top") sides |= sim::input::kTop;
    else if (w == "right") sides |= sim::input::kRight;
    else if (w == "bottom") sides |= sim::input::kBottom;
    else if (w == "left") sides |= sim::input::kLeft;
    else return -1;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return sides;
}

// Expects the arguments after the word "panel": argv[0] is the node, argv[1] the name, argv[2] the
// protocol letter, then both maxima or neither.
int add_panel(const std::string& dir, int argc, char** argv) {
  if (argc != 3 && argc != 5) return usage();
  std::string proto = argv[2];
  if (proto != "a" && proto != "b") return usage();
  int max_x = argc == 5 ? atoi(argv[3]) : 720;
  int max_y = argc == 5 ? atoi(argv[4]) : 1280;
  // atoi gives 0 for text that is not a number, so this also refuses such words.
  if (max_x < 1 || max_y < 1) return usage();
  std::string err = sim::input::add_device(
      dir, argv[0],
      sim::input::touch_panel_description(argv[1], max_x, max_y,
                                          proto == "b" ? TouchProtocol::B : TouchProtocol::A));
  if (!err.empty()) {
    fprintf(stderr, "devsim touch: %s\n", err.c_str());
    return 1;
  }
  printf("%s: %s, protocol %s, %d x %d\n", argv[0], argv[1], proto == "b" ? "B" : "A", max_x,
         max_y);
  return 0;
}

int cmd_touch(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string dir = argv[1];
  struct stat st;
  if (stat((dir + "/dev/effects").c_str(), &st) != 0) {
    fprintf(stderr, "devsim touch: %s is not a device tree\n", dir.c_str());
    return 2;
  }
  // Handled before the options and the panel lookup, because the tree may have no touch panel yet.
  if (strcmp(argv[2], "panel") == 0) return add_panel(dir, argc - 3, argv + 3);
  std::string node;
  bool lift = true;
  int i = 2;
  // Options must come before the verb, since the loop stops at the first word without a dash. A
  // --device with no word after it ends in the usage text.
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
      node = argv[++i];
    } else if (strcmp(argv[i], "--no-lift") == 0) {
      lift = false;
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  if (node.empty()) node = sim::input::touch_node(dir);
  Panel panel;
  std::string err;
  // Reading the panel first supplies the size that scales the stroke and the protocol that encodes
  // it.
  if (node.empty() || !sim::input::read_panel(dir, node, &panel, &err)) {
    fprintf(stderr, "devsim touch: %s\n", node.empty() ? "no touch panel" : err.c_str());
    return 1;
  }
  std::string what = argv[i++];
  std::vector<sim::input::Event> events;
  if (what == "trace" && argc - i <= 1) {
    int sides = argc - i == 1 ? sides_of(argv[i]) : sim::input::kAllSides;
    if (sides <= 0) return usage();
    // The step follows the shorter side: 720 / 45 = 16 units on the default panel. A side under 45
    // units gives 0, which border_trace turns into one point per side.
    int step = (panel.max_x < panel.max_y ? panel.max_x : panel.max_y) / 45;
    // Lift is false here and for the pinch, because the lift-off is sent separately after the
    // pause. The insets on the default panel are 720 / 20 = 36 and 1280 / 40 = 32 units.
    events = sim::input::stroke(
        sim::input::border_trace(panel, panel.max_x / 20, panel.max_y / 40, step, sides),
        panel.protocol, false);
  } else if (what == "pinch" && (argc - i == 0 || argc - i == 2)) {
    int from = argc - i == 2 ? atoi(argv[i]) : panel.max_y / 2;
    int to = argc - i == 2 ? atoi(argv[i + 1]) : panel.max_y / 10;
    // 40 steps make 41 frames, both ends included. By default the gap on a 1280-high panel goes
    // from 640 to 128 units.
    events = sim::input::two_finger_stroke(sim::input::pinch(panel, from, to, 40), panel.protocol,
                                           false);
  } else {
    return usage();
  }
  err = sim::input::send(dir, node, events);
  // If the stroke could not be sent, the pause and the lift-off are skipped and the first error is
  // the one reported.
  if (err.empty() && lift) {
    // A person's fingers leave the glass a moment after the stroke.
    timespec pause = {0, 500000000L};
    nanosleep(&pause, nullptr);
    err = sim::input::send(dir, node, sim::input::lift_all(panel.protocol));
  }
  if (!err.empty()) {
    fprintf(stderr, "devsim touch: %s\n", err.c_str());
    return 1;
  }
  // Counts the stroke's events without the lift-off. A default pinch in protocol B prints 41 * 7 +
  // 2 = 289, the 2 being the tracking ids of the first frame.
  printf("%s: %zu events\n", node.c_str(), events.size());
  return 0;
}

}  // namespace

DEVSIM_COMMAND(touch, "touch", "DIR panel eventN NAME a|b | [--device eventN] trace|pinch ...",
               "add a touch panel, or trace its border or pinch it with two fingers", cmd_touch);
