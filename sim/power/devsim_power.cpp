// `devsim power DIR STEP...`: a service host for the power hint service on
// a device tree. It installs the service library and the simulated module
// when they are missing, loads the service as the platform's host does, runs
// the steps in order in one process (so holds persist from step to step)
// and after each step prints the module calls and the service's log lines
// it caused.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host/host_files.h"
#include "platform/hidl/hidl.h"
#include "platform/log.h"
#include "power_hints/interfaces/power.h"
#include "sim/devsim.h"
#include "sim/power/power_sim.h"

namespace {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hidl::base::V1_0::IBase;
using ::android::hardware::power::V1_0::PowerHint;
using ::android::hardware::power::V1_0::PowerStatePlatformSleepState;
using ::vendor::wdmk::hardware::power::V2_0::IPower;

const char kUsage[] =
    "usage: devsim power DIR STEP...\n"
    "steps (run in order, in one service process):\n"
    "  acquire CLIENT TAG SCENE   hold SCENE (a number, or a scene name) for CLIENT\n"
    "  release CLIENT SCENE       drop CLIENT's hold of SCENE\n"
    "  die CLIENT                 CLIENT's process dies\n"
    "  name SCENE_NAME            the module's id for a scene name\n"
    "  dump                       the service's request map\n"
    "  hint HINT DATA             a standard power hint\n"
    "  interactive on|off         screen state\n"
    "  gnss start|kill            the GNSS extension service\n"
    "  stats                      platform sleep statistics\n";

// Must match the log's text up to and including the blank, because report() both selects lines by
// it and prints what follows it.
constexpr const char* kPowerTag = "android.hardware.power@2.0-impl: ";

// Numbers in decimal or 0x hex; false for anything else.
bool parse_int(const char* text, long* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 0);
  // Rejects text without digits as well as trailing characters, so "12" is a number while "12ab"
  // is left to be taken as a name.
  if (end == text || *end != 0) return false;
  *out = v;
  return true;
}

// Holds what must last from step to step: the service, the clients by name, the GNSS extension and
// the position in the log. step() runs one step and then calls report(), so that what is printed
// belongs to the step just run.
class Host {
 public:
  // `log_offset`: where in the device log this host's lines begin.
  Host(const std::string& root, sp<IPower> power, size_t log_offset)
      : root_(root), power_(std::move(power)), log_offset_(log_offset) {}

