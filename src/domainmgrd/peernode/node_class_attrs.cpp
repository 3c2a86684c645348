/*
 * Sets attributes of the node class through the opening, ordered check and answer helpers of the
 * single node's set request, with version and value rules of its own. setNodeClassAttrs copies
 * what the rules need from the domain into a context while it holds the control lock, checks the
 * whole request against it, and proposes the values as one change only when none was refused.
 */
#include "domainmgrd/peernode/node_class_attrs.h"

#include <set>

#include "domainmgrd/change/control_lock.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peernode/node_attrs.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

constexpr const char* kFn = "PeerNodeRccp::setClassAttrValues";

// The active version each settable attribute needs.
norq_version_t needed_version(int id) { return id == kPncQuorumType ? kVer2_3_4_0 : kVer2_3_0_10; }

// The first rule one value breaks (none when it may be set).
cu_error_t* check_one(const rm_attribute_value& v, const std::set<int>& accepted, const NodeClassAttrContext& ctx) {
  int id = v.rm_attribute_id;
  if (id < 0 || id >= kPncCount) return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, kFn);
  const RMPersAttrDefs& d = peerNodePersClassAttrs[id];
  if (accepted.count(id)) return pkg_error(0x18004, 2, kFn, d.pName);
  if (d.properties & 0x20) return norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, kFn);
  if (v.rm_data_type != d.dataType) return norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, kFn);
  norq_version_t need = needed_version(id);
  if (compareNORQVersions(ctx.activeVersion, need) < 0)
    return pkg_error(0x20, kMsgVersionTooLow, kFn, versionText(need).c_str(), ctx.activeText.c_str());
  // The data type has been matched by now, so each case may read its own member of the value.
  switch (id) {
    case kPncOpQuorumOverride:
      if (v.rm_value.val_uint32 > 1) return pkg_error(0x27, 89, kFn);
      break;
    case kPncCritRsrcProtMethod:
      // Zero is refused here, although the same attribute of a single node accepts it.
      if (v.rm_value.val_uint32 == 0 || v.rm_value.val_uint32 > 6) return pkg_error(0x27, 90, kFn);
      break;
    case kPncOpQuorumTieBreaker: {
      // A null string is treated as an empty name and refused below. Without a tieBreakerExists
      // hook no name can be confirmed, so every name is refused.
      std::string name = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
      if (name.empty() || !ctx.tieBreakerExists || !ctx.tieBreakerExists(name))
        return pkg_error(0x27, 88, kFn, name.c_str());
      break;
    }
    case kPncQuorumType: {
      unsigned now = ctx.quorumType, to = v.rm_value.val_uint32;
      // Types 0 and 1 can be exchanged for each other; any other type can only be set to itself.
      // From 0, 1 passes and 2 is refused; from 2, 2 passes and 0 is refused.
      if (to != now && !(now <= 1 && to <= 1)) return pkg_error(0x27, kMsgBadQuorumType, kFn);
      break;
    }
    default: break;
  }
  return nullptr;
}

}  // namespace

void setNodeClassAttrs(PeerNodeRccp* c, norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                       unsigned count) {
  trace_point(0x275);
  // Traces the exit on every return path. It is declared before the locks and so destroyed after
  // them: the exit point is traced once they are released.
  struct Exit {
    ~Exit() { trace_point(0x276); }
  } exit;
  std::optional<DomainChangeLocks> locks;
  Domain* d = openNodeAttrSet(
      rsp, values, count, locks, c->getRmcp(),
      [&](Domain* dom) { return dom->getMixedVersions() ? nodeClassAttrsRoutingVersion(values, count) : 0; },
      "class attributes", kFn);
  if (!d) return;
  NodeClassAttrContext ctx;
  ctx.activeVersion = d->getNORQActiveVersionNum();
  ctx.activeText = d->getNORQActiveVersion();
  ctx.quorumType = d->getQuorumType();
  ctx.tieBreakerExists = peer_node_hooks().tieBreakerExists;
  std::vector<cu_error_t*> errs = checkNodeClassAttrs(values, count, ctx);
  if (answerRefusedValues(rsp, values, count, errs)) return;
  try {
    // The optional is filled here: openNodeAttrSet returns a domain only after it has built the
    // locks.
    proposeNodeClassChange(*locks, d, values, count);
  } catch (const std::exception& e) {
    answerFirstValue(rsp, values, count, mappedError(e));
  }
  rsp->ResponseComplete();
}

std::vector<cu_error_t*> checkNodeClassAttrs(const rm_attribute_value* values, unsigned count,
                                             const NodeClassAttrContext& ctx) {
  return checkValuesInOrder(values, count, kFn, [&](const rm_attribute_value& v, const std::set<int>& accepted) {
    trace_point(0x128, "%d", v.rm_attribute_id);
    return check_one(v, accepted, ctx);
  });
}

norq_version_t nodeClassAttrsRoutingVersion(const rm_attribute_value* values, unsigned count) {
  norq_version_t need = 0;
  auto raise = [&](norq_version_t v) {
    if (compareNORQVersions(v, need) > 0) need = v;
  };
  for (unsigned i = 0; i < count; ++i) switch (values[i].rm_attribute_id) {
      case kPncCommittedNORQVersion:
      case kPncActiveVersionChanging: raise(kVer2_3_0_0); break;
      case kPncOpQuorumOverride:
      case kPncCritRsrcProtMethod:
      case kPncOpQuorumTieBreaker: raise(kVer2_3_0_10); break;
      case kPncQuorumType: raise(kVer2_3_3_0); break;
      default: break;
    }
  return need;
}

void proposeNodeClassChange(DomainChangeLocks& locks, Domain* d, rm_attribute_value* values, unsigned count) {
  // The control lock comes first and the update's write lock second, as in setNodeAttrs. All
  // values go into a single chgClass, so the group accepts or refuses them together.
  norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
  vu->chgClass(kObjPeerNode, values, count, nullptr);
  proposeDomainChange(kFn, false, 0, "DomainMgrProvider::send_message");
}

}  // namespace dmg
