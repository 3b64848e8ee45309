// `devsim key DIR CODE...`: presses and releases keys, or taps the panel.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "sim/devsim.h"
#include "sim/input/input.h"

namespace {

// Handles the words from left to right and sends each one before looking at the next, so a bad
// word stops the run with the earlier events already delivered. Returns 2 for bad arguments and 1
// when a device call reports an error.
int cmd_key(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: devsim key DIR [--device eventN] CODE...\n"
            "  CODE   a key code or name (power, volumedown, volumeup, back, home, menu,\n"
            "         headset, up, down): press and release\n"
            "  +CODE  press only;  -CODE  release only\n"
            "  tap:X,Y  a one-finger tap on the touch panel\n");
    return 2;
  }
  std::string dir = argv[1];
  struct stat st;
  if (stat((dir + "/dev/effects").c_str(), &st) != 0) {
    fprintf(stderr, "devsim key: %s is not a device tree\n", dir.c_str());
    return 2;
  }
  std::string node;
  for (int i = 2; i < argc; i++) {
    std::string w = argv[i];
    std::string err;
    // Applies to the words after it, until another --device: in `114 --device event2 115` only 115
    // is sent to event2. While `node` is empty the called function picks the device.
    if (w == "--device" && i + 1 < argc) {
      node = argv[++i];
      continue;
    }
    if (w.rfind("tap:", 0) == 0) {
      int x = 0, y = 0;
      if (sscanf(w.c_str() + 4, "%d,%d", &x, &y) != 2) {
        fprintf(stderr, "devsim key: \"%s\" is not tap:X,Y\n", w.c_str());
        return 2;
      }
      err = sim::input::tap(dir, x, y, node);
    } else {
      // -1 stands for a word without a sign. "+power" gives value 1 and "-power" value 0, and the
      // sign is cut off before the name is looked up.
      int value = -1;  // click
      if (w[0] == '+' || w[0] == '-') {
        value = w[0] == '+' ? 1 : 0;
        w = w.substr(1);
      }
      int code = sim::input::key_code(w);
      if (code < 0) {
        // argv[i] still has the sign that `w` has lost, so the message shows the word as typed.
        fprintf(stderr, "devsim key: \"%s\" is not a key code or name\n", argv[i]);
        return 2;
      }
      err = value < 0 ? sim::input::click(dir, code, node) : sim::input::key(dir, code, value, node);
    }
    if (!err.empty()) {
      fprintf(stderr, "devsim key: %s\n", err.c_str());
      return 1;
    }
  }
  return 0;
}

int cmd_input(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr,
            "usage: devsim input DIR [eventN DESCRIPTION]\n"
            "  without a node: the board's keypad (event0) and touch panel (event1)\n"
            "  DESCRIPTION: key=value lines, e.g. 'name=trackball rel=0 1'\n");
    return 2;
  }
  std::string dir = argv[1];
  struct stat st;
  if (stat((dir + "/dev/effects").c_str(), &st) != 0) {
    fprintf(stderr, "devsim input: %s is not a device tree\n", dir.c_str());
    return 2;
  }
  // The added newline ends the last line of a description given as one shell argument.
  std::string err = argc == 2 ? sim::input::add_default_devices(dir)
                              : sim::input::add_device(dir, argv[2], std::string(argv[3]) + "\n");
  if (!err.empty()) {
    fprintf(stderr, "devsim input: %s\n", err.c_str());
    return 1;
  }
  // Lists every node of the tree, not just those this call added. A node whose description cannot
  // be read is left out, and the exit status stays 0.
  for (const std::string& n : sim::input::nodes(dir)) {
    sim::input::Description d;
    if (sim::input::read_description(dir + "/dev/input/" + n, &d, &err))
      printf("%s: %s\n", n.c_str(), d.name.c_str());
  }
  return 0;
}

}  // namespace

DEVSIM_COMMAND(input, "input", "DIR [eventN DESCRIPTION]",
               "add input devices: the board's keypad and touch panel, or one described", cmd_input);
DEVSIM_COMMAND(key, "key", "DIR [--device eventN] CODE|+CODE|-CODE|tap:X,Y ...",
               "press and release keys or tap the touch panel of the device", cmd_key);
