// Local sockets in the abstract namespace ("control_modem", "tolvad",
// "eng_kestrno_sck"). Android's libcutils provides the client; on the host
// the names are private to the network namespace the program runs in.
#pragma once

#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

// Connects to the abstract socket `name` (SOCK_STREAM or SOCK_DGRAM).
// Returns the descriptor, or -1 with errno.
int platform_local_client(const char* name, int type);

#ifdef __cplusplus
}
#endif
