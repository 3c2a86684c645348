/*
 * Builds the constant record that describes the tie-breaker class to the domain's versioned
 * update, and hands over its address.
 */
#include "domainmgrd/tiebreaker/tb_class_defs.h"

#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"

namespace dmg {

// The initialiser is positional: each attribute table is followed directly by its own count, so a
// table and its count must be changed together. The two null tables at the end have count 0.
const RMClassDef tieBreakerClassDef = {kTieBreakerClass,
                                       0x14,
                                       {0x06, 0x00},
                                       {0x09, 0x00},
                                       {0x07, 0x00},
                                       tieBreakerPersClassAttrs,
                                       kTbcCount,
                                       tieBreakerPersResAttrs,
                                       kTbCount,
                                       tieBreakerDynClassAttrs,
                                       kTbdCount,
                                       tieBreakerDynResAttrs,
                                       kTbrCount,
                                       nullptr,
                                       0,
                                       nullptr,
                                       0};

// Only the address is passed, which stays valid because the record has static storage.
void register_tie_breaker_class() { register_domain_class(kObjTieBreaker, &tieBreakerClassDef); }

}  // namespace dmg
