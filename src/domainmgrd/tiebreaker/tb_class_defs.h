// The definition of the class "ZEQ.TieBreaker": its attribute tables and
// their ids (written at build time from ZEQ.TieBreaker.def.in) and the class
// record the domain's versioned update knows it by (object 8).
#pragma once

#include "domainmgrd/generated/tb_tables.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

inline constexpr const char* kTieBreakerClassTable = "/ZEQ/TieBreaker/Class";
inline constexpr const char* kTieBreakerTable = "/ZEQ/TieBreaker/Resources";

// The longest period or wait a tie-breaker may be given, in seconds.
inline constexpr unsigned kTbMaxPeriod = 30;

extern const RMClassDef tieBreakerClassDef;

// Makes the class object 8 of every domain's versioned update.
void register_tie_breaker_class();

}  // namespace dmg