  // Runs the step at argv[*i] and moves *i past it. False on a usage error.
  bool step(char** argv, int argc, int* i) {
    // True when the step's n arguments are all there: with argc 6 and *i at 2, "acquire" finds its
    // 3 arguments at 3 to 5. A step that lacks some matches no branch and ends as a usage error.
    auto need = [&](int n) { return *i + n < argc; };
    std::string op = argv[*i];
    if (op == "acquire" && need(3)) {
      const char* client = argv[*i + 1];
      const char* tag = argv[*i + 2];
      const char* scene = argv[*i + 3];
      printf("> acquire %s \"%s\" %s\n", client, tag, scene);
      long id;
      // A scene that reads as a whole number is an id ("0x10" is 16); anything else is looked up
      // by name in the service.
      if (parse_int(scene, &id)) {
        power_->acquirePowerHintBySceneId(this->client(client), tag, static_cast<int32_t>(id));
      } else {
        power_->acquirePowerHintBySceneName(this->client(client), tag, scene);
      }
      *i += 4;
    } else if (op == "release" && need(2)) {
      const char* client = argv[*i + 1];
      const char* scene = argv[*i + 2];
      printf("> release %s %s\n", client, scene);
      long id;
      // Decided as for "acquire", so the same spelling of a scene takes the same kind of call on
      // both sides.
      if (parse_int(scene, &id)) {
        power_->releasePowerHintBySceneId(this->client(client), static_cast<int32_t>(id));
      } else {
        power_->releasePowerHintBySceneName(this->client(client), scene);
      }
      *i += 3;
    } else if (op == "die" && need(1)) {
      const char* name = argv[*i + 1];
      printf("> die %s\n", name);
      // Uses find() rather than client(), which would create the very client that is to die.
      auto it = clients_.find(name);
      if (it != clients_.end()) {
        ::android::hardware::details::declareDead(it->second);
        ::android::hardware::details::waitForDeathNotifications(5000);
        clients_.erase(it);  // the name may come back as a new client
      } else {
        printf("  (no client %s)\n", name);
      }
      *i += 2;
    } else if (op == "name" && need(1)) {
      printf("> name %s\n", argv[*i + 1]);
      int32_t id = power_->getSceneIdByName(argv[*i + 1]);
      printf("  scene id: %d (0x%x)\n", static_cast<int>(id), static_cast<unsigned>(id));
      *i += 2;
    } else if (op == "dump") {
      printf("> dump\n");
      power_->showPowerHintRequestMap();
      *i += 1;
    } else if (op == "hint" && need(2)) {
      long hint, data;
      // Both values are checked before anything is printed or sent; *i stays put, so the error
      // names this step.
      if (!parse_int(argv[*i + 1], &hint) || !parse_int(argv[*i + 2], &data)) return false;
      printf("> hint %ld %ld\n", hint, data);
      power_->powerHint(static_cast<PowerHint>(hint), static_cast<int32_t>(data));
      *i += 3;
    } else if (op == "interactive" && need(1)) {
      std::string v = argv[*i + 1];
      if (v != "on" && v != "off") return false;
      printf("> interactive %s\n", v.c_str());
      power_->setInteractive(v == "on");
      // Set only between "gnss start" and "gnss kill"; without the extension there is nothing to
      // show.
      if (gnss_ != nullptr) {
        // The states are a growing list, with the latest at the end.
        std::vector<bool> s = gnss_->states();
        printf("  gnss: %zu state(s) so far, last %s\n", s.size(),
               s.empty() ? "-" : (s.back() ? "on" : "off"));
      }
      *i += 2;
    } else if (op == "gnss" && need(1)) {
      std::string v = argv[*i + 1];
      printf("> gnss %s\n", v.c_str());
      if (v == "start") {
        gnss_ = sim::power::start_gnss_ext();
      } else if (v == "kill") {
        if (gnss_ != nullptr) sim::power::kill_gnss_ext(gnss_, 5000);
        // Drops the reference even when nothing was running, so "kill" may be repeated.
        gnss_.clear();
      } else {
        return false;
      }
      *i += 2;
    } else if (op == "stats") {
      printf("> stats\n");
      // The results are printed inside the callback because HIDL lends them only for the duration
      // of that call. The status is not looked at.
      power_->getPlatformLowPowerStats(
          [](const hidl_vec<PowerStatePlatformSleepState>& states,
             ::android::hardware::power::V1_0::Status) {
            for (const auto& s : states) {
              printf("  %s: %llu ms, %llu transitions%s\n", s.name.c_str(),
                     static_cast<unsigned long long>(s.residencyInMsecSinceBoot),
                     static_cast<unsigned long long>(s.totalTransitions),
                     s.supportedOnlyInSuspend ? ", suspend only" : "");
              for (const auto& v : s.voters)
                printf("    voter %s: %llu ms, %llu votes\n", v.name.c_str(),
                       static_cast<unsigned long long>(v.totalTimeInMsecVotedForSinceBoot),
                       static_cast<unsigned long long>(v.totalNumberOfTimesVotedSinceBoot));
            }
          });
      *i += 1;
    } else {
      return false;
    }
    // Reached only by steps that ran; usage errors return before it.
    report();
    return true;
  }

