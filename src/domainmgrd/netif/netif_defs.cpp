#include "domainmgrd/netif/netif_defs.h"

#include "domainmgrd/records/domain_objects.h"
#include "rmcommon/defs/sd_def.h"

namespace dmg {

namespace {

constexpr auto& n = rmcommon::field_name;
const rmcommon::SdDef<1> UpdateIPConfig_in_ca = {1, {{KZ_UINT32, n("RequestCode")}}};
const rmcommon::SdDef<1> UpdateIPConfig_out_ca = {1, {{KZ_UINT32, n("ResponseCode")}}};

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}
#define V123 {0x0e, 0, 0, 0, 0, 0, 0, 0}

}  // namespace

const RMDynAttrDefs netIfDynClassAttrs[kNidCount] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V123},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V123},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V123},
};

const RMDynAttrDefs netIfDynResAttrs[kNirCount] = {
    {"OpState", KZ_UINT32, nullptr, TAV_STATE, 0x1, V123},
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0x1, V123},
};

const RMActionDefs netIfClassActions[kNiActionCount] = {
    {"UpdateIPConfig", UpdateIPConfig_in_ca.get(), UpdateIPConfig_out_ca.get(), 0x1, V1},
};

const RMClassDef networkInterfaceClassDef = {kNetworkInterfaceClass,
                                             0x24,
                                             {0xf7, 0x04},
                                             {0x00, 0x00},
                                             {0x27, 0x00},
                                             netIfPersClassAttrs,
                                             kNicCount,
                                             netIfPersResAttrs,
                                             kNiCount,
                                             netIfDynClassAttrs,
                                             kNidCount,
                                             netIfDynResAttrs,
                                             kNirCount,
                                             netIfClassActions,
                                             kNiActionCount,
                                             nullptr,
                                             0};

#undef V1
#undef V123

void register_network_interface_class() { register_domain_class(kObjNetworkInterface, &networkInterfaceClassDef); }

}  // namespace dmg
