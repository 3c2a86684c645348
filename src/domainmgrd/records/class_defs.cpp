#include "domainmgrd/records/class_defs.h"

#include "domainmgrd/records/domain_objects.h"
#include "rmcommon/defs/sd_def.h"

namespace dmg {

namespace {

using rmcommon::SdDef;
using rmcommon::u32;
constexpr auto& n = rmcommon::field_name;

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}
#define V123 {0x0e, 0, 0, 0, 0, 0, 0, 0}
#define V2 {0x04, 0, 0, 0, 0, 0, 0, 0}
#define V3 {0x08, 0, 0, 0, 0, 0, 0, 0}

kz_value_t i32(std::int32_t v) {
  kz_value_t x{};
  x.val_int32 = v;
  return x;
}
kz_value_t text(const char* s) {
  kz_value_t x{};
  x.ptr_char = const_cast<char*>(s);
  return x;
}

const kz_value_t kOne = u32(1);
const kz_value_t kZero = u32(0);
const kz_value_t kFour = u32(4);
const kz_value_t kMinusOne = i32(-1);
const kz_value_t kOperator = text("Operator");

const SdDef<2> UpdateNORQVersion_in_ca = {2, {{KZ_UINT64, n("NodeId")}, {KZ_CHAR_PTR, n("Version")}}};
const SdDef<1> UpdateIPConfig_in_ca = {1, {{KZ_UINT32, n("RequestCode")}}};
const SdDef<1> UpdateIPConfig_out_ca = {1, {{KZ_UINT32, n("ResponseCode")}}};
const SdDef<3> AliasSd = {3, {{KZ_CHAR_PTR, n("IPAddress")}, {KZ_UINT32, n("SubnetMask")}, {KZ_CHAR_PTR, n("Subnet")}}};

}  // namespace

// ---------------------------------------------------------------- ZEQ.PeerNode

const RMPersAttrDefs peerNodePersClassAttrs[kPncCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x20, V1},
    {"MaxNodeNumAllocated", KZ_UINT32, nullptr, nullptr, 0, 0x20, V1},
    {"LastNodeNumAssigned", KZ_UINT32, nullptr, nullptr, 0, 0x20, V1},
    {"CommittedNORQVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x21, V1},
    {"ActiveVersionChanging", KZ_UINT32, nullptr, &kZero, 0, 0x21, V1},
    {"OpQuorumOverride", KZ_UINT32, nullptr, &kZero, 0, 0x1, V1},
    {"CritRsrcProtMethod", KZ_UINT32, nullptr, &kOne, 0, 0x1, V1},
    {"OpQuorumTieBreaker", KZ_CHAR_PTR, nullptr, &kOperator, 0, 0x1, V1},
    {"QuorumType", KZ_UINT32, nullptr, &kZero, 0, 0x1, V1},
    {"QuorumGroupName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x21, V1},
};

const RMPersAttrDefs peerNodePersResAttrs[kPnCount] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V1},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x32, V1},
    {"NodeList", KZ_UINT32_ARRAY, nullptr, nullptr, 0, 0x2b, V1},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x32, V1},
    {"NORQVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V1},
    {"ClassVersions", KZ_UINT32_ARRAY, nullptr, nullptr, 0, 0x33, V1},
    {"PublicKey", KZ_BINARY_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"NodeNames", KZ_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x32, V1},
    {"CritRsrcProtMethod", KZ_UINT32, nullptr, &kZero, 0, 0x13, V1},
};

const RMDynAttrDefs peerNodeDynClassAttrs[kPndCount] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
};

