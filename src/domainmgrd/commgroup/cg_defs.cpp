#include "domainmgrd/commgroup/cg_defs.h"

#include "domainmgrd/records/domain_objects.h"

namespace dmg {

namespace {

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}

}  // namespace

const RMDynAttrDefs cgDynClassAttrs[kCgdCount] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
};

const RMDynAttrDefs cgDynResAttrs[kCgrCount] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
};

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

#undef V1

void register_communication_group_class() { register_domain_class(kObjCommunicationGroup, &communicationGroupClassDef); }

}  // namespace dmg
