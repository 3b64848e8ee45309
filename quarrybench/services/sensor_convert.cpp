/*
 * Copies HIDL sensor records into the legacy structs field by field. Each target is zeroed first,
 * so its reserved fields, and an event's flags, read as 0.
 */
#include <string.h>

#include "quarrybench/services/sensor_hal.h"

namespace android::hardware::sensors::V1_0 {

void convertToSensor(const SensorInfo& src, sensor_t* dst) {
  memset(dst, 0, sizeof *dst);
  dst->name = src.name.c_str();
  dst->vendor = src.vendor.c_str();
  dst->version = src.version;
  dst->handle = src.sensorHandle;
  dst->type = (int)src.type;
  dst->maxRange = src.maxRange;
  dst->resolution = src.resolution;
  dst->power = src.power;
  dst->minDelay = src.minDelay;
  dst->fifoReservedEventCount = src.fifoReservedEventCount;
  dst->fifoMaxEventCount = src.fifoMaxEventCount;
  dst->stringType = src.typeAsString.c_str();
  dst->requiredPermission = src.requiredPermission.c_str();
  dst->maxDelay = src.maxDelay;
  dst->flags = src.flags;
}

void convertToSensorEvent(const Event& src, sensors_event_t* dst) {
  memset(dst, 0, sizeof *dst);
  dst->version = (int32_t)sizeof(sensors_event_t);
  dst->sensor = src.sensorHandle;
  dst->type = (int32_t)src.sensorType;
  dst->timestamp = src.timestamp;
  // The HIDL metadata holds only `what`, so the handle is added from the event: a flush of handle
  // 7 arrives as what 1, sensor 7.
  if (src.sensorType == SensorType::META_DATA) {
    dst->meta_data.what = (int32_t)src.u.meta.what;
    dst->meta_data.sensor = src.sensorHandle;
  } else {
    // All 64 bytes are copied whatever the type; a single reading lands in data[0], which light
    // and pressure share.
    memcpy(dst->data, src.u.data, sizeof dst->data);
  }
}

}  // namespace android::hardware::sensors::V1_0
