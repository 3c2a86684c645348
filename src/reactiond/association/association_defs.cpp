/*
 * Builds the constant tables that describe the ZEQ.Association class and exposes them through one
 * pointer. kDef ties together the attribute, dynamic attribute and action tables and the bit sets
 * for define; association_rccp.cpp takes its attribute definitions from it and passes the two
 * predicates to its define checks. Nothing here changes at run time.
 */
#include "reactiond/association/association_defs.h"

#include "reactiond/condition/condition_defs.h"

namespace reaction {

namespace {

// The ActiveFlag and Locked rows both store this address, so it needs the same static lifetime as
// the table.
const kz_value_t kZero{};

// The rows stand in the order of AssociationAttr, whose values are the attribute ids. The array
// has kAsAttrCount entries, so an id added to the enum without a row here would still compile and
// leave a zeroed last row with a null name.
const RMPersAttrDefs kPersRsrc[kAsAttrCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, RX_ALL_VARIETIES},
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, RX_ALL_VARIETIES},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, RX_ALL_VARIETIES},
    {"ActiveFlag", KZ_UINT32, nullptr, &kZero, 1, 0x0b, RX_ALL_VARIETIES},
    {"ConditionHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x07, RX_ALL_VARIETIES},
    {"EventResponseHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x07, RX_ALL_VARIETIES},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2b, RX_ALL_VARIETIES},
    {"Locked", KZ_INT32, nullptr, &kZero, 1, 0x0b, RX_ALL_VARIETIES},
};
const RMDynAttrDefs kDynRsrc[] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 1, RX_ALL_VARIETIES},
};
const RMActionDefs kClassActions[] = {{"setActiveFlags", nullptr, nullptr, 1, RX_ALL_VARIETIES}};

// Required at define: ConditionHandle, EventResponseHandle; not allowed:
// ResourceHandle, Variety.
const RMClassDef kDef = {
    "ZEQ.Association", 0x0e, {0x05, 0x00}, {0x30, 0x00}, {0x01, 0x00},
    kRxClassAttrs, 2, kPersRsrc, kAsAttrCount, kRxDynClassAttrs, 3, kDynRsrc, 1, kClassActions, 1, nullptr, 0,
};

}  // namespace

const RMClassDef* association_class_def() { return &kDef; }
// Attribute ids are bit positions: 0x30 has bits 4 and 5 set, which are ConditionHandle and
// EventResponseHandle.
bool association_required(int id) { return rm_attr_set_has(kDef.reqdForDefine, id); }
bool association_not_at_define(int id) { return rm_attr_set_has(kDef.invalidForDefine, id); }

}  // namespace reaction
