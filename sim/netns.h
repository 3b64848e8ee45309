// One private network namespace per simulated device, so that abstract
// socket names ("eng_kestrno_sck", "control_modem") of one device never meet
// those of another device or of the host. The namespace is held by a keeper
// process whose pid is stored in "<root>/dev/sim/netns.pid"; programs and
// fake daemons of the device join it.
#pragma once

#include <string>
#include <sys/types.h>

namespace sim {

// Starts the keeper when none is alive for `root`. Returns its pid, 0 when
// private namespaces are not available here (not root), -1 on error.
pid_t netns_ensure(const std::string& root);

// Moves the calling thread into the device's namespace. Returns true when
// it did, false when the device has none (the host's namespace is used).
bool netns_enter(const std::string& root);

// Ends the keeper, if one is alive.
void netns_release(const std::string& root);

}  // namespace sim
