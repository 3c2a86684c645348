// The definition of the class "ZEQ.TieBreaker": its attribute tables (ids are
// positions and must stay those of ZEQ.TieBreaker.def.in) and the
// class record the domain's versioned update knows it by (object 8).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

inline constexpr const char* kTieBreakerClassTable = "/ZEQ/TieBreaker/Class";
inline constexpr const char* kTieBreakerTable = "/ZEQ/TieBreaker/Resources";

enum TieBreakerPersClassAttr { kTbcVariety = 0, kTbcDefinableTypes, kTbcCount };
enum TieBreakerPersResAttr {
  kTbName = 0,
  kTbResourceHandle,
  kTbVariety,
  kTbType,
  kTbDeviceInfo,
  kTbReprobeData,
  kTbReleaseRetryPeriod,
  kTbHeartbeatPeriod,
  kTbPreReserveWaitTime,
  kTbPostReserveWaitTime,
  kTbNodeInfo,
  kTbCount
};
enum { kTbdCount = 3, kTbrCount = 1 };
// The longest period or wait a tie-breaker may be given, in seconds.
inline constexpr unsigned kTbMaxPeriod = 30;

extern const RMPersAttrDefs tieBreakerPersClassAttrs[kTbcCount];
extern const RMPersAttrDefs tieBreakerPersResAttrs[kTbCount];
extern const RMDynAttrDefs tieBreakerDynClassAttrs[kTbdCount];
extern const RMDynAttrDefs tieBreakerDynResAttrs[kTbrCount];
extern const RMClassDef tieBreakerClassDef;

// Makes the class object 8 of every domain's versioned update.
void register_tie_breaker_class();

}  // namespace dmg
