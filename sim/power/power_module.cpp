// The simulated legacy power module "power.wdmk.so": its table `power_impl`
// records every call in order as one line ("power_hint(5, &1)"), knows a few
// scene names and reports two platform modes with voters. Besides the table
// it exports the controls in sim/power/power_sim_controls.h (power_sim_*), through
// which tests and devsim read the record and change what it reports.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "power_hints/power_impl.h"
#include "sim/power/power_sim_controls.h"

namespace {

// Held only while g_calls is appended to, read or cleared; the settings below are atomics and are
// loaded without it.
std::mutex g_lock;
// Never deleted, so no static destructor frees the vector while a late call may still be recorded.
std::vector<std::string>* g_calls = new std::vector<std::string>;  // guarded by g_lock

std::atomic<long> g_modes{2};
std::atomic<long> g_fail_voters{0};
std::atomic<long> g_fail_stats{0};

void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char* fmt, ...) {
  // A line longer than 159 characters is cut here, since vsnprintf keeps room for the terminator.
  // Formatting uses this local buffer, so the lock is needed only for the push.
  char line[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_lock);
  g_calls->push_back(line);
}

struct Scene {
  const char* name;
  int id;
};

const Scene kScenes[] = {
    {"camera", 0x1001},
    {"video_playback", 0x1002},
    {"game", 0x1003},
    {"audio_low_latency", 0x1004},
};

struct Voter {
  const char* name;
  uint64_t msec;
  uint64_t votes;
};

struct Mode {
  const char* name;
  uint64_t residency_msec;
  uint64_t transitions;
  bool only_in_suspend;
  size_t voters;
  Voter voter[2];
};

// The index here is the mode number the operations report. The voter count must match the filled
// entries: AOSD has one, so its empty second slot is never read.
const Mode kModes[] = {
    {"AOSD", 1500, 12, false, 1, {{"APSS", 700, 5}, {}}},
    {"CXSD", 9000, 3, true, 2, {{"APSS", 4000, 2}, {"MPSS", 8000, 3}}},
};
// Must equal the number of kModes entries. It bounds each index into that table, because "modes"
// can set g_modes higher.
constexpr long kKnownModes = 2;

void copy_text(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src); }

void op_init(power_impl_t*) { record("init()"); }

void op_set_interactive(power_impl_t*, int on) { record("set_interactive(%d)", on); }

// Reads one int through data during the call, so the record holds the value as it was then,
// whatever the caller does with it later.
void op_power_hint(power_impl_t*, int hint, void* data) {
  if (data != nullptr) {
    record("power_hint(%d, &%d)", hint, *static_cast<int*>(data));
  } else {
    record("power_hint(%d, NULL)", hint);
  }
}

void op_set_feature(power_impl_t*, int feature, int state) {
  record("set_feature(%d, %d)", feature, state);
}

ssize_t op_number_of_modes(power_impl_t*) {
  record("get_number_of_platform_modes()");
  return static_cast<ssize_t>(g_modes.load());
}

// The caller's array needs room for g_modes entries. With "modes" at 3 it receives 1, 2, 0. The
// call is recorded before the failure check, so a failing call shows up too and leaves the array
// untouched.
int op_voter_list(power_impl_t*, size_t* voter) {
  record("get_voter_list()");
  if (g_fail_voters.load()) return -1;
  long n = g_modes.load();
  for (long i = 0; i < n; i++) voter[i] = i < kKnownModes ? kModes[i].voters : 0;
  return 0;
}

