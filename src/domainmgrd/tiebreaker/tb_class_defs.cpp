#include "domainmgrd/tiebreaker/tb_class_defs.h"

#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "rmcommon/defs/sd_def.h"

namespace dmg {

namespace {

using rmcommon::SdDef;
constexpr auto& n = rmcommon::field_name;

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}

const kz_value_t kOne = rmcommon::u32(1);

const SdDef<2> AvailableTypes_sd_pc = {2, {{KZ_CHAR_PTR, n("TypeName")}, {KZ_CHAR_PTR, n("Path")}}};
const SdDef<2> NodeInfo_sd_pr = {2, {{KZ_UINT64, n("NodeName")}, {KZ_CHAR_PTR, n("Info")}}};

}  // namespace

const RMPersAttrDefs tieBreakerPersClassAttrs[kTbcCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x20, V1},
    {"DefinableTypes", KZ_SD_PTR_ARRAY, AvailableTypes_sd_pc.get(), nullptr, 0, 0x20, V1},
};

const RMPersAttrDefs tieBreakerPersResAttrs[kTbCount] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V1},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x32, V1},
    {"Type", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V1},
    {"DeviceInfo", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, V1},
    {"ReprobeData", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, V1},
    {"ReleaseRetryPeriod", KZ_UINT32, nullptr, nullptr, 0, 0x0b, V1},
    {"HeartbeatPeriod", KZ_UINT32, nullptr, nullptr, 0, 0x0b, V1},
    {"PreReserveWaitTime", KZ_UINT32, nullptr, nullptr, 0, 0x0b, V1},
    {"PostReserveWaitTime", KZ_UINT32, nullptr, nullptr, 0, 0x0b, V1},
    {"NodeInfo", KZ_SD_PTR_ARRAY, NodeInfo_sd_pr.get(), nullptr, 0, 0x0b, V1},
};

const RMDynAttrDefs tieBreakerDynClassAttrs[kTbdCount] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
};

const RMDynAttrDefs tieBreakerDynResAttrs[kTbrCount] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
};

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

#undef V1

void register_tie_breaker_class() { register_domain_class(kObjTieBreaker, &tieBreakerClassDef); }

}  // namespace dmg
