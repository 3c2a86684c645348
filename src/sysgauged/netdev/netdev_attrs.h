// The attribute tables the four network device classes share (ids are
// positions; they equal the class definitions made from
// ZEQ.NetDevice.def.in).
#pragma once

#include <cstdint>

#include "platform/norq_rmf/rm_defs.h"

namespace sysgauge::netdev {

enum PersId { kName = 0, kResourceHandle = 1, kVariety = 2, kNodeIDs = 3, kNumPersResAttrs = 4 };
enum ClassPersId { kClassVariety = 0, kDeviceFamily = 1, kNumPersClassAttrs = 2 };
enum DynClassId { kResourceDefined = 0, kResourceUndefined = 1, kClassConfigChanged = 2, kNumDynClassAttrs = 3 };
// Dynamic resource attributes: 0 ConfigChanged, 1..9 the rates (counters) and
// 10..18 the totals (quantities) of the same nine interface counters.
enum DynId { kConfigChanged = 0, kFirstStatistic = 1, kLastStatistic = 18, kNumDynResAttrs = 19 };

extern const RMPersAttrDefs persClassAttrs[kNumPersClassAttrs];
extern const RMPersAttrDefs persResAttrs[kNumPersResAttrs];
extern const RMDynAttrDefs dynClassAttrs[kNumDynClassAttrs];
extern const RMDynAttrDefs dynResAttrs[kNumDynResAttrs];
// Per dynamic id: 1 when the value needs the interface's statistics record.
extern const std::uint16_t dataPerAttr[kNumDynResAttrs];

// The counter of a statistics record that feeds dynamic id `id` (1..18).
std::uint64_t statistic(void* record, int id);

}  // namespace sysgauge::netdev