  // What the last step caused: module calls, then the service's log lines.
  void report() {
    // Module calls are printed as a group ahead of the log lines, so the output doesn't show how
    // the two interleaved in time.
    for (const auto& call : module_.take_calls()) printf("  module: %s\n", call.c_str());
    std::string text = log_text(root_);
    // A log shorter than the remembered position was cut or started anew, so reading begins at its
    // top again.
    if (text.size() < log_offset_) log_offset_ = 0;
    size_t pos = log_offset_;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      // An unfinished last line is left alone. The position stays at its start, and the next
      // report prints it whole.
      if (nl == std::string::npos) break;
      std::string line = text.substr(pos, nl - pos);
      size_t tag = line.find(kPowerTag);
      // Prints only what follows the tag, without the prefix the log puts before it.
      if (tag != std::string::npos) printf("  log: %s\n", line.c_str() + tag + strlen(kPowerTag));
      pos = nl + 1;
    }
    // Lines from other sources are passed over too, so they are not searched again.
    log_offset_ = pos;
  }

  bool open_module() { return module_.open(); }

  static std::string log_text(const std::string& root) {
    return platform::host::read_file(root + "/dev/log/main");
  }

 private:
  sp<IBase> client(const std::string& name) {
    // The map creates an empty entry for a new name, which is filled just below. Later steps get
    // the same object for that name, so a release comes from the client that acquired.
    sp<IBase>& c = clients_[name];
    if (c == nullptr) c = new IBase;
    return c;
  }


  std::string root_;
  sp<IPower> power_;
  sim::power::Module module_;
  sp<sim::power::GnssExt> gnss_;
  // Keeps each client referenced until its "die" step or the end of the process.
  std::map<std::string, sp<IBase>> clients_;
  // Byte position in the log of the first line not yet reported.
  size_t log_offset_ = 0;
};

// Returns 2 for a usage error, a directory that isn't a device tree or a bad step, 1 when the
// service or module can't be set up, and 0 when all steps ran. With no steps it still starts the
// service and shows what that caused.
int cmd_power(int argc, char** argv) {
  if (argc < 2) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string root = argv[1];
  std::string probe = root + "/dev/effects";
  if (FILE* f = fopen(probe.c_str(), "r")) {
    fclose(f);
  } else {
    fprintf(stderr, "devsim power: %s is not a device tree (make one with: devsim init %s)\n",
            root.c_str(), root.c_str());
    return 2;
  }
  std::string err = sim::power::install(root, false);
  if (!err.empty()) {
    fprintf(stderr, "devsim power: %s\n", err.c_str());
    return 1;
  }
  // Set before the log and the service are brought up, so that code they load into this process
  // finds it in the environment.
  setenv("DEVICE_ROOT", root.c_str(), 1);
  platform_log_install();
  // Measured before the service is loaded: lines from earlier runs are skipped, while those logged
  // during loading appear under "> start".
  size_t log_start = Host::log_text(root).size();

  // As the platform's service host: load the implementation, register it,
  // and let clients find it by name.
  if (::android::hardware::registerPassthroughServiceImplementation<IPower>("default") !=
      ::android::OK) {
    fprintf(stderr, "devsim power: can't load vendor.wdmk.hardware.power@2.0-impl.so\n");
    return 1;
  }
  sp<IPower> power = IPower::getService("default");
  if (power == nullptr) {
    fprintf(stderr, "devsim power: the service is not registered\n");
    return 1;
  }
  Host host(root, power, log_start);
  // Must succeed before the first report(), which asks the module for its calls.
  if (!host.open_module()) {
    fprintf(stderr, "devsim power: /vendor/lib/hw/power.wdmk.so is not the simulated module\n");
    return 1;
  }
  printf("> start\n");
  host.report();
  // No increment here, because step() moves i by the length of the step it ran: "release" by 3,
  // "dump" by 1.
  for (int i = 2; i < argc;) {
    // Steps are checked one at a time as they come up, so those before a bad one have already run
    // and printed.
    if (!host.step(argv, argc, &i)) {
      fprintf(stderr, "devsim power: bad step at \"%s\"\n%s", argv[i], kUsage);
      return 2;
    }
  }
  return 0;
}

}  // namespace

DEVSIM_COMMAND(power, "power", "DIR STEP...",
               "run the power hint service and show the module calls of each step", cmd_power);
