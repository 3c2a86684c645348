#include "domainmgrd/norqparams/norq_params_rccp.h"

#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/norqparams/norq_params_attrs.h"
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
  trace_point(158);
  setAttributeDefs(norqParamsPersClassAttrs, kNpCount, nullptr, 0, norqParamsDynClassAttrs, kNpdCount, nullptr, 0);
  if (vu && pCurrentDomain.load()) {
    tree_ = vu->getTree();
    rmcommon::TreeMount m(tree_);
    class_table_ =
        norq_rmf::RMCreateClassTable(tree_, kNORQParamsClassTable, norqParamsPersClassAttrs, kNpCount, "Variety");
  }
  setVerUpd(vu);
  pNORQParametersRccp = this;
  trace_point(159);
}

NORQParametersRccp::~NORQParametersRccp() {
  trace_point(160);
  NORQParametersRccp* me = this;
  pNORQParametersRccp.compare_exchange_strong(me, nullptr);
  setVerUpd(nullptr);
  if (tree_) tree_->closeTable(class_table_);
  trace_point(161);
}

void NORQParametersRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                   norq_rmf2v::RMAttributeValueResponse* rsp) {
  if (pCurrentDomain.load() && class_table_) return norq_rmf2v::RMRccp::reportPersAttributeValues(ids, count, rsp);
  reportEmptyClassValues(this, norqParamsPersClassAttrs, kNpCount, ids, count,
                         [this](rm_attribute_id_t id) { return testNotificationFlag(id); }, rsp);
}

void NORQParametersRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

void NORQParametersRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                 unsigned count) {
  for (unsigned i = 0; i < count; ++i) trace_point(166, "%d", ids[i]);
  std::vector<ErrorPtr> errors = checkNORQParamsQuery(std::vector<int>(ids, ids + count), pCurrentDomain.load() && class_table_);
  std::vector<rm_attribute_id_t> read;
  for (unsigned i = 0; i < count; ++i) {
    if (errors[i]) rsp->AttributeValueErrorResponse(ids[i], errors[i].get());
    else read.push_back(ids[i]);
  }
  if (read.empty()) return rsp->ResponseComplete();
  VuReadGuards guards(getVerUpd());
  answerClassRowRead(rsp, class_table_, norqParamsPersClassAttrs, kNpCount, read.data(),
                     static_cast<unsigned>(read.size()));
}

std::uint64_t NORQParametersRccp::getTargetNodeId(RMClassOps op) {
  switch (op) {
    case RM_CLASS_OP_DEFINE:
    case RM_CLASS_OP_UNDEFINE:
    case RM_CLASS_OP_SET_ATTRS:
    case RM_CLASS_OP_INVOKE_ACTION:
    case RM_CLASS_OP_SET_ACL:
    case RM_CLASS_OP_SET_NEW_RSRC_ACL:
      return groupLeaderTarget(getRmcp());
    default:
      return 0;
  }
}

void NORQParametersRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                                 unsigned count) {
  setNORQParams(this, rsp, values, count);
}

}  // namespace dmg
