// The GPS receiver through the legacy "gps" HAL module: open (load, init,
// start navigation), close (stop), and the satellites of the latest status
// report.
//
// Threads: the HAL reports satellites on its own thread; the figures here
// are taken under a lock, so a reader sees one report whole. Nothing here
// ends the process.
#pragma once

#include "platform/gps.h"

enum {
  GPS_SV_SLOTS = GNSS_MAX_SVS,  // densities kept per report
  GPS_WAKE_LOCK_KIND = 1,       // partial
};
#define GPS_WAKE_LOCK_NAME "gps_native_test"

#ifdef __cplusplus
extern "C" {
#endif

// 0 (also when already open), or -1 when the module, its device or its
// interface is missing or init fails.
int gpsOpen(void);
// Stops navigation and forgets the satellites.
int gpsClose(void);
// 1 while the receiver is open.
int gps_enabled(void);
// The satellite count of the latest report (0 .. GPS_SV_SLOTS); the count
// of the report before it in *prev_count, and the densities (dB-Hz, cut
// to whole numbers) in snr[0 .. min(count, max) - 1].
int gps_sv_snapshot(int* snr, int max, int* prev_count);
void gps_reset_sv_count(void);
// The satellite count of the latest report since gpsOpen, for the pretest.
int gps_pretest_value(void);
// The satellite status callback given to the HAL.
void gnss_sv_status_callback_test(GnssSvStatus* sv_status);

#ifdef __cplusplus
}
#endif
