// The attribute tables of ZEQ.Program (ids are positions; they, the names and
// the types equal the class definition ZEQ.Program.def).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace sysgauge::program {

enum PersId { kName = 0, kResourceHandle = 1, kVariety = 2, kNodeIDs = 3, kProgramName = 4, kFilter = 5, kOrigin = 6,
              kNumPersResAttrs = 7 };
enum DynId { kConfigChanged = 0, kProcesses = 1, kNumDynResAttrs = 2 };
enum DynClassId { kResourceDefined = 0, kResourceUndefined = 1, kClassConfigChanged = 2, kNumDynClassAttrs = 3 };
constexpr int kNumPersClassAttrs = 1;

// Required at define: Name and ProgramName; not allowed: ResourceHandle,
// Variety and Origin.
constexpr unsigned ProgramReqdAttrList = 0x11;
constexpr unsigned ProgramInvAttrList = 0x46;

extern const RMPersAttrDefs persClassAttrs[kNumPersClassAttrs];
extern const RMPersAttrDefs persResAttrs[kNumPersResAttrs];
extern const RMDynAttrDefs dynClassAttrs[kNumDynClassAttrs];
extern const RMDynAttrDefs dynResAttrs[kNumDynResAttrs];

// Origin values.
constexpr unsigned kOriginMatchSet = 0;
constexpr unsigned kOriginClient = 1;

}  // namespace sysgauge::program
