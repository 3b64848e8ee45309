// `devsim audio DIR headset N`: the headset state node (0 none, 1 with
// microphone, 2 without); `devsim audio DIR fm LINE...`: loads the FM
// driver with its stations, one scenario line per argument (sim/fm/fm_sim.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "sim/audio/audio_sim.h"
#include "sim/devsim.h"
#include "sim/fm/fm_sim.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: devsim audio DIR headset 0|1|2\n"
          "       devsim audio DIR fm LINE...   (station FREQ RSSI | fail REQUEST)\n");
  return 2;
}

int run_audio(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string root = argv[1];
  std::string err;
  if (strcmp(argv[2], "headset") == 0 && argc == 4) {
    char* end = nullptr;
    long state = strtol(argv[3], &end, 10);
    if (*end || state < 0 || state > 2) return usage();
    err = sim::audio::set_headset_state(root, static_cast<int>(state));
  } else if (strcmp(argv[2], "fm") == 0) {
    std::string lines;
    for (int i = 3; i < argc; i++) lines += std::string(argv[i]) + "\n";
    err = sim::fm::set_scenario(root, lines);
  } else {
    return usage();
  }
  if (!err.empty()) {
    fprintf(stderr, "devsim audio: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

DEVSIM_COMMAND(audio, "audio", "DIR headset N | DIR fm LINE...",
               "the headset state node, or the FM driver and its stations", run_audio);
