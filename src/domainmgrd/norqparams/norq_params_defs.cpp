#include "domainmgrd/norqparams/norq_params_defs.h"

#include "domainmgrd/records/domain_objects.h"

namespace dmg {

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

void register_norq_parameters_class() { register_domain_class(kObjNORQParameters, &norqParametersClassDef); }

}  // namespace dmg
