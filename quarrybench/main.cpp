// quarrybench: the interactive factory test program. No arguments; it runs
// its root menu until a row restarts the device.
#include "platform/device_root.h"
#include "quarrybench/runner.h"

int main() {
  platform_start("quarrybench");
  quarrybench_run();
}
