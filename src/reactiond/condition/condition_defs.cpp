/*
 * Builds the constant tables that tell the resource framework what a ZEQ.Condition is: its stored
 * and dynamic attributes, the layout of its two structured values, its one action and the masks
 * that rule a define. kDef ties them together and is handed out by condition_class_def; the checks
 * in the condition's class and resource code read the same tables. Position is the key throughout:
 * an attribute's row number is its id.
 */
#include "reactiond/condition/condition_defs.h"
#include "rmcommon/defs/sd_def.h"

namespace reaction {

namespace {

using rmcommon::SdDef;
#define F(t, n) {t, const_cast<char*>(n)}
const SdDef<3> kMonitorStatus = {3, {F(KZ_INT32, "Status"), F(KZ_CHAR_PTR_ARRAY, "NodeNames"), F(KZ_INT32_ARRAY, "ErrCode")}};
// The ten elements must stay in the order in which ConditionRcp::reportDynAttributeValues adds
// them; the elements of the event's own value follow as the eleventh and later.
const SdDef<10> kEventOccurred = {
    10, {F(KZ_INT32, "Occurred"), F(KZ_INT32, "ErrNum"), F(KZ_CHAR_PTR, "ErrMsg"), F(KZ_INT32, "EventFlags"),
         F(KZ_INT64, "EventTimeSec"), F(KZ_INT64, "EventTimeUsec"), F(KZ_RSRC_HANDLE_PTR, "RsrcHndl"),
         F(KZ_INT32, "DynAttrDataType"), F(KZ_CHAR_PTR, "RsrcName"), F(KZ_CHAR_PTR, "NodeName")}};
#undef F
const sr_sd_def_t* sd(const void* p) { return static_cast<const sr_sd_def_t*>(p); }

const kz_value_t kZero{};
const kz_value_t kOne = [] {
  kz_value_t v{};
  v.val_int32 = 1;
  return v;
}();

// Rows follow enum ConditionAttr, since code indexes the table by id. In the sixth field, bit 0x20
// makes setAttributeValues refuse a change: 0x2b of NodeIDs has it, 0x0b of Locked does not.
const RMPersAttrDefs kPersRsrc[kCdAttrCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, RX_ALL_VARIETIES},
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, RX_ALL_VARIETIES},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, RX_ALL_VARIETIES},
    {"ResourceClass", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, RX_ALL_VARIETIES},
    {"DynamicAttribute", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, RX_ALL_VARIETIES},
    {"EventExpression", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, RX_ALL_VARIETIES},
    {"EventDescription", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x09, RX_ALL_VARIETIES},
    {"RearmExpression", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, RX_ALL_VARIETIES},
    {"RearmDescription", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x09, RX_ALL_VARIETIES},
    {"SelectionString", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, RX_ALL_VARIETIES},
    {"ImmediateEvaluate", KZ_UINT32, nullptr, &kZero, 1, 0x0b, RX_ALL_VARIETIES},
    {"Severity", KZ_UINT32, nullptr, &kZero, 1, 0x0b, RX_ALL_VARIETIES},
    {"NodeNames", KZ_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x0b, RX_ALL_VARIETIES},
    {"ManagementScope", KZ_INT32, nullptr, &kOne, 1, 0x0b, RX_ALL_VARIETIES},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b, RX_ALL_VARIETIES},
    {"Locked", KZ_INT32, nullptr, &kZero, 1, 0x0b, RX_ALL_VARIETIES},
};
const RMDynAttrDefs kDynRsrc[] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 1, RX_ALL_VARIETIES},
    {"MonitorStatus", KZ_SD_PTR, sd(&kMonitorStatus), TAV_STATE, 1, RX_ALL_VARIETIES},
    {"EventOccurred", KZ_SD_PTR, sd(&kEventOccurred), TAV_STATE, 1, RX_ALL_VARIETIES},
};
const RMActionDefs kRsrcActions[] = {{"queryEventStatus", nullptr, nullptr, 1, RX_ALL_VARIETIES}};

// Required at define: Name, ResourceClass, EventExpression; not allowed:
// ResourceHandle, Variety; read to build a resource: the scope.
const RMClassDef kDef = {
    "ZEQ.Condition", 0x0e, {0x05, 0x00}, {0x2a, 0x00}, {0x01, 0x20},
    kRxClassAttrs, 2, kPersRsrc, kCdAttrCount, kRxDynClassAttrs, 3, kDynRsrc, 3, nullptr, 0, kRsrcActions, 1,
};

}  // namespace

// The header's extern declaration gives these const arrays external linkage and lets kDef point to
// them before this definition.
const RMPersAttrDefs kRxClassAttrs[2] = {
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, RX_ALL_VARIETIES},
    {"ResourceType", KZ_UINT32, nullptr, nullptr, 0, 0x30, RX_ALL_VARIETIES},
};
// Events without a value, for all three classes. The class sources give them
// int32, having no word for none; the daemon takes a quantum reported without
// a value whatever type its definition names.
const RMDynAttrDefs kRxDynClassAttrs[3] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, RX_ALL_VARIETIES},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, RX_ALL_VARIETIES},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 1, RX_ALL_VARIETIES},
};

const RMClassDef* condition_class_def() { return &kDef; }
// The masks hold one bit per id, lowest bit first: 0x2a is 0010 1010, so bits 1, 3 and 5 stand for
// Name, ResourceClass and EventExpression.
bool condition_required(int id) { return rm_attr_set_has(kDef.reqdForDefine, id); }
bool condition_not_at_define(int id) { return rm_attr_set_has(kDef.invalidForDefine, id); }

}  // namespace reaction
