#include "reactiond/eventresponse/eventresponse_defs.h"

#include "reactiond/condition/condition_defs.h"
#include "rmcommon/defs/sd_def.h"

namespace reaction {

namespace {

using rmcommon::SdDef;
#define F(t, n) {t, const_cast<char*>(n)}
const SdDef<11> kActionsSd = {
    11, {F(KZ_CHAR_PTR, "ActionName"), F(KZ_UINT32_ARRAY, "WeekDay"), F(KZ_UINT32_ARRAY, "StartTime"),
         F(KZ_UINT32_ARRAY, "EndTime"), F(KZ_CHAR_PTR, "Command"), F(KZ_UINT32, "EventType"),
         F(KZ_UINT32, "CheckReturnCode"), F(KZ_INT32, "ReturnCode"), F(KZ_UINT32, "StandardOutFlag"),
         F(KZ_CHAR_PTR_ARRAY, "EnvList"), F(KZ_INT32, "UndefResFlag")}};
#undef F

const kz_value_t kZero{};

const RMPersAttrDefs kPersClass[] = {
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x20, RX_ALL_VARIETIES},
    {"ResourceType", KZ_UINT32, nullptr, nullptr, 0, 0x21, RX_ALL_VARIETIES},
};
const RMPersAttrDefs kPersRsrc[kErAttrCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, RX_ALL_VARIETIES},
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, RX_ALL_VARIETIES},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, RX_ALL_VARIETIES},
    {"Actions", KZ_SD_PTR_ARRAY, reinterpret_cast<const sr_sd_def_t*>(&kActionsSd), nullptr, 0, 0x09, RX_ALL_VARIETIES},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b, RX_ALL_VARIETIES},
    {"Locked", KZ_INT32, nullptr, &kZero, 1, 0x0b, RX_ALL_VARIETIES},
};
const RMDynAttrDefs kDynRsrc[] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 1, RX_ALL_VARIETIES},
};
const RMActionDefs kClassActions[] = {{"runEventResponse", nullptr, nullptr, 1, RX_ALL_VARIETIES}};

// Required at define: Name; not allowed: ResourceHandle, Variety.
const RMClassDef kDef = {
    "ZEQ.EventResponse", 0x0e, {0x05, 0x00}, {0x02, 0x00}, {0x01, 0x00},
    kPersClass, 2, kPersRsrc, kErAttrCount, kRxDynClassAttrs, 3, kDynRsrc, 1, kClassActions, 1, nullptr, 0,
};

}  // namespace

const RMClassDef* response_class_def() { return &kDef; }
bool response_required(int id) { return rm_attr_set_has(kDef.reqdForDefine, id); }
bool response_not_at_define(int id) { return rm_attr_set_has(kDef.invalidForDefine, id); }

}  // namespace reaction
