// The maker's legacy power module as the power service sees it: the library
// "power.wdmk.so" exports one operation table named `power_impl`. Every
// entry may be NULL (the operation is then skipped). Each operation gets the
// table itself first. Scene ids are power hint values: a scene is switched
// on by power_hint(table, scene, &one) with one == 1 and off by
// power_hint(table, scene, NULL).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_IMPL_SYM_AS_STR "power_impl"

// Longest scene name the module reads, terminator not included.
#define POWER_SCENE_NAME_MAX 40

#define POWER_STATE_NAME_MAX_LENGTH 100
#define POWER_STATE_VOTER_NAME_MAX_LENGTH 100

typedef struct power_state_voter {
  char name[POWER_STATE_VOTER_NAME_MAX_LENGTH];  // NUL-terminated unless full
  uint64_t total_time_in_msec_voted_for_since_boot;
  uint64_t total_number_of_times_voted_since_boot;
} power_state_voter_t;

typedef struct power_state_platform_sleep_state {
  char name[POWER_STATE_NAME_MAX_LENGTH];  // NUL-terminated unless full
  uint64_t residency_in_msec_since_boot;
  uint64_t total_transitions;
  bool supported_only_in_suspend;
  // Set by the caller: room in `voters`, which the caller allocates.
  size_t number_of_voters;
  power_state_voter_t* voters;
} power_state_platform_sleep_state_t;

typedef struct power_impl_ops power_impl_t;

struct power_impl_ops {
  // 0: prepares the module; called once by the service.
  void (*init)(power_impl_t* table);
  // 1: the screen went on (1) or off (0).
  void (*set_interactive)(power_impl_t* table, int on);
  // 2: `data` points to one int, or is NULL.
  void (*power_hint)(power_impl_t* table, int hint, void* data);
  // 3
  void (*set_feature)(power_impl_t* table, int feature, int state);
  // 4: fills one record per platform mode (voters included); 0 on success.
  int (*get_platform_low_power_stats)(power_impl_t* table,
                                      power_state_platform_sleep_state_t* list);
  // 5: the number of platform modes.
  ssize_t (*get_number_of_platform_modes)(power_impl_t* table);
  // 6: stores the number of voters of each mode into voter[0..modes-1]; 0 on success.
  int (*get_voter_list)(power_impl_t* table, size_t* voter);
  // 7: subsystem statistics; the service only tests whether it is there.
  int (*get_subsystem_low_power_stats)(power_impl_t* table, void* reserved);
  // 8: the scene id of `name` (at most POWER_SCENE_NAME_MAX characters), 0
  // for a name the module does not know.
  int (*get_scene_id_by_name)(power_impl_t* table, const char* name);
};

#ifdef __cplusplus
}
#endif
