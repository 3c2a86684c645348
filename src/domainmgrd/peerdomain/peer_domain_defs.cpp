#include "domainmgrd/peerdomain/peer_domain_defs.h"

#include <cstdlib>
#include <cstring>

#include "rmcommon/defs/sd_def.h"

namespace dmg {

namespace {

using rmcommon::SdDef;
using rmcommon::u32;
constexpr auto& n = rmcommon::field_name;

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}

const kz_value_t kOne = u32(1);
const kz_value_t kZero = u32(0);
const kz_value_t kTSPort = u32(12347);
const kz_value_t kGSPort = u32(12348);
const kz_value_t kTAVPort = u32(657);

const SdDef<2> kQuorumTypeSd = {2, {{KZ_CHAR_PTR, n("TypeName")}, {KZ_UINT32, n("TypeValue")}}};
const SdDef<3> kResourceClassSd = {3, {{KZ_CHAR_PTR, n("ClassName")}, {KZ_UINT32, n("Id")}, {KZ_UINT32, n("Version")}}};

const SdDef<1> PropagateConfig_in_ca = {1, {{KZ_UINT32, n("RequestCode")}}};
const SdDef<1> PropagateConfig_out_ca = {1, {{KZ_UINT32, n("ResponseCode")}}};
const SdDef<3> GetConfigDeltas_in_ca = {
    3, {{KZ_CHAR_PTR, n("DomainName")}, {KZ_RSRC_HANDLE_PTR, n("ResourceHandle")}, {KZ_BINARY_PTR, n("VersionInfo")}}};
const SdDef<1> GetConfigDeltas_out_ca = {1, {{KZ_BINARY_PTR, n("ConfigData")}}};
const SdDef<1> InformConfigDeltas_in_ca = {1, {{KZ_CHAR_PTR, n("IPAddress")}}};
const SdDef<1> Result_out_ca = {1, {{KZ_UINT32, n("Result")}}};
const SdDef<1> Harvest_in_ca = {1, {{KZ_UINT32, n("RequestedInfo")}}};
const SdDef<1> Harvest_out_ca = {1, {{KZ_UINT32, n("ConfigType")}}};
const SdDef<10> InitConfig_in_ca = {10,
                                    {{KZ_CHAR_PTR, n("DomainName")},
                                     {KZ_RSRC_HANDLE_PTR, n("ResourceHandle")},
                                     {KZ_UINT32, n("NodeNumber")},
                                     {KZ_CHAR_PTR, n("NORQVersion")},
                                     {KZ_UINT32, n("MixedVersions")},
                                     {KZ_UINT32, n("TSPort")},
                                     {KZ_UINT32, n("GSPort")},
                                     {KZ_UINT32, n("TAVPort")},
                                     {KZ_BINARY_PTR, n("ConfigData")},
                                     {KZ_UINT32, n("RequestCode")}}};
const SdDef<2> ResultMsg_out_ca = {2, {{KZ_UINT32, n("Result")}, {KZ_UINT32, n("MsgId")}}};
const SdDef<2> Domain_in_ca = {2, {{KZ_CHAR_PTR, n("DomainName")}, {KZ_RSRC_HANDLE_PTR, n("ResourceHandle")}}};
const SdDef<1> StartNode_out_ca = {1, {{KZ_UINT32, n("ResultCode")}}};
const SdDef<1> TestNet_in_ca = {1, {{KZ_CHAR_PTR, n("IPAddress")}}};
const SdDef<1> TestNet_out_ca = {1, {{KZ_UINT32, n("ConnectStatus")}}};
const SdDef<2> InformCritRsrc_in_ca = {2, {{KZ_CHAR_PTR, n("Owner")}, {KZ_UINT32, n("CritRsrcPresent")}}};
const SdDef<5> CompleteMigration_in_ca = {5,
                                          {{KZ_UINT32, n("Options")},
                                           {KZ_UINT32, n("MigrateAll")},
                                           {KZ_CHAR_PTR, n("NewActVer")},
                                           {KZ_UINT32, n("TimeOut")},
                                           {KZ_CHAR_PTR, n("Origin")}}};
const SdDef<1> Ownership_in_ca = {1, {{KZ_UINT32, n("Ownership")}}};
const SdDef<1> Options_in_ca = {1, {{KZ_UINT32, n("Options")}}};
const SdDef<5> SyncConfig_in_ca = {5,
                                   {{KZ_CHAR_PTR, n("DomainName")},
                                    {KZ_RSRC_HANDLE_PTR, n("ResourceHandle")},
                                    {KZ_CHAR_PTR_ARRAY, n("TargetNodes")},
                                    {KZ_UINT32, n("ContinueIfError")},
                                    {KZ_UINT32, n("Force")}}};

}  // namespace

