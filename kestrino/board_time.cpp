// The board drivers' and handlers' one way to wait: every pause of theirs
// goes through here, so that the clock they run on is chosen in one place.
#include <errno.h>
#include <time.h>

#include "kestrino/board.h"
#include "platform/clock.h"

extern "C" void board_sleep_ms(int ms) {
  if (ms <= 0) return;
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (platform_nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
