// `devsim`, the simulated device's command: one sub-command per area. A
// library adds its sub-commands with DEVSIM_COMMAND at namespace scope and
// joins the program through devsim_add_commands() in its CMakeLists.txt.
#pragma once

namespace sim {

struct DevsimCommand {
  const char* name;   // "init", "run", "key", ...
  const char* usage;  // arguments after the name, for the help text
  const char* help;   // one line
  int (*run)(int argc, char** argv);  // argv[0] is the sub-command; exit status
};

// Registers a sub-command (from a static initialiser). Returns 0.
int devsim_register(const DevsimCommand* cmd);

// The registered sub-commands, in name order, terminated by nullptr.
const DevsimCommand* const* devsim_commands();

}  // namespace sim

#define DEVSIM_COMMAND(ident, name, usage, help, fn)                              \
  static const ::sim::DevsimCommand ident##_devsim_cmd = {name, usage, help, fn}; \
  static const int ident##_devsim_reg = ::sim::devsim_register(&ident##_devsim_cmd)
