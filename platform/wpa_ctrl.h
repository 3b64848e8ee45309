// The supplicant's control interface client (wpa_ctrl). The requests,
// attach and receive come straight from the client library; what the
// library leaves to the platform is here: where a control socket name
// points, the cleanup of stale client sockets, and who serves the socket.
//
// Control socket names: "@android:NAME" is the platform's reserved socket
// "/dev/socket/NAME"; anything else is a file system path of the device.
// Client sockets are bound in "/data/misc/wifi/sockets".
//
// A request that gets no answer fails with -2 after the library's own limit
// (10 s on the host's library).
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <wpa_ctrl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WPA_CTRL_ANDROID_PREFIX "@android:"
#define WPA_CTRL_CLIENT_DIR "/data/misc/wifi/sockets"

// Opens a control connection to the socket `ctrl_path` names. The handle, or
// NULL with errno (ENAMETOOLONG when the resolved name does not fit a socket
// address).
struct wpa_ctrl* platform_wpa_ctrl_open(const char* ctrl_path);

// Removes the client sockets left in WPA_CTRL_CLIENT_DIR by processes that
// no longer run.
void wpa_ctrl_cleanup(void);

// The user id of the process serving `ctrl`'s socket: the peer's
// credentials where the socket carries them, else the owner of the socket
// file `ctrl_path` names (the server binds it). 0 and *uid set, or -1.
int platform_wpa_ctrl_server_uid(struct wpa_ctrl* ctrl, const char* ctrl_path, uid_t* uid);

#ifdef __cplusplus
}
#endif
