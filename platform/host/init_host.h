// Host only: the simulated init's service processes. A service whose
// "$DEVICE_ROOT/dev/init/NAME" has a line "exec=PROGRAM ARGS..." (PROGRAM a
// device path, the words split at spaces) is started as a process of the
// device on "ctl.start" and ended on "ctl.stop". Its pid is kept in
// "/dev/init/NAME.pid". Under a cross build's emulator (SIM_EXEC_WRAPPER)
// the program is started through the emulator too.
#pragma once

#include <string>

namespace platform::host {

// Starts service `name` from the command line `exec`. The pid, or -1 with
// errno (ENOENT: the program is not in the tree).
int init_launch(const std::string& root, const std::string& name, const std::string& exec);

// Ends the process init_launch started for `name` on this device (SIGTERM,
// SIGKILL when it has not ended within 2 s of host time). A pid file that
// names a process of another device or of the host is ignored.
void init_halt(const std::string& root, const std::string& name);

}  // namespace platform::host
