/*
 * Holds the constant tables that describe the management server class to the framework, and
 * classDef, which ties them together by pointer and count. The request code also reads the
 * resource table, to check the type of an incoming value and to name the columns of a new row.
 */
#include "platform/mgmtsvr/mgmtsvr_defs.h"

namespace mgmtsvr {

namespace {

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}

kz_value_t one() {
  kz_value_t v{};
  v.val_uint32 = 1;
  return v;
}
// Both Variety rows keep this object's address, so it has to live as long as the tables.
const kz_value_t kOne = one();

}  // namespace

const RMPersAttrDefs persClassAttrs[kPersClassAttrCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x20, V1},
};

// A row's position is its attribute id, so the order must match enum PersAttr: kAttrNodeIDs is 5
// and has to find "NodeIDs" here. Moving a row alone would pair names with the wrong values.
const RMPersAttrDefs persResAttrs[kPersResAttrCount] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V1},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Hostname", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V1},
    {"ManagerType", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, V1},
    {"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x32, V1},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x32, V1},
    {"MgmtSvrNodeID", KZ_UINT64, nullptr, nullptr, 0, 0x32, V1},
};

const RMDynAttrDefs dynClassAttrs[kDynClassAttrCount] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
};

const RMDynAttrDefs dynResAttrs[kDynResAttrCount] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 1, V1},
};

// Not allowed at define: ResourceHandle, Variety, NodeIDs, MgmtSvrNodeID (the
// manager fills them); required: Name, Hostname; read into a resource control
// point: ResourceHandle, Variety.
const RMClassDef classDef = {
    kClassName, 0x0e, {0x72, 0x00}, {0x05, 0x00}, {0x12, 0x00},
    persClassAttrs, kPersClassAttrCount, persResAttrs, kPersResAttrCount,
    dynClassAttrs, kDynClassAttrCount, dynResAttrs, kDynResAttrCount,
    nullptr, 0, nullptr, 0,
};

}  // namespace mgmtsvr
