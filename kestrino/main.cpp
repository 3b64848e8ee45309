// The kestrino program: the production-line test agent (see kestrino.h).
#include "kestrino/kestrino.h"
#include "platform/device_root.h"

int main() {
  platform_start("kestrino");
  dbgLogcat2File("/data/logcat.log");
  kestrino_main();
  return 0;
}
