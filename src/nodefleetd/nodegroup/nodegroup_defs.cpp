#include "nodefleetd/nodegroup/nodegroup_defs.h"

#include "rmcommon/defs/sd_def.h"

namespace nodefleet {

namespace {

using rmcommon::SdDef;
constexpr auto& n = rmcommon::field_name;

constexpr kz_value_t u32(std::uint32_t v) {
  kz_value_t x{};
  x.val_uint32 = v;
  return x;
}
const kz_value_t DefVariety = u32(1);
const kz_value_t DefValidateNodes = u32(0);

const SdDef<5> MembershipChanged_sd_dr = {5,
                                          {{KZ_INT32, n("AddCount")},
                                           {KZ_INT32, n("DelCount")},
                                           {KZ_CHAR_PTR_ARRAY, n("AddList")},
                                           {KZ_CHAR_PTR_ARRAY, n("DelList")},
                                           {KZ_CHAR_PTR_ARRAY, n("CurrentList")}}};
const SdDef<1> Members_sd = {1, {{KZ_CHAR_PTR_ARRAY, n("Members")}}};

#define V1 \
  { 0x02, 0, 0, 0, 0, 0, 0, 0 }

}  // namespace

const RMPersAttrDefs ngPersClassAttrs[1] = {{"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x20, V1}};

const RMDynAttrDefs ngDynClassAttrs[3] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
};

const RMPersAttrDefs ngPersResAttrs[kNgPersCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, V1},
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V1},
    {"ValidateNodes", KZ_UINT32, nullptr, &DefValidateNodes, 1, 0x2b, V1},
    {"MemberList", KZ_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x0b, V1},
    {"SelectStr", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, V1},
    {"ExpMemberList", KZ_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x31, V1},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V1},
};

const RMDynAttrDefs ngDynResAttrs[kNgDynCount] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 1, V1},
    {"MembershipChanged", KZ_SD_PTR, MembershipChanged_sd_dr.get(), TAV_STATE, 1, V1},
};

const RMActionDefs ngResActions[kNgActionCount] = {
    {"GetMembers", nullptr, Members_sd.get(), 1, V1},
    {"AddMembers", Members_sd.get(), nullptr, 1, V1},
    {"RemMembers", Members_sd.get(), nullptr, 1, V1},
};

}  // namespace nodefleet
