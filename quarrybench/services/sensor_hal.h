// The sensor HAL as the test programs see it: the legacy records `sensor_t`
// and `sensors_event_t`, the HIDL interface android.hardware.sensors@1.0::
// ISensors (the part the sensor client calls) written for the in-process
// HIDL runtime (platform/hidl/hidl.h), and the conversions from the HIDL
// records to the legacy ones.
#pragma once

#include <stdint.h>

#include "platform/hidl/hidl.h"

// One sensor as the legacy HAL describes it. The strings are owned by
// whoever filled the record (the sensor client: its list).
struct sensor_t {
  const char* name;
  const char* vendor;
  int version;
  int handle;
  int type;
  float maxRange;
  float resolution;
  float power;  // mA
  int32_t minDelay;
  uint32_t fifoReservedEventCount;
  uint32_t fifoMaxEventCount;
  const char* stringType;
  const char* requiredPermission;
  long maxDelay;        // pointer-sized, as on the platform
  unsigned long flags;  // pointer-sized, as on the platform
  void* reserved[2];
};

struct meta_data_event_t {
  int32_t what;  // META_DATA_FLUSH_COMPLETE
  int32_t sensor;
};

// One event as the legacy HAL delivers it: 104 bytes on every target.
struct sensors_event_t {
  int32_t version;  // sizeof(sensors_event_t)
  int32_t sensor;   // handle
  int32_t type;
  int32_t reserved0;
  int64_t timestamp;  // ns
  union {
    float data[16];
    float distance;
    float light;
    float pressure;
    meta_data_event_t meta_data;
  };
  uint32_t flags;
  uint32_t reserved1[3];
};
static_assert(sizeof(sensors_event_t) == 104, "the legacy event record is 104 bytes");

enum {
  SENSOR_TYPE_META_DATA = 0,
  SENSOR_TYPE_ACCELEROMETER = 1,
  SENSOR_TYPE_MAGNETIC_FIELD = 2,
  SENSOR_TYPE_GYROSCOPE = 4,
  SENSOR_TYPE_LIGHT = 5,
  SENSOR_TYPE_PRESSURE = 6,
  SENSOR_TYPE_PROXIMITY = 8,
  META_DATA_FLUSH_COMPLETE = 1,
};

namespace android::hardware::sensors::V1_0 {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;

enum class Result : int32_t {
  OK = 0,
  PERMISSION_DENIED = -1,
  NO_MEMORY = -12,
  BAD_VALUE = -22,
  INVALID_OPERATION = -38,
};

enum class SensorType : int32_t {
  META_DATA = 0,
  ACCELEROMETER = 1,
  MAGNETIC_FIELD = 2,
  GYROSCOPE = 4,
  LIGHT = 5,
  PRESSURE = 6,
  PROXIMITY = 8,
};

enum class MetaDataEventType : uint32_t {
  META_DATA_FLUSH_COMPLETE = 1,
};

struct SensorInfo {
  int32_t sensorHandle = 0;
  hidl_string name;
  hidl_string vendor;
  int32_t version = 0;
  SensorType type = SensorType::META_DATA;
  hidl_string typeAsString;
  float maxRange = 0;
  float resolution = 0;
  float power = 0;  // mA
  int32_t minDelay = 0;
  uint32_t fifoReservedEventCount = 0;
  uint32_t fifoMaxEventCount = 0;
  hidl_string requiredPermission;
  int32_t maxDelay = 0;
  uint32_t flags = 0;
};

struct Vec3 {
  float x, y, z;
  int8_t status;
};
struct MetaData {
  MetaDataEventType what;
};
// The payload of an event; which member holds depends on the sensor type.
union EventPayload {
  Vec3 vec3;
  float scalar;
  MetaData meta;
  float data[16];
};

struct Event {
  int64_t timestamp = 0;  // ns
  int32_t sensorHandle = 0;
  SensorType sensorType = SensorType::META_DATA;
  EventPayload u{};
};

struct ISensors : public IBase {
  static constexpr const char* descriptor = "android.hardware.sensors@1.0::ISensors";
  HIDL_INTERFACE_COMMON(ISensors, IBase)

  using getSensorsList_cb = std::function<void(const hidl_vec<SensorInfo>& list)>;
  using poll_cb = std::function<void(Result result, const hidl_vec<Event>& data,
                                     const hidl_vec<SensorInfo>& dynamicSensorsAdded)>;

  virtual Return<void> getSensorsList(getSensorsList_cb cb) = 0;
  virtual Return<Result> activate(int32_t sensorHandle, bool enabled) = 0;
  // Blocks until at least one event is ready (or at once for maxCount 0)
  // and hands over at most maxCount of them.
  virtual Return<void> poll(int32_t maxCount, poll_cb cb) = 0;
  virtual Return<Result> batch(int32_t sensorHandle, int64_t samplingPeriodNs,
                               int64_t maxReportLatencyNs) = 0;
  virtual Return<Result> flush(int32_t sensorHandle) = 0;
};

// HIDL-to-legacy conversions. The strings of `dst` point into `src`, which
// must outlive it.
void convertToSensor(const SensorInfo& src, sensor_t* dst);
void convertToSensorEvent(const Event& src, sensors_event_t* dst);

}  // namespace android::hardware::sensors::V1_0
