// The DEX driver's numbering: its streams (archive slot = first DEX slot +
// k), its delta encoders, the header's field offsets and the encoded value
// types. Internal to the DEX driver.
#pragma once

#include <stdint.h>

namespace qfdex {

constexpr uint32_t kHeaderSize = 0x70;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr unsigned kDexStreams = 81;
// Extension streams, taken from the pool right after the 81 DEX streams.
constexpr unsigned kExtensionStreams = 5;
constexpr unsigned kRunStreams = kDexStreams + kExtensionStreams;
constexpr unsigned kEncoders = 12;
constexpr int kMaxDepth = 64;

// DEX stream numbers (archive slot = first DEX slot + k).
enum S : unsigned {
  sStringDataOff = 0, sTypeDescriptor = 1, sProtoReturn = 2, sProtoParams = 3, sProtoShorty = 4,
  sFieldClass = 5, sFieldType = 6, sFieldName = 7, sMethodClass = 8, sMethodProto = 9,
  sMethodName = 10, sClassIdx = 11, sClassAccess = 12, sClassSuper = 13, sClassInterfaces = 14,
  sClassSource = 15, sClassAnnotations = 16, sClassData = 17, sClassStatic = 18,
  sStringBytes = 19, sTypeListSize = 20, sTypeListEntry = 21, sClassDataIndex = 22,
  sCodeOff = 23, sStaticFieldFlags = 24, sInstanceFieldFlags = 25, sDirectFlags = 26,
  sVirtualFlags = 27, sCodeCounts = 28, sTriesSize = 31, sDebugOff = 32, sTryStart = 33,
  sTryCount = 34, sTryHandler = 35, sHandlerCount = 36, sHandlerSize = 37, sHandlerType = 38,
  sHandlerAddr = 39, sCatchAll = 40, sLineStart = 41, sParamCount = 42, sParamNames = 43,
  sDebugBytes = 44, sDirClassAnn = 45, sDirSizes = 46, sFieldAnnIdx = 47, sFieldAnnOff = 48,
  sMethodAnnIdx = 49, sMethodAnnOff = 50, sParamAnnIdx = 51, sParamAnnOff = 52, sRefList = 53,
  sSetSize = 54, sSetEntry = 55, sVisibility = 56, sAnnType = 57, sAnnSize = 58, sAnnName = 59,
  sValueType = 60, sValueArg = 61, sValueData = 62, sArraySize = 63, sPayloadIdent = 64,
  sPayloadSize = 65, sPackedFirstKey = 66, sSparseKeys = 67, sFillIdent = 68, sFillWidth = 69,
  sFillSize = 70, sFillData = 71, sSwitchTargets = 72, sRunCount = 73, sRunDistance = 74,
  sRunLength = 75, sMapSize = 76, sMapType = 77, sMapUnused = 78, sMapItemSize = 79,
  sMapOffset = 80,
  // Extension (pool slots 2164 to 2168 in a run of the DEX driver):
  // a byte 1 for each member whose call sites and method handles are coded,
  // method_handle_type, field_or_method_id, the two unused u16 of each
  // method handle, call_site_off.
  sExtCoded = 81, sHandleType = 82, sHandleId = 83, sHandleUnused = 84, sCallSiteOff = 85,
};

// Map item types of the extension's sections.
constexpr uint16_t kMapCallSiteIds = 0x0007;
constexpr uint16_t kMapMethodHandles = 0x0008;

// Delta encoders of a run.
enum E : unsigned {
  eTypeDescriptor = 0, eProtoReturn = 1, eProtoParams = 2, eMethodClass = 3, eClassIdx = 4,
  eCatchAll = 5, ePackedTargets = 6, eSparseTargets = 7, eTryStart = 8, eLineStart = 9,
  eFieldAnn = 10, eSetEntry = 11,
};

// Header field offsets.
enum H : uint32_t {
  hEndianTag = 0x28, hHeaderSize = 0x24, hLinkSize = 0x2C, hMapOff = 0x34, hStringIds = 0x38,
  hTypeIds = 0x40, hProtoIds = 0x48, hFieldIds = 0x50, hMethodIds = 0x58, hClassDefs = 0x60,
  hData = 0x68,
};

// Encoded value types.
enum V : uint32_t {
  vByte = 0x00, vShort = 0x02, vChar = 0x03, vInt = 0x04, vLong = 0x06, vFloat = 0x10,
  vDouble = 0x11, vMethodType = 0x15, vMethodHandle = 0x16, vString = 0x17, vType = 0x18,
  vField = 0x19, vMethod = 0x1A, vEnum = 0x1B, vArray = 0x1C, vAnnotation = 0x1D, vNull = 0x1E,
  vBoolean = 0x1F,
};

enum RefKind : uint8_t { rString, rType, rField, rMethod };
struct Ref {
  RefKind kind;
  uint32_t index;
};

}  // namespace qfdex
