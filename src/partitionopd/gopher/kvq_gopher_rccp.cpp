#include "partitionopd/gopher/kvq_gopher_rccp.h"

#include <cstdlib>
#include <vector>

#include "partitionopd/messages/partop_messages.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "rmcommon/attrs/tree_mount.h"
#include "rmcommon/defs/sd_def.h"

namespace partop {

namespace {

using rmcommon::SdDef;
using rmcommon::u32;
constexpr auto& n = rmcommon::field_name;

const SdDef<5> GopherInfo_sd_pc = {5,
                                   {{KZ_CHAR_PTR, n("Reserve01")},
                                    {KZ_CHAR_PTR, n("Reserve02")},
                                    {KZ_CHAR_PTR, n("Reserve03")},
                                    {KZ_CHAR_PTR, n("Reserve04")},
                                    {KZ_CHAR_PTR, n("Reserve05")}}};
const SdDef<4> kIn = {4,
                      {{KZ_UINT32, n("Cmd")},
                       {KZ_INT32_ARRAY, n("CmdNums")},
                       {KZ_CHAR_PTR_ARRAY, n("CmdStrings")},
                       {KZ_BINARY_PTR, n("CmdBits")}}};
const SdDef<6> kOut = {6,
                       {{KZ_INT32, n("Rc")},
                        {KZ_INT32, n("CmdRetNumber")},
                        {KZ_CHAR_PTR, n("CmdRetString")},
                        {KZ_INT32_ARRAY, n("CmdRetNumbers")},
                        {KZ_CHAR_PTR_ARRAY, n("CmdRetStrings")},
                        {KZ_BINARY_PTR, n("CmdRetBits")}}};

const kz_value_t DefVariety = u32(1);

const RMPersAttrDef persClassAttrs[2] = {
    {"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x20},
    {"GopherInfo", KZ_SD_PTR_ARRAY, GopherInfo_sd_pc.get(), nullptr, 0, 0x20},
};
const RMDynAttrDef dynClassAttrs[1] = {{"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 1}};

}  // namespace

const sr_sd_def_t* KvqNet_in_ca = kIn.get();
const sr_sd_def_t* KvqNet_out_ca = kOut.get();

KvqGopherRccp::KvqGopherRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  setAttributeDefs(norq_rmf::rm_upgrade_defs(persClassAttrs, 2), 2, nullptr, 0,
                   norq_rmf::rm_upgrade_defs(dynClassAttrs, 1), 1, nullptr, 0);
  norq_rmf2v::RMAttrRules rules;
  rules.badId = [](const char* request) { return pkg_error(kErrBadValue, kMsgBadAttrId, request); };
  setClassAttrRules(rules);
  norq_rmf::RMTree* tree = getRmcp()->getTree();
  {
    rmcommon::TreeMount m(tree);
    class_table_ = norq_rmf::RMCreateClassTable(tree, kGopherClassTable, persClassAttrs, 2, "Variety");
  }
  monitor_ = std::make_unique<norq_rmf2v::RMMonitor>(this);
}

KvqGopherRccp::~KvqGopherRccp() {
  monitor_.reset();
  getRmcp()->getTree()->closeTable(class_table_);
}

void KvqGopherRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                            unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    int id = ids[i];
    if (id < 0 || id > 1) {
      ErrorRef e(pkg_error(kErrBadValue, kMsgBadAttrId, "getClassAttributeValues"));
      rsp->AttributeValueErrorResponse(id, e.e);
      continue;
    }
    kz_value_t v{};
    const char* name = persClassAttrs[id].pName;
    kz_value_t* slot = &v;
    class_table_->getFieldsByIndex(0, &name, &slot, 1);
    rm_attribute_value a{id, persClassAttrs[id].dataType, v};
    rsp->AttributeValueResponse(&a, 1);
    if (persClassAttrs[id].dataType >= KZ_CHAR_PTR) std::free(v.ptr);
  }
  rsp->ResponseComplete();
}

void KvqGopherRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                            unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    ErrorRef e(id < 0 || id > 1 ? pkg_error(kErrBadValue, kMsgBadAttrId, "setClassAttributeValues")
                                : pkg_common_error(kErrNotSettable, "setClassAttributeValues"));
    rsp->AttributeIdResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

void KvqGopherRccp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                             norq_rmf2v::RMAttributeValueResponse* rsp) {
  if (norq_rmf2v::RMAttrNotify(this).monitoredOf(ids, count).empty()) return;
  rm_attribute_value v{0, KZ_NONE, {}};
  v.rm_value.val_uint32 = 1;
  if (rsp) rsp->AttributeValueResponse(&v, 1);
  else notifyDynamicClassAttrsModified(&v, 1);
}

void KvqGopherRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t*) {
  ErrorRef e(pkg_error(kErrNoSuchAction, kMsgActionId, "invokeClassAction", actionId, getClassName()));
  rsp->ActionErrorResponse(actionId, e.e);
  rsp->ResponseComplete();
}

}  // namespace partop
