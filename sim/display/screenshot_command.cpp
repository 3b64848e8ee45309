// `devsim screenshot DIR [OUT.png]`: the frame the panel shows now, as PNG.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "sim/devsim.h"
#include "sim/display/capture.h"

namespace {

int cmd_screenshot(int argc, char** argv) {
  // argv[0] is the command's own name, so DIR is argv[1]. Wrong usage or a wrong directory exits
  // with 2, a failed capture with 1.
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: devsim screenshot DIR [OUT.png]\n");
    return 2;
  }
  std::string dir = argv[1];
  struct stat st;
  // This path serves as the mark of a device tree, so a mistyped DIR is reported as such and not
  // as a panel that has shown nothing.
  if (stat((dir + "/dev/effects").c_str(), &st) != 0) {
    fprintf(stderr, "devsim screenshot: %s is not a device tree\n", dir.c_str());
    return 2;
  }
  std::string out = argc == 3 ? argv[2] : dir + "/dev/sim/screenshot.png";
  sim::display::Frame frame;
  std::string err = sim::display::last_frame(dir, &frame);
  // The PNG is written only once a frame was read, so a failed read leaves an existing output file
  // alone.
  if (err.empty()) err = sim::display::write_png(frame, out);
  if (!err.empty()) {
    fprintf(stderr, "devsim screenshot: %s\n", err.c_str());
    return 1;
  }
  printf("%s (%dx%d, %s, flip %u)\n", out.c_str(), frame.width, frame.height,
         frame.source.c_str(), frame.flips);
  return 0;
}

}  // namespace

DEVSIM_COMMAND(screenshot, "screenshot", "DIR [OUT.png]",
               "write the frame the panel shows as PNG (default DIR/dev/sim/screenshot.png)",
               cmd_screenshot);
