#include "domainmgrd/norqparams/norq_params_defs.h"

#include "domainmgrd/records/domain_objects.h"

namespace dmg {

namespace {

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}

}  // namespace

const RMDynAttrDefs norqParamsDynClassAttrs[kNpdCount] = {
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
};

const RMClassDef norqParametersClassDef = {kNORQParametersClass,
                                           4,  // MC_RSRC_CLASS_HAS_CTRL_INTERFACE
                                           {0x00, 0x00},
                                           {0x00, 0x00},
                                           {0x00, 0x00},
                                           norqParamsPersClassAttrs,
                                           kNpCount,
                                           nullptr,
                                           0,
                                           norqParamsDynClassAttrs,
                                           kNpdCount,
                                           nullptr,
                                           0,
                                           nullptr,
                                           0,
                                           nullptr,
                                           0};

#undef V1

void register_norq_parameters_class() { register_domain_class(kObjNORQParameters, &norqParametersClassDef); }

}  // namespace dmg
