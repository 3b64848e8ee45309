// `devsim power`: the service host a person uses, run as a program.
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "sim/harness.h"

namespace {

// The steps go after the "power" word and the device's root, so a test lists only what follows
// them. Gives the program's exit code, or -1 when it could not be run to an end or was ended by a
// signal. An exit code is 0 to 255, so -1 can't be mistaken for one.
int devsim(const sim::Device& dev, const std::vector<std::string>& steps, std::string* out) {
  std::vector<std::string> argv{DEVSIM_PATH, "power", dev.root()};
  argv.insert(argv.end(), steps.begin(), steps.end());
  int st = sim::run_command(dev, argv, 20000, out);
  return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(DevsimPower, TwoClientsHoldASceneUntilTheLastLeaves) {
  sim::Device dev;
  std::string out;
  ASSERT_EQ(devsim(dev,
                   {"acquire", "cam", "preview", "camera", "acquire", "rec", "video", "camera",
                    "dump", "release", "cam", "camera", "die", "rec"},
                   &out),
            0)
      << out;
  // Pieces of the output in the order they must come, not the whole of it: other lines may stand
  // between them. 4097 is 0x1001, the id the module gives for "camera".
  const char* const kInOrder[] = {
      "> start\n  module: init()\n",
      "> acquire cam \"preview\" camera\n  module: get_scene_id_by_name(camera)\n",
      "  module: power_hint(4097, &1)\n",
      "> acquire rec \"video\" camera\n  module: get_scene_id_by_name(camera)\n  log:",
      "  log: \thandle:1, Tag:preview\n  log: \thandle:2, Tag:video\n",
      "> release cam camera\n  module: get_scene_id_by_name(camera)\n  log:",
      "> die rec\n  module: power_hint(4097, NULL)\n  log: Enter serviceDied: \n",
  };
  size_t pos = 0;
  for (const char* text : kInOrder) {
    size_t at = out.find(text, pos);
    ASSERT_NE(at, std::string::npos) << "missing after " << pos << ": " << text << "\n" << out;
    // Goes on from one past the start of the match, not from its end, so neighbouring texts may
    // overlap, as with the "  log:" that ends one entry and begins the next.
    pos = at + 1;
  }
  // The service's lines also went to the device log.
  EXPECT_NE(dev.log().find("android.hardware.power@2.0-impl: Enter serviceDied: "),
            std::string::npos);
}

TEST(DevsimPower, RefusesBadSteps) {
  sim::Device dev;
  std::string out;
  // The step has a client but neither tag nor scene. Bad input ends the program with 2, which sets
  // it apart from the -1 of a program that did not exit.
  EXPECT_EQ(devsim(dev, {"acquire", "cam"}, &out), 2);
  EXPECT_NE(out.find("bad step at \"acquire\""), std::string::npos) << out;
  EXPECT_EQ(devsim(dev, {"interactive", "maybe"}, &out), 2);
}

}  // namespace
