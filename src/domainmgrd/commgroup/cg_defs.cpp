#include "domainmgrd/commgroup/cg_defs.h"

#include "domainmgrd/records/domain_objects.h"

namespace dmg {

const RMClassDef communicationGroupClassDef = {kCommunicationGroupClass,
                                               0x35,
                                               {0x06, 0x00},
                                               {0x01, 0x00},
                                               {0x07, 0x00},
                                               cgPersClassAttrs,
                                               kCgcCount,
                                               cgPersResAttrs,
                                               kCgCount,
                                               cgDynClassAttrs,
                                               kCgdCount,
                                               cgDynResAttrs,
                                               kCgrCount,
                                               nullptr,
                                               0,
                                               nullptr,
                                               0};

void register_communication_group_class() { register_domain_class(kObjCommunicationGroup, &communicationGroupClassDef); }

}  // namespace dmg
