// The attribute tables of ZEQ.Host: one persistent class attribute, fifteen
// persistent resource attributes (the host's static data), three dynamic
// class attributes and 53 dynamic resource attributes (the host's metrics and
// two notices). Ids are positions; they and the names and types equal the
// class definition ZEQ.Host.def.
#pragma once

#include <cstdint>

#include "platform/norq_rmf/rm_defs.h"

namespace sysgauge::host {

// Persistent resource attribute ids.
enum PersId {
  kName = 0, kResourceHandle = 1, kVariety = 2, kNodeIDs = 3, kNumProcessors = 4, kRealMemSize = 5, kOSName = 6,
  kKernelVersion = 7, kDistributionName = 8, kDistributionVersion = 9, kArchitecture = 10,
  kNumOnlineProcessors = 11, kEntProcCapacity = 12, kNumOnVProcessors = 13, kNumActPProcessors = 14,
  kNumPersResAttrs = 15,
};

// Dynamic resource attribute ids (those this manager produces, and the bounds).
enum DynId {
  kConfigChanged = 0, kProcRunQueue = 1, kTotalPgSpSize = 3, kTotalPgSpFree = 4, kPctTotalPgSpUsed = 5,
  kPctTotalPgSpFree = 6, kPctTotalTimeIdle = 7, kPctTotalTimeWait = 8, kPctTotalTimeUser = 9,
  kPctTotalTimeKernel = 10, kPctRealMemFree = 11, kRealMemFramesFree = 13, kVMPgInRate = 14, kVMPgOutRate = 15,
  kVMPgSpInRate = 17, kVMPgSpOutRate = 18, kLoadAverage = 49, kNumUsers = 50, kUpTime = 51, kActiveMgtScopes = 52,
  kNumDynResAttrs = 53,
};

// Dynamic class attribute ids.
enum DynClassId { kResourceDefined = 0, kResourceUndefined = 1, kClassConfigChanged = 2, kNumDynClassAttrs = 3 };

constexpr int kNumPersClassAttrs = 1;

extern const RMPersAttrDefs persClassAttrs[kNumPersClassAttrs];
extern const RMPersAttrDefs persResAttrs[kNumPersResAttrs];
extern const RMDynAttrDefs dynClassAttrs[kNumDynClassAttrs];
extern const RMDynAttrDefs dynResAttrs[kNumDynResAttrs];

// Per dynamic resource attribute id: bit g set for each metric data group
// its value needs.
extern const std::uint16_t dataPerAttr[kNumDynResAttrs];

// Whether this manager computes a value for the id (the others exist in the
// definition only).
bool produced(int id);

inline bool is_cpu_share(int id) { return id >= kPctTotalTimeIdle && id <= kPctTotalTimeKernel; }

}  // namespace sysgauge::host
