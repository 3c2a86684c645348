#include "recordkeeperd/template/template_defs.h"

#include "recordkeeperd/auditlog/auditlog_defs.h"
#include "rmcommon/defs/sd_def.h"

namespace recordkeeper {

namespace {

using rmcommon::SdDef;
const SdDef<7> kFieldDefSd = {7,
                              {{KZ_CHAR_PTR, const_cast<char*>("Name")},
                               {KZ_UINT32, const_cast<char*>("Datatype")},
                               {KZ_UINT32, const_cast<char*>("DisplayNameMsgId")},
                               {KZ_CHAR_PTR, const_cast<char*>("DisplayName")},
                               {KZ_UINT32, const_cast<char*>("DescriptionMsgId")},
                               {KZ_CHAR_PTR, const_cast<char*>("Description")},
                               {KZ_UINT32, const_cast<char*>("Properties")}}};
const sr_sd_def_t* field_def_sd() { return reinterpret_cast<const sr_sd_def_t*>(&kFieldDefSd); }

const kz_value_t kOne = [] {
  kz_value_t v{};
  v.val_uint32 = 1;
  return v;
}();

const RMPersAttrDefs kPersRsrc[] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, RK_ALL_VARIETIES},
    // A new resource's row is made without Variety: its default is 1, not
    // none, as the monitoring daemon's selections by variety take varieties
    // from 1 up and a 0 would hide the resource from them.
    {"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x30, RK_ALL_VARIETIES},
    {"TemplateId", KZ_UINT32, nullptr, nullptr, 0, 0x26, RK_ALL_VARIETIES},
    {"Subsystem", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x26, RK_ALL_VARIETIES},
    {"FieldDefinitions", KZ_SD_PTR_ARRAY, field_def_sd(), nullptr, 0, 0x27, RK_ALL_VARIETIES},
    {"FormatMessageId", KZ_UINT32, nullptr, nullptr, 0, 0x26, RK_ALL_VARIETIES},
    {"FormatMessageText", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x26, RK_ALL_VARIETIES},
    {"InsertCount", KZ_UINT32, nullptr, nullptr, 0, 0x32, RK_ALL_VARIETIES},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, RK_ALL_VARIETIES},
};
const RMDynAttrDefs kDynRsrc[] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0, RK_ALL_VARIETIES},
};

// Not allowed at define: ResourceHandle, Variety, InsertCount; required:
// TemplateId, Subsystem, FieldDefinitions, FormatMessageId, FormatMessageText;
// read to build a template: all of those and its handle and insert count.
const RMClassDef kDef = {
    "ZEQ.AuditLogTemplate", 0x0e, {0x83, 0x00}, {0x7C, 0x00}, {0xFD, 0x00},
    kRkClassAttrs, 1, kPersRsrc, 9, kRkDynClassAttrs, 3, kDynRsrc, 1, nullptr, 0, nullptr, 0,
};

}  // namespace

const RMClassDef* template_class_def() { return &kDef; }
bool template_required(int id) { return rm_attr_set_has(kDef.reqdForDefine, id); }
bool template_not_at_define(int id) { return rm_attr_set_has(kDef.invalidForDefine, id); }

}  // namespace recordkeeper