const RMPersAttrDefs persClassAttrs[kPdcCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x20, V1},
    {"OnlineDomain", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x1, V1},
    {"AvailableQuorumTypes", KZ_SD_PTR_ARRAY, kQuorumTypeSd.get(), nullptr, 0, 0x20, V1},
};

const RMPersAttrDefs persResAttrs[kPdCount] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V1},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x32, V1},
    {"NORQActiveVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V1},
    {"MixedVersions", KZ_UINT32, nullptr, &kZero, 0, 0x33, V1},
    {"TSPort", KZ_UINT32, nullptr, &kTSPort, 0, 0xb, V1},
    {"GSPort", KZ_UINT32, nullptr, &kGSPort, 0, 0xb, V1},
    {"TAVPort", KZ_UINT32, nullptr, &kTAVPort, 0, 0x33, V1},
    {"ResourceClasses", KZ_SD_PTR_ARRAY, kResourceClassSd.get(), nullptr, 0, 0x33, V1},
    {"QuorumType", KZ_UINT32, nullptr, &kZero, 0, 0x2b, V1},
};

const RMDynAttrDefs dynClassAttrs[kPddCount] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
};

const RMDynAttrDefs dynResAttrs[kPdrCount] = {
    {"OpState", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
    {"OpQuorumState", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
};

const RMActionDefs classActions[kActionRows] = {
    {"PropagateConfig", PropagateConfig_in_ca.get(), PropagateConfig_out_ca.get(), 0x1, V1},
    {"GetConfigDeltas", GetConfigDeltas_in_ca.get(), GetConfigDeltas_out_ca.get(), 0x1, V1},
    {"InformConfigDeltas", InformConfigDeltas_in_ca.get(), Result_out_ca.get(), 0x1, V1},
    {"Harvest", Harvest_in_ca.get(), Harvest_out_ca.get(), 0x1, V1},
    {"InitConfig", InitConfig_in_ca.get(), ResultMsg_out_ca.get(), 0x1, V1},
    {"RemoveConfig", Domain_in_ca.get(), ResultMsg_out_ca.get(), 0x1, V1},
    {"StartNode", Domain_in_ca.get(), StartNode_out_ca.get(), 0x1, V1},
    {"TestNetConnectivity", TestNet_in_ca.get(), TestNet_out_ca.get(), 0x1, V1},
    {"InformCritRsrc", InformCritRsrc_in_ca.get(), Result_out_ca.get(), 0x1, V1},
    {"CompleteMigration", CompleteMigration_in_ca.get(), Result_out_ca.get(), 0x1, V1},
    {"ResolveOpQuorumTie", Ownership_in_ca.get(), Result_out_ca.get(), 0x1, V1},
    {"GetDomainState", Options_in_ca.get(), Result_out_ca.get(), 0x1, V1},
    {"SyncConfig", SyncConfig_in_ca.get(), ResultMsg_out_ca.get(), 0x1, V1},
};

#undef V1

const std::uint8_t PeerDomainReqdAttrList[2] = {0x01, 0x00};
const std::uint8_t PeerDomainInvAttrList[2] = {0x1e, 0x01};

const QuorumTypeRow availQuorumTypes[5] = {{0, "Normal"}, {1, "Quick"}, {2, "Override"}, {3, "VELDT"}, {0xffff, nullptr}};

int IsQuorumTypeAvailable(unsigned qtype) {
  for (const QuorumTypeRow& r : availQuorumTypes)
    if (r.name && r.value == qtype) return 1;
  return 0;
}

kz_array_t* BuildAvailQuorumTypeList() {
  // An array of 4 pointers to structured data, then the 4 structured data of
  // 2 elements, in one block.
  const unsigned count = 4;
  std::size_t arr = KZ_ARRAY_SIZE(count);
  std::size_t sd = KZ_SD_SIZE(2);
  auto* block = static_cast<unsigned char*>(std::calloc(1, arr + count * sd));
  if (!block) return nullptr;
  auto* a = reinterpret_cast<kz_array_t*>(block);
  a->count = count;
  for (unsigned i = 0; i < count; ++i) {
    auto* s = reinterpret_cast<kz_structured_data_t*>(block + arr + i * sd);
    s->count = 2;
    s->elements[0].type = KZ_CHAR_PTR;
    s->elements[0].value.ptr_char = const_cast<char*>(availQuorumTypes[i].name);
    s->elements[1].type = KZ_UINT32;
    s->elements[1].value.val_uint32 = availQuorumTypes[i].value;
    a->elements[i].ptr_sd = s;
  }
  return a;
}

}  // namespace dmg
