// The legacy GPS HAL: module id "gps", device id "gps", and the interface
// the device hands out. Only what the factory test uses is declared; the
// records keep the platform's layout up to the last field used. The HAL
// runs its own thread (made through create_thread_cb) and calls the
// callbacks from it.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPS_HARDWARE_MODULE_ID "gps"

// Most satellites one report carries.
#define GNSS_MAX_SVS 64

typedef int64_t GpsUtcTime;
typedef uint16_t GpsStatusValue;
typedef uint8_t GnssConstellationType;
typedef uint8_t GnssSvFlags;

typedef struct {
  size_t size;
  uint16_t flags;
  double latitude;
  double longitude;
  double altitude;
  float speed;
  float bearing;
  float accuracy;
  GpsUtcTime timestamp;
} GpsLocation;

typedef struct {
  size_t size;
  GpsStatusValue status;
} GpsStatus;

typedef struct {
  size_t size;
  int16_t svid;
  GnssConstellationType constellation;
  float c_n0_dbhz;  // carrier-to-noise density, dB-Hz
  float elevation;
  float azimuth;
  GnssSvFlags flags;
} GnssSvInfo;

typedef struct {
  size_t size;
  int num_svs;  // as reported: not bounded by GNSS_MAX_SVS
  GnssSvInfo gnss_sv_list[GNSS_MAX_SVS];
} GnssSvStatus;

typedef struct {
  size_t size;
  uint16_t year_of_hw;
} GnssSystemInfo;

typedef void (*gps_location_callback)(GpsLocation* location);
typedef void (*gps_status_callback)(GpsStatus* status);
typedef void (*gps_sv_status_callback)(void* sv_info);  // the older report, not used
typedef void (*gps_nmea_callback)(GpsUtcTime timestamp, const char* nmea, int length);
typedef void (*gps_set_capabilities)(uint32_t capabilities);
typedef void (*gps_acquire_wakelock)(void);
typedef void (*gps_release_wakelock)(void);
typedef void (*gps_request_utc_time)(void);
typedef pthread_t (*gps_create_thread)(const char* name, void (*start)(void*), void* arg);
typedef void (*gnss_set_system_info)(const GnssSystemInfo* info);
typedef void (*gnss_sv_status_callback)(GnssSvStatus* sv_info);

typedef struct {
  size_t size;  // sizeof(GpsCallbacks)
  gps_location_callback location_cb;
  gps_status_callback status_cb;
  gps_sv_status_callback sv_status_cb;
  gps_nmea_callback nmea_cb;
  gps_set_capabilities set_capabilities_cb;
  gps_acquire_wakelock acquire_wakelock_cb;
  gps_release_wakelock release_wakelock_cb;
  gps_create_thread create_thread_cb;
  gps_request_utc_time request_utc_time_cb;
  gnss_set_system_info set_system_info_cb;
  gnss_sv_status_callback gnss_sv_status_cb;
} GpsCallbacks;

// The GPS interface: init 0 or -1; start and stop 0 or an error.
typedef struct {
  size_t size;
  int (*init)(GpsCallbacks* callbacks);
  int (*start)(void);
  int (*stop)(void);
  void (*cleanup)(void);
  int (*inject_time)(GpsUtcTime time, int64_t time_reference, int uncertainty);
  int (*inject_location)(double latitude, double longitude, float accuracy);
  void (*delete_aiding_data)(uint16_t flags);
  int (*set_position_mode)(uint32_t mode, uint32_t recurrence, uint32_t min_interval,
                           uint32_t preferred_accuracy, uint32_t preferred_time);
  const void* (*get_extension)(const char* name);
} GpsInterface;

struct gps_device_t {
  struct hw_device_t common;
  const GpsInterface* (*get_gps_interface)(struct gps_device_t* dev);
};

#ifdef __cplusplus
}
#endif
