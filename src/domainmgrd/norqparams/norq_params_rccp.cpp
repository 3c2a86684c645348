#include "domainmgrd/norqparams/norq_params_rccp.h"

#include "domainmgrd/change/domain.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/norqparams/norq_params_change.h"
#include "domainmgrd/norqparams/norq_params_defs.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_errors.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

std::atomic<NORQParametersRccp*> pNORQParametersRccp{nullptr};

NORQParametersRccp::NORQParametersRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                                       norq_rmf2v::RMVerUpd* vu)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  setAttributeDefs(norqParamsPersClassAttrs, kNpCount, nullptr, 0, norqParamsDynClassAttrs, kNpdCount, nullptr, 0);
  if (vu && pCurrentDomain.load()) {
    tree_ = vu->getTree();
    rmcommon::TreeMount m(tree_);
    class_table_ =
        norq_rmf::RMCreateClassTable(tree_, kNORQParamsClassTable, norqParamsPersClassAttrs, kNpCount, "Variety");
  }
  setVerUpd(vu);
  pNORQParametersRccp = this;
}

NORQParametersRccp::~NORQParametersRccp() {
  NORQParametersRccp* me = this;
  pNORQParametersRccp.compare_exchange_strong(me, nullptr);
  setVerUpd(nullptr);
  if (tree_) tree_->closeTable(class_table_);
}

void NORQParametersRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

void NORQParametersRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                 unsigned count) {
  if (class_table_) return answerClassRowRead(rsp, class_table_, norqParamsPersClassAttrs, kNpCount, ids, count);
  bool seen[kNpCount] = {};
  for (unsigned i = 0; i < count; ++i) {
    if (int e = checkClassAttr(ids[i], false)) {
      cu_error_t* err = norq_rmf::RMPkgCommonError(e, "NORQParametersRccp::getClassAttributeValues");
      rsp->AttributeValueErrorResponse(ids[i], err);
      cu_rel_error_1(err);
      continue;
    }
    if (ids[i] < 0 || ids[i] >= kNpCount || seen[ids[i]]) continue;
    seen[ids[i]] = true;
    const RMPersAttrDefs& d = norqParamsPersClassAttrs[ids[i]];
    rm_attribute_value v{};
    v.rm_attribute_id = ids[i];
    v.rm_data_type = d.dataType;
    if (d.pDefaultValue) v.rm_value = *d.pDefaultValue;
    rsp->AttributeValueResponse(&v, 1);
  }
  rsp->ResponseComplete();
}

void NORQParametersRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                                 unsigned count) {
  setNORQParams(this, rsp, values, count);
}

}  // namespace dmg