const RMDynAttrDefs peerNodeDynResAttrs[kPnrCount] = {
    {"OpState", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
    {"CritRsrcActive", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
};

const RMActionDefs peerNodeClassActions[kPnActionCount] = {
    {"UpdateNORQVersion", UpdateNORQVersion_in_ca.get(), nullptr, 0x1, V1},
};

const RMClassDef peerNodeClassDef = {kPeerNodeClass,
                                     0x3d,
                                     {0xf6, 0x03},
                                     {0x01, 0x00},
                                     {0x1f, 0x00},
                                     peerNodePersClassAttrs,
                                     kPncCount,
                                     peerNodePersResAttrs,
                                     kPnCount,
                                     peerNodeDynClassAttrs,
                                     kPndCount,
                                     peerNodeDynResAttrs,
                                     kPnrCount,
                                     peerNodeClassActions,
                                     kPnActionCount,
                                     nullptr,
                                     0};

// ---------------------------------------------------------------- ZEQ.NetworkInterface

const RMPersAttrDefs netIfPersClassAttrs[kNicCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x20, V1},
};

const RMPersAttrDefs netIfPersResAttrs[kNiCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V123},
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x13, V123},
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x32, V123},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V123},
    {"DeviceName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V123},
    {"IPAddress", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V123},
    {"SubnetMask", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V123},
    {"Subnet", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V123},
    {"CommGroup", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, V123},
    {"HeartbeatActive", KZ_UINT32, nullptr, &kOne, 0, 0x0b, V123},
    {"Aliases", KZ_SD_PTR_ARRAY, AliasSd.get(), nullptr, 0, 0x33, V123},
    {"DstAddress", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V2},
    {"DeviceSubType", KZ_UINT32, nullptr, nullptr, 0, 0x33, V3},
    {"LogicalID", KZ_INT32, nullptr, nullptr, 0, 0x33, V3},
    {"NetworkID", KZ_UINT32, nullptr, nullptr, 0, 0x33, V3},
};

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

// ---------------------------------------------------------------- ZEQ.CommunicationGroup

const RMPersAttrDefs cgPersClassAttrs[kCgcCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x20, V1},
};

const RMPersAttrDefs cgPersResAttrs[kCgCount] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x27, V1},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x32, V1},
    {"Sensitivity", KZ_UINT32, nullptr, &kFour, 0, 0x0b, V1},
    {"Period", KZ_UINT32, nullptr, &kOne, 0, 0x0b, V1},
    {"UseBroadcast", KZ_UINT32, nullptr, &kOne, 0, 0x0b, V1},
    {"UseSourceRouting", KZ_UINT32, nullptr, &kOne, 0, 0x0b, V1},
    {"NIMPathName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, V1},
    {"NIMParameters", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, V1},
    {"Priority", KZ_UINT32, nullptr, &kOne, 0, 0x0b, V1},
};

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

// ---------------------------------------------------------------- ZEQ.NORQParameters

const RMPersAttrDefs norqParamsPersClassAttrs[kNpCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x20, V1},
    {"TSLogSize", KZ_INT32, nullptr, &kMinusOne, 0, 0x1, V1},
    {"TSFixedPriority", KZ_INT32, nullptr, &kMinusOne, 0, 0x1, V1},
    {"TSPinnedRegions", KZ_UINT32, nullptr, &kZero, 0, 0x1, V1},
    {"GSLogSize", KZ_INT32, nullptr, &kMinusOne, 0, 0x1, V1},
    {"GSMaxDirSize", KZ_INT32, nullptr, &kMinusOne, 0, 0x1, V1},
};

const RMDynAttrDefs norqParamsDynClassAttrs[kNpdCount] = {
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
};

const RMClassDef norqParametersClassDef = {kNORQParametersClass,
                                           0x21,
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
#undef V123
#undef V2
#undef V3

void register_domain_classes() {
  register_domain_class(kObjPeerNode, &peerNodeClassDef);
  register_domain_class(kObjNetworkInterface, &networkInterfaceClassDef);
  register_domain_class(kObjCommunicationGroup, &communicationGroupClassDef);
  register_domain_class(kObjNORQParameters, &norqParametersClassDef);
}

}  // namespace dmg