// Fills g_modes entries of the caller's list. For modes past the known two only the name is
// written, such as "MODE2" for index 2; their other fields keep what the caller put there.
int op_platform_stats(power_impl_t*, power_state_platform_sleep_state_t* list) {
  record("get_platform_low_power_stats()");
  if (g_fail_stats.load()) return -1;
  long n = g_modes.load();
  for (long i = 0; i < n; i++) {
    power_state_platform_sleep_state_t& s = list[i];
    if (i >= kKnownModes) {
      snprintf(s.name, sizeof s.name, "MODE%ld", i);
      continue;
    }
    const Mode& m = kModes[i];
    copy_text(s.name, sizeof s.name, m.name);
    s.residency_in_msec_since_boot = m.residency_msec;
    s.total_transitions = m.transitions;
    s.supported_only_in_suspend = m.only_in_suspend;
    // number_of_voters is input here: the caller sets it to the size of its voters array. With
    // room for one, CXSD reports APSS and drops MPSS.
    for (size_t j = 0; j < m.voters && j < s.number_of_voters; j++) {
      copy_text(s.voters[j].name, sizeof s.voters[j].name, m.voter[j].name);
      s.voters[j].total_time_in_msec_voted_for_since_boot = m.voter[j].msec;
      s.voters[j].total_number_of_times_voted_since_boot = m.voter[j].votes;
    }
  }
  return 0;
}

int op_subsystem_stats(power_impl_t*, void*) {
  record("get_subsystem_low_power_stats()");
  return 0;
}

// Returns 0 for an unknown name, which no scene uses as its id. The name must not be null, as
// strcmp reads it.
int op_scene_id(power_impl_t*, const char* name) {
  record("get_scene_id_by_name(%s)", name);
  for (const Scene& s : kScenes)
    if (strcmp(s.name, name) == 0) return s.id;
  return 0;
}

// Filled by position, so the order must follow the fields of power_impl_t, and the "ops" bits
// count in the same order: the stats operation is bit 4, ahead of the mode count at bit 5.
const power_impl_t kFullTable = {
    op_init,           op_set_interactive, op_power_hint,      op_set_feature, op_platform_stats,
    op_number_of_modes, op_voter_list,     op_subsystem_stats, op_scene_id,
};

}  // namespace

extern "C" {

// A writable copy, so operations can be removed from it while kFullTable stays intact for
// restoring them.
__attribute__((visibility("default"))) power_impl_t power_impl = kFullTable;

__attribute__((visibility("default"))) char* power_sim_calls(void) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& line : *g_calls) text += line + "\n";
  }
  return strdup(text.c_str());
}

__attribute__((visibility("default"))) void power_sim_reset(void) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_calls->clear();
  }
  g_modes = kKnownModes;
  g_fail_voters = 0;
  g_fail_stats = 0;
  power_impl = kFullTable;
}

// Each "ops" value starts again from the full table, so masks don't add up: 0x1ef removes only
// get_platform_low_power_stats, and a following 0x1fe brings it back and removes init.
__attribute__((visibility("default"))) int power_sim_set(const char* key, long value) {
  if (strcmp(key, "modes") == 0) {
    g_modes = value;
  } else if (strcmp(key, "fail_voters") == 0) {
    g_fail_voters = value;
  } else if (strcmp(key, "fail_stats") == 0) {
    g_fail_stats = value;
  } else if (strcmp(key, "ops") == 0) {
    // Bit N keeps the operation at table position N.
    power_impl_t t = kFullTable;
    if (!(value & (1 << 0))) t.init = nullptr;
    if (!(value & (1 << 1))) t.set_interactive = nullptr;
    if (!(value & (1 << 2))) t.power_hint = nullptr;
    if (!(value & (1 << 3))) t.set_feature = nullptr;
    if (!(value & (1 << 4))) t.get_platform_low_power_stats = nullptr;
    if (!(value & (1 << 5))) t.get_number_of_platform_modes = nullptr;
    if (!(value & (1 << 6))) t.get_voter_list = nullptr;
    if (!(value & (1 << 7))) t.get_subsystem_low_power_stats = nullptr;
    if (!(value & (1 << 8))) t.get_scene_id_by_name = nullptr;
    power_impl = t;
  } else {
    return -1;
  }
  return 0;
}

}  // extern "C"
