#include "domainmgrd/norqparams/norq_params_change.h"

#include <memory>
#include <optional>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/norqparams/norq_params_attrs.h"
#include "domainmgrd/norqparams/norq_params_rccp.h"
#include "domainmgrd/norqparams/tuning_file.h"
#include "domainmgrd/norqparams/tuning_file_format.h"
#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/records/tuning_records.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/topology/topology_update.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

const char* const kFn = "NORQParametersRccp::setClassAttributeValues";

// The change, its topology configuration and its tuning file, into `vu`.
void recordNORQParams(Domain* d, norq_rmf2v::RMRmcp* rmcp, norq_rmf2v::RMVerUpd* vu, const NORQParamsInfo& v) {
  trace_point(169, "%d %d %u %d %d", v.tsLogSize, v.tsFixedPriority, v.tsPinnedRegions, v.gsLogSize,
              v.gsMaxDirSize);
  ValueBlock b;
  AttrList a(&b);
  // Variety marks the row as holding its values (a row of an older domain
  // reads its empty values as the defaults while it is 0).
  a.u32(kNpVariety, 1)
      .i32(kNpTSLogSize, v.tsLogSize)
      .i32(kNpTSFixedPriority, v.tsFixedPriority)
      .u32(kNpTSPinnedRegions, v.tsPinnedRegions)
      .i32(kNpGSLogSize, v.gsLogSize)
      .i32(kNpGSMaxDirSize, v.gsMaxDirSize);
  vu->chgClass(kObjNORQParameters, a.data(), a.size(), nullptr);

  regenerateDomainTopology(vu, d, rmcp, {}, {}, false, false, nullptr, &v);

  recordNORQParamsFile(v, vu, d->getDomainId());
}

}  // namespace

void setNORQParams(NORQParametersRccp* c, norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                   unsigned count) {
  auto refuseFirst = [&](cu_error_t* e) {
    if (count > 0) rsp->AttributeIdResponse(values[0].rm_attribute_id, e);
    cu_rel_error_1(e);
  };
  DomainChangeLocks locks;
  Domain* d = pCurrentDomain.load();
  if (cu_error_t* e = d && !c->getTree() ? pkg_error(6, kMsgNotOnline, kFn) : domainChangeChecks(kFn)) {
    refuseFirst(e);
    return rsp->ResponseComplete();
  }
  try {
    norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
    std::vector<NORQParamValue> asked;
    for (unsigned i = 0; i < count; ++i) {
      trace_point(167, "%d", values[i].rm_attribute_id);
      NORQParamValue v{values[i].rm_attribute_id, values[i].rm_data_type, 0};
      if (v.type == KZ_INT32) v.value = values[i].rm_value.val_int32;
      else if (v.type == KZ_UINT32) v.value = values[i].rm_value.val_uint32;
      asked.push_back(v);
    }
    NORQParamsChange change = checkNORQParamsChange(getNORQParamsInfo(vu->getTree()), asked);
    for (unsigned i = 0; i < count; ++i)
      if (change.errors[i]) rsp->AttributeIdResponse(values[i].rm_attribute_id, change.errors[i].get());
    if (change.accepted) {
      recordNORQParams(d, c->getRmcp(), vu, change.values);
      proposeDomainChange(kFn, true, 0, "send_message failed rc=%d");
    }
  } catch (const std::exception& e) {
    cu_error_t* err = mappedError(e);
    refuseFirst(err);
  }
  rsp->ResponseComplete();
}

}  // namespace dmg
