#include "recordkeeperd/auditlog/auditlog_defs.h"
#include "rmcommon/defs/sd_def.h"

namespace recordkeeper {

namespace {

using rmcommon::SdDef;

const kz_value_t kOne = [] {
  kz_value_t v{};
  v.val_uint32 = 1;
  return v;
}();
const kz_value_t kZero{};

const SdDef<3> kRemovedSd = {3, {{KZ_UINT32, const_cast<char*>("RecordCount")},
                                 {KZ_UINT32, const_cast<char*>("SeqNumCount")},
                                 {KZ_INT64_ARRAY, const_cast<char*>("SeqNumRanges")}}};
const sr_sd_def_t* removed_sd() { return reinterpret_cast<const sr_sd_def_t*>(&kRemovedSd); }

const RMPersAttrDefs kPersRsrc[] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x27, RK_ALL_VARIETIES},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, RK_ALL_VARIETIES},
    // A new resource's row is made without Variety: its default is 1, not
    // none, as the monitoring daemon's selections by variety take varieties
    // from 1 up and a 0 would hide the resource from them.
    {"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x32, RK_ALL_VARIETIES},
    {"MessageCatalog", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x27, RK_ALL_VARIETIES},
    {"MessageSet", KZ_UINT32, nullptr, nullptr, 0, 0x27, RK_ALL_VARIETIES},
    {"DescriptionId", KZ_UINT32, nullptr, nullptr, 0, 0x27, RK_ALL_VARIETIES},
    {"DescriptionText", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, RK_ALL_VARIETIES},
    {"RetentionPeriod", KZ_UINT32, nullptr, &kZero, 1, 0x0b, RK_ALL_VARIETIES},
    {"MaxSize", KZ_UINT32, nullptr, &kOne, 1, 0x0b, RK_ALL_VARIETIES},
    {"SubsystemId", KZ_UINT32, nullptr, nullptr, 0, 0x33, RK_ALL_VARIETIES},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, RK_ALL_VARIETIES},
};
const RMDynAttrDefs kDynRsrc[] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0, RK_ALL_VARIETIES},
    {"RecordsAdded", KZ_UINT32, nullptr, TAV_STATE, 0, RK_ALL_VARIETIES},
    {"RecordsRemoved", KZ_SD_PTR, nullptr, TAV_STATE, 0, RK_ALL_VARIETIES},
    {"LastSeqNumber", KZ_INT64, nullptr, TAV_STATE, 0, RK_ALL_VARIETIES},
};
const RMActionDefs kClassActions[] = {
    {"GetRecords", nullptr, nullptr, 1, RK_ALL_VARIETIES},
    {"DeleteRecords", nullptr, nullptr, 1, RK_ALL_VARIETIES},
};
const RMActionDefs kRsrcActions[] = {
    {"GetRecords", nullptr, nullptr, 1, RK_ALL_VARIETIES},
    {"DeleteRecords", nullptr, nullptr, 1, RK_ALL_VARIETIES},
    {"AddRecord", nullptr, nullptr, 1, RK_ALL_VARIETIES},
};

RMDynAttrDefs with_sd(RMDynAttrDefs d) {
  if (d.dataType == KZ_SD_PTR) d.pSdDef = removed_sd();
  return d;
}
const RMDynAttrDefs kDynRsrcSd[] = {kDynRsrc[0], kDynRsrc[1], with_sd(kDynRsrc[2]), kDynRsrc[3]};

}  // namespace

const RMPersAttrDefs kRkClassAttrs[1] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x20, RK_ALL_VARIETIES},
};
// Events without a value (the template class has the same). The class source
// gives them int32, having no word for none; the daemon takes a quantum
// reported without a value whatever type its definition names.
const RMDynAttrDefs kRkDynClassAttrs[3] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, RK_ALL_VARIETIES},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, RK_ALL_VARIETIES},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0, RK_ALL_VARIETIES},
};

namespace {

// Not allowed at define: ResourceHandle, Variety, DescriptionText, SubsystemId;
// required: Name, MessageCatalog, MessageSet, DescriptionId; read to build a
// resource: every stored setting of the subsystem.
const RMClassDef kDef = {
    "ZEQ.AuditLog", 0x0e, {0x46, 0x02}, {0x39, 0x00}, {0xBB, 0x03},
    kRkClassAttrs,  1,    kPersRsrc,    11,           kRkDynClassAttrs, 3, kDynRsrcSd, 4, kClassActions, 2, kRsrcActions, 3,
};

}  // namespace

const RMClassDef* auditlog_class_def() { return &kDef; }
bool auditlog_required(int id) { return rm_attr_set_has(kDef.reqdForDefine, id); }
bool auditlog_not_at_define(int id) { return rm_attr_set_has(kDef.invalidForDefine, id); }

}  // namespace recordkeeper
