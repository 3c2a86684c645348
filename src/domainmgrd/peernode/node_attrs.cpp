/*
 * Takes a client's set request for one node from the opening checks to the proposal to the group.
 * openNodeAttrSet decides whether this node handles the request and leaves the lock with the
 * caller; the values are then checked in order, and only a request without a single error reaches
 * the versioned update. The opening, the ordered check and the answer helpers also serve the node
 * class's set request. Error objects are released by the helper that answers with them.
 */
#include "domainmgrd/peernode/node_attrs.h"

#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

constexpr const char* kFn = "PeerNodeRcp::setAttributeValues";

// The order of the tests matters: the id's range is checked before it indexes the attribute table,
// and the data type before val_uint32 is read from the value.
cu_error_t* check_one(const rm_attribute_value& v, const std::set<int>& accepted, const NodeAttrContext& ctx) {
  int id = v.rm_attribute_id;
  if (id < 0 || id >= kPnCount) return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, kFn);
  const RMPersAttrDefs& d = peerNodePersResAttrs[id];
  // Only ids that passed are in the set. Of two equal ids the second is refused; if the first one
  // failed, the second is judged on its own.
  if (accepted.count(id)) return pkg_error(0x18004, 2, kFn, d.pName);
  if (int e = ctx.varietyError ? ctx.varietyError(id) : 0) return norq_rmf::RMPkgCommonError(e, kFn);
  if (d.properties & 0x20) return norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, kFn);
  if (v.rm_data_type != d.dataType) return norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, kFn);
  if (id == kPnCritRsrcProtMethod) {
    if (compareNORQVersions(ctx.activeVersion, kVer2_3_0_9) <= 0)
      return pkg_error(0x20, kMsgVersionTooLow, kFn, "2.3.0.10", ctx.activeText.c_str());
    if (v.rm_value.val_uint32 > 6) return pkg_error(0x27, 90, kFn);
  }
  return nullptr;
}

}  // namespace

void answerFirstValue(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count,
                      cu_error_t* e) {
  // With no values there is no id to answer for, but the error is still released.
  if (count) rsp->AttributeIdResponse(values[0].rm_attribute_id, e);
  cu_rel_error_1(e);
}

bool answerRefusedValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count,
                         std::vector<cu_error_t*>& errs) {
  bool failed = false;
  // A pass of its own, because the answers start with the first value and must already know
  // whether a later one failed.
  for (cu_error_t* e : errs) failed |= e != nullptr;
  for (unsigned i = 0; i < errs.size(); ++i) {
    if (failed && i < count) rsp->AttributeIdResponse(values[i].rm_attribute_id, errs[i]);
    cu_rel_error_1(errs[i]);
  }
  errs.clear();
  if (failed) rsp->ResponseComplete();
  return failed;
}

Domain* openNodeAttrSet(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count,
                        std::optional<DomainChangeLocks>& locks, norq_rmf2v::RMRmcp* rmcp,
                        const std::function<norq_version_t(Domain*)>& need, const std::string& what, const char* fn) {
  Domain* d = pCurrentDomain.load();
  if (!d) {
    answerFirstValue(rsp, values, count, pkg_error(6, kMsgNotOnline, fn));
    rsp->ResponseComplete();
    return nullptr;
  }
  // Built in the caller's optional, so the lock outlives this function and covers the caller's
  // checks and proposal. Without a domain it is never taken.
  locks.emplace();
  if (!haveQuorum(group_services().provider.load(), 0)) {
    answerFirstValue(rsp, values, count, pkg_error(0x21, kMsgNoQuorum, fn));
    rsp->ResponseComplete();
    return nullptr;
  }
  if (std::uint64_t gl = groupLeaderTarget(rmcp)) {
    if (compareNORQVersions(d->getNORQActiveVersionNum(), need(d)) >= 0) {
      trace_info(1, "%s: redirected to the group leader 0x%016llx", what.c_str(), static_cast<unsigned long long>(gl));
      rsp->RedirectResponse(gl);
      return nullptr;
    }
  }
  return d;
}

std::vector<cu_error_t*> checkValuesInOrder(
    const rm_attribute_value* values, unsigned count, const char* fn,
    const std::function<cu_error_t*(const rm_attribute_value&, const std::set<int>& accepted)>& one) {
  std::vector<cu_error_t*> errs(count, nullptr);
  std::set<int> accepted;
  bool failed = false;
  // Checking goes on after a failure, so each bad value gets its own error. For good, bad, good
  // the result is "not processed", the bad value's error, "not processed"; were the third bad as
  // well, it would keep its own error.
  for (unsigned i = 0; i < count; ++i) {
    cu_error_t* e = one(values[i], accepted);
    if (e) {
      // What passed before the first failure is not processed either. The
      // framework's text of that error takes no insert: the failing
      // attribute is named by its own error alone.
      if (!failed)
        for (unsigned k = 0; k < i; ++k) errs[k] = norq_rmf::RMPkgCommonError(RM_CERR_NOT_PROCESSED, fn);
      failed = true;
      errs[i] = e;
      continue;
    }
    // Also done after a failure, so a later repeat of this id is still reported as a duplicate.
    accepted.insert(values[i].rm_attribute_id);
    if (failed) errs[i] = norq_rmf::RMPkgCommonError(RM_CERR_NOT_PROCESSED, fn);
  }
  return errs;
}

std::vector<cu_error_t*> checkNodeAttrs(const rm_attribute_value* values, unsigned count, const NodeAttrContext& ctx) {
  return checkValuesInOrder(values, count, kFn, [&](const rm_attribute_value& v, const std::set<int>& accepted) {
    return check_one(v, accepted, ctx);
  });
}

norq_version_t nodeAttrsRoutingVersion(const rm_attribute_value* values, unsigned count, bool mixedVersions) {
  if (!mixedVersions) return 0;
  for (unsigned i = 0; i < count; ++i)
    if (values[i].rm_attribute_id == kPnCritRsrcProtMethod) return kVer2_3_0_10;
  return 0;
}

void setNodeAttrs(PeerNodeRcp* n, norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  // Declared at function level: the lock is held until the return, through the checks, the
  // proposal and the response.
  std::optional<DomainChangeLocks> locks;
  Domain* d = openNodeAttrSet(
      rsp, values, count, locks, n->getRmcp(),
      [&](Domain* dom) { return nodeAttrsRoutingVersion(values, count, dom->getMixedVersions() != 0); },
      "attributes of node " + n->getNodeName(), kFn);
  if (!d) return;
  NodeAttrContext ctx;
  ctx.activeVersion = d->getNORQActiveVersionNum();
  ctx.activeText = d->getNORQActiveVersion();
  ctx.varietyError = [n](int id) { return n->attrError(id); };
  std::vector<cu_error_t*> errs = checkNodeAttrs(values, count, ctx);
  if (answerRefusedValues(rsp, values, count, errs)) return;
  try {
    // The change is first recorded in the update under its write lock, then proposed. A throw from
    // any of these steps becomes the first value's error; on success no value is answered singly
    // and the response is just completed.
    norq_rmf2v::RMVerUpd* vu = locks->lockUpdate(d);
    vu->chgResource(kObjPeerNode, n->getResourceHandle(), values, count, nullptr);
    proposeDomainChange(kFn, false);
  } catch (const std::exception& e) {
    answerFirstValue(rsp, values, count, mappedError(e));
  }
  rsp->ResponseComplete();
}

}  // namespace dmg
