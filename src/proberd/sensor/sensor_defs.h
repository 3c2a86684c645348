// The definitions of class "ZEQ.Sensor" as the sensor manager gives them to
// the framework: attribute ids are positions in these tables, and the tables
// agree with the class definition file ZEQ.Sensor.def beside them (names,
// types and order; a test holds them together).
#pragma once

#include <cstdint>

#include "platform/norq_rmf/rm_defs.h"

namespace prober {

inline constexpr const char* kSensorClass = "ZEQ.Sensor";
inline constexpr const char* kClassTablePath = "/ZEQ/Sensor/Class";
inline constexpr const char* kResourceTablePath = "/ZEQ/Sensor/Resources";

// Persistent resource attributes.
enum SensorAttr : int {
  kAttrResourceHandle = 0,
  kAttrName = 1,
  kAttrVariety = 2,
  kAttrNodeIDs = 3,
  kAttrCommand = 4,
  kAttrUserName = 5,
  kAttrRefreshInterval = 6,
  kAttrDescription = 7,
  kAttrErrorExitValue = 8,
  kPersResAttrCount = 9,
};
// Dynamic resource attributes.
enum SensorDynAttr : int {
  kDynConfigChanged = 0,
  kDynExitValue = 1,
  kDynString = 2,
  kDynInt32 = 3,
  kDynUint32 = 4,
  kDynInt64 = 5,
  kDynUint64 = 6,
  kDynFloat32 = 7,
  kDynFloat64 = 8,
  kDynQuantum = 9,
  kDynSavedData = 10,
  kDynResAttrCount = 11,
};
// Dynamic class attributes.
enum : int { kClassResourceDefined = 0, kClassResourceUndefined = 1, kClassConfigChanged = 2, kDynClassAttrCount = 3 };
inline constexpr int kPersClassAttrCount = 1;  // Variety
// Resource actions.
enum : int { kActionRunCommand = 0, kActionSetValues = 1, kResActionCount = 2 };

// ErrorExitValue settings.
enum : std::uint32_t { kExitNone = 0, kExitNonZero = 1, kExitZero = 2 };
inline constexpr std::uint32_t kDefVariety = 1;
inline constexpr std::uint32_t kDefErrorExitValue = 1;
inline constexpr std::uint32_t kMinRefreshInterval = 10;

// SetValues FieldIndicator bits.
enum : std::uint32_t {
  kFieldString = 0x01,
  kFieldInt32 = 0x02,
  kFieldUint32 = 0x04,
  kFieldInt64 = 0x08,
  kFieldUint64 = 0x10,
  kFieldFloat32 = 0x20,
  kFieldFloat64 = 0x40,
  kFieldQuantum = 0x80,
};

extern const RMPersAttrDef persResAttrs[kPersResAttrCount];
extern const RMPersAttrDef persClassAttrs[kPersClassAttrCount];
extern const RMDynAttrDef dynClassAttrs[kDynClassAttrCount];
extern const RMDynAttrDef dynResAttrs[kDynResAttrCount];
extern const norq_rmf::RMActionDefn resActions[kResActionCount];

// 16-bit sets by persistent attribute id.
inline constexpr std::uint16_t SensorReqdAttrList = (1u << kAttrName) | (1u << kAttrCommand) | (1u << kAttrRefreshInterval);
inline constexpr std::uint16_t SensorInvAttrList = (1u << kAttrResourceHandle) | (1u << kAttrVariety);
// Dynamic attributes whose values come from running the command (ExitValue .. Quantum).
inline constexpr std::uint16_t runCmdForUpdate = 0x3FE;

}  // namespace prober
