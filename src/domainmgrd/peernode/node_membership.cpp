#include "domainmgrd/peernode/node_membership.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "domainmgrd/change/control_lock.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peernode/node_class_attrs.h"
#include "domainmgrd/peernode/node_info_update.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/peernode/thl_rejected.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/remote/connectivity.h"
#include "domainmgrd/remote/domain_targets.h"
#include "domainmgrd/remote/get_domain_state_op.h"
#include "domainmgrd/topology/topology_update.h"
#include "domainmgrd/trust/thl_update.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

constexpr unsigned kMaxRequestedNodeNumber = 2047;

bool attr_set_has(std::initializer_list<int> set, int id) { return std::find(set.begin(), set.end(), id) != set.end(); }

// Only Name and NodeList may be given; Name must be.
const std::initializer_list<int> kInvalidForAdd = {kPnResourceHandle, kPnVariety,     kPnNodeIDs,  kPnNORQVersion,
                                                   kPnClassVersions,  kPnPublicKey,   kPnNodeNames, kPnCritRsrcProtMethod};

// The update of the change under the lock pair; none when it cannot be
// had, with the error mapped for the client in *error (the caller answers
// and releases it).
norq_rmf2v::RMVerUpd* lock_update(DomainChangeLocks& locks, Domain* d, cu_error_t** error) {
  try {
    return locks.lockUpdate(d);
  } catch (const std::exception& e) {
    *error = mappedError(e);
    return nullptr;
  }
}

// The topology of the update's configuration with `changed` merged in.
void regenerate_topology(norq_rmf2v::RMVerUpd* vu, Domain* d, norq_rmf2v::RMRmcp* rmcp, const NodeIdMap& map,
                         std::vector<NetIfInfo> changed) {
  regenerateDomainTopology(vu, d, rmcp, std::move(changed), {}, false, false, &map);
}

}  // namespace

// ---------------------------------------------------------------- adding

void addNodes(PeerNodeRccp* c, norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
              rm_attribute_value* values, unsigned count) {
  const char* fn = "PeerNodeRccp::defineResource";
  auto fail = [&](cu_error_t* e) {
    rsp->DefineResourceResponse(nullptr, e);
    cu_rel_error_1(e);
  };
  Domain* d = pCurrentDomain.load();
  if (!d) return fail(pkg_error(6, kMsgNotOnline, fn));
  DomainChangeLocks locks;
  cu_error_t* lockError = nullptr;
  norq_rmf2v::RMVerUpd* vu = lock_update(locks, d, &lockError);
  if (!vu) return fail(lockError);
  norq_rmf2v::RMRmcp* rmcp = c->getRmcp();
  if (std::uint64_t gl = groupLeaderTarget(rmcp)) {
    trace_info(1, "adding nodes: redirected to the group leader 0x%016llx", static_cast<unsigned long long>(gl));
    return rsp->RedirectResponse(gl);
  }
  if (DomainMgrProvider* p = group_services().provider.load())
    trace_info(1, "adding nodes: %u daemon group members, %u nodes", p->getMemberCount(), c->getNumNodes());
  NodeAddRequest req;
  if (cu_error_t* e = parseNodeAddRequest(values, count, options, &req)) return fail(e);
  if (!haveQuorum(group_services().provider.load(), 0)) return fail(pkg_error(33, kMsgNoQuorum, fn));

  TAVTargetVector targets(8);
  for (std::size_t i = 0; i < req.names.size(); ++i) {
    auto* h = new HarvestInfo(req.names[i].c_str());
    h->setNodeNumber(req.numbers[i]);
    targets.addTarget(h);
  }
  const kz_resource_handle_t& drh = *d->getResourceHandle();
  // The keys entered for the nodes this add does not take go again.
  std::set<std::string> trustedBefore = liveTHLHosts();
  std::vector<std::string> entered;
  try {
    std::vector<std::uint32_t*> slots;
    for (int i = 0; i < targets.getNumTargets(); ++i)
      slots.push_back(static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)))->nodeNumberSlot());
    c->assignNewNodeNumbers(vu, slots);
    prepTargets(&targets, static_cast<int>(req.continueOnError), &entered);
    harvestRemoteNodes(HarvestInfoParms::kHarvest, d->getName(), drh, d->getTSPort(), d->getGSPort(),
                       d->getTAVPort(), &targets);
    NodeIdMap map = getNodeIdMap(vu->getTree(), static_cast<std::size_t>(targets.getNumTargets()), true);
    std::vector<std::unique_ptr<HarvestInfo>> existing;
    for (const NetIfInfo& i : readNetIfInfo(vu->getTree())) {
      auto it = std::find_if(existing.begin(), existing.end(), [&](const auto& e) { return e->getNodeId() == i.nodeId; });
      if (it == existing.end()) {
        const char* nm = map.lookupName(i.nodeId);
        existing.push_back(std::make_unique<HarvestInfo>(nm ? nm : ""));
        existing.back()->setNodeId(i.nodeId);
        it = existing.end() - 1;
      }
      (*it)->interfaces().push_back(i);
    }
    // A node of the map without interfaces is a node of the domain all the
    // same: a new node with its id would be a second node resource with
    // one id.
    for (const NodeIdMap::Entry& e : map.entries())
      if (std::none_of(existing.begin(), existing.end(), [&](const auto& x) { return x->getNodeId() == e.nodeId; })) {
        existing.push_back(std::make_unique<HarvestInfo>(e.name.c_str()));
        existing.back()->setNodeId(e.nodeId);
      }
    norq_version_t committed = c->getCommittedNORQVersionNum();
    screenHarvestedTargets(targets, existing, &committed, fn);
    if (targets.getNumErrors() && (!req.continueOnError || targets.getNumTargets() == 0)) {
      cu_error_t* all = compositeError(targets, rsp, 7, 77, fn);
      DMGError x(fn, __LINE__, __FILE__, all);
      cu_rel_error_1(all);
      throw x;
    }
    if (targets.getNumTargets() == 0) DMGException(fn, __LINE__, __FILE__, 7, 77);

    std::vector<NetIfInfo> added;
    for (int i = 0; i < targets.getNumTargets(); ++i) {
      auto* t = static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)));
      // The node is named as the administrator named it.
      PeerNodeRccp::addNode(vu, t->getName(), t->getResourceHandle(), t->getNodeId(),
                            static_cast<int>(t->getNodeNumber()), t->getNORQVersion(), t->getPublicKey(),
                            t->getNodeNames());
      map.insert(t->getNodeId(), t->getNodeNumber(), nullptr);
      for (NetIfInfo n : t->interfaces()) {
        n.flags = (n.flags & ~7u) | kMarkAdd;
        added.insert(added.begin(), n);
      }
    }
    // A new key of this node travels with the change, so that the new nodes
    // trust the key it now has.
    if (PeerNodeRcp* me = c->findRcpByNodeId(rmcp->getNodeId())) {
      std::string key = localPublicKeyIfChanged(c);
      if (!key.empty()) PeerNodeRccp::accumulateNodeInfoChange(vu, *me->getResourceHandle(), "", nullptr, &key);
    }
    regenerate_topology(vu, d, rmcp, map, std::move(added));
    proposeDomainChange(fn, true);
    vu->clearUpdates();

    // The new nodes get the whole committed configuration.
    unsigned char* buf = nullptr;
    unsigned len = 0;
    vu->bldChanges(nullptr, 0, &buf, &len);
    std::vector<unsigned char> whole(buf, buf + len);
    std::free(buf);
    initConfigRemoteNodes(d->getName(), drh, d->getNORQActiveVersion(), d->getMixedVersions(), d->getTSPort(),
                                d->getGSPort(), d->getTAVPort(), whole, &targets, 0, d->getQuorumType());
    kz_resource_handle_t first =
        static_cast<HarvestInfo*>(targets.getTargetByIndex(0))->getResourceHandle();
    cu_error_t* warn = targets.getNumErrors() ? compositeError(targets, rsp, 0x200, 74, fn) : nullptr;
    rsp->DefineResourceResponse(&first, warn);
    cu_rel_error_1(warn);
  } catch (const std::exception& e) {
    cu_error_t* err = mappedError(e);
    fail(err);
    try {
      vu->clearUpdates();
    } catch (...) {
    }
    if (targets.getNumTargets() > 0) try {
        removeConfigRemoteNodes(d->getName(), drh, &targets);
      } catch (...) {
      }
  }
  strikeRejectedTHLHosts(entered, trustedBefore, vu->getTree());
}

// ---------------------------------------------------------------- removing

namespace {

struct RemovedNode {
  kz_resource_handle_t rh{};
  std::string name;
  std::uint64_t nodeId = 0;
  std::vector<std::string> addresses;
  std::vector<int> types;  // each address's type, by position
};

// Whether one of the removed nodes answers that it is not online in the domain.
bool removedNodeAnswersOffline(const std::vector<RemovedNode>& removed, const kz_resource_handle_t& drh) {
  TAVTargetVector probes(static_cast<unsigned>(removed.size()));
  std::vector<GetDomainStateOp*> ops;
  for (const RemovedNode& r : removed) {
    if (r.addresses.empty()) continue;
    std::vector<const char*> a;
    for (const std::string& s : r.addresses) a.push_back(s.c_str());
    auto* op = new GetDomainStateOp(r.name.c_str(), r.nodeId, a.data(), static_cast<int>(a.size()));
    probes.addTarget(op);
    ops.push_back(op);
  }
  if (ops.empty()) return false;
  probes.doParallelOperation(nullptr, "GetDomainState");
  for (GetDomainStateOp* op : ops)
    if (op->answered() &&
        (op->getOpState() != static_cast<std::uint32_t>(kOpOnline) ||
         std::memcmp(&op->getRH(), &drh, sizeof drh) != 0))
      return true;
  return false;
}

}  // namespace

void removeNodes(PeerNodeRccp* c, norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                 kz_resource_handle_t* handles, unsigned count) {
  const char* fn = "PeerNodeRccp::undefineResources";
  auto answerAll = [&](cu_error_t* e) {
    for (unsigned i = 0; i < count; ++i) rsp->UndefineResourcesResponse(&handles[i], e);
    cu_rel_error_1(e);
    rsp->ResponseComplete();
  };
  Domain* d = pCurrentDomain.load();
  if (!d) return answerAll(pkg_error(6, kMsgNotOnline, fn));
  DomainChangeLocks locks;
  cu_error_t* lockError = nullptr;
  norq_rmf2v::RMVerUpd* vu = lock_update(locks, d, &lockError);
  if (!vu) return answerAll(lockError);
  norq_rmf2v::RMRmcp* rmcp = c->getRmcp();
  bool emptyOptionsOldDomain = options && options->count == 0 && d->getNORQActiveVersionNum() <= kVer2_3_0_9;
  if (!emptyOptionsOldDomain)
    if (std::uint64_t gl = groupLeaderTarget(rmcp)) {
      trace_info(1, "removing nodes: redirected to the group leader 0x%016llx", static_cast<unsigned long long>(gl));
      return rsp->RedirectResponse(gl);
    }
  bool force = false;
  if (cu_error_t* e = parseNodeRemoveOptions(options, d->getNORQActiveVersionNum(), d->getNORQActiveVersion(), &force))
    return answerAll(e);

  std::vector<RemovedNode> removed;
  std::vector<std::string> trusted;  // every address of the removed nodes
  std::vector<NetIfInfo> gone;
  bool validated = false;
  try {
    NodeIdMap map = getNodeIdMap(vu->getTree(), 0, false);
    validated = true;
    for (unsigned i = 0; i < count; ++i) {
      auto* n = static_cast<PeerNodeRcp*>(c->findRcpByHandle(&handles[i]));
      cu_error_t* err = nullptr;
      if (!n) {
        err = norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, fn);
      } else if (n->getOpState() != kOpOffline) {
        err = pkg_error(16, 26, fn, n->getNodeName().c_str());
      } else {
        try {
          std::vector<NetIfInfo> ifs = readNetIfInfo(vu->getTree(), nodeIdSelect(n->getNodeId()).c_str());
          RemovedNode r;
          r.rh = handles[i];
          r.name = n->getNodeName();
          r.nodeId = n->getNodeId();
          for (const NetIfInfo& x : ifs) {
            int type = mapIpAddrType(x);
            if (type != 255) {
              r.addresses.push_back(x.ipAddr);
              r.types.push_back(type);
            }
            if (!x.ipAddr.empty()) trusted.push_back(x.ipAddr);
          }
          PeerNodeRccp::removeNode(vu, handles[i]);
          map.remove(n->getNodeId());
          for (NetIfInfo& x : ifs) {
            x.flags = kMarkDelete;
            gone.insert(gone.begin(), x);
          }
          removed.push_back(std::move(r));
        } catch (const std::exception& e) {
          err = norq_rmf::RMMapExceptionToError(e);
        }
      }
      if (err) {
        DMGMapError(-1, &err);
        rsp->UndefineResourcesResponse(&handles[i], err);
        cu_rel_error_1(err);
      }
    }
    if (removed.empty()) {
      rsp->ResponseComplete();
      return;
    }
    if (!force) {
      DomainMgrProvider* p = group_services().provider.load();
      unsigned qt = c->getQuorumType();
      int ms = getMembershipState(p);
      bool ok = removalQuorumOk(qt, ms, haveQuorum(p, 0),
                                qt != 2 && qt != 3 && ms == 0 && removedNodeAnswersOffline(removed, *d->getResourceHandle()));
      if (!ok) DMGException(fn, __LINE__, __FILE__, 33, kMsgNoQuorum);
    }
    regenerate_topology(vu, d, rmcp, map, std::move(gone));
    holdTrustedAddresses(trusted);
    proposeDomainChange(fn, true, force ? 1 : 0);
    vu->clearUpdates();
  } catch (const std::exception& e) {
    releaseTrustedAddresses(false);
    // Before the nodes were looked at, no handle has its answer yet: each
    // gets this error, or the request would read as done. After, the nodes
    // refused on their own have theirs, and the accepted ones get this one.
    if (!validated) return answerAll(mappedError(e));
    cu_error_t* err = mappedError(e);
    for (const RemovedNode& r : removed) rsp->UndefineResourcesResponse(&r.rh, err);
    cu_rel_error_1(err);
    rsp->ResponseComplete();
    return;
  }
  // Committed: the removed nodes lose the domain's configuration, only now,
  // so that a change that fails leaves every node with the definition it
  // had (the exactly-half quorum case asks the removed nodes whether they
  // are offline instead of counting who took the removal). A node that
  // cannot be reached keeps its copy; the domain no longer lists it.
  TAVTargetVector targets(static_cast<unsigned>(removed.size()));
  for (const RemovedNode& r : removed) {
    auto* h = new HarvestInfo(r.name.c_str());
    h->setNodeId(r.nodeId);
    h->setResourceHandle(r.rh);
    h->hasBeenSeeded(true);
    for (std::size_t k = 0; k < r.addresses.size(); ++k) h->addIpAddr(r.addresses[k].c_str(), r.types[k]);
    targets.addTarget(h);
  }
  try {
    removeConfigRemoteNodes(d->getName(), *d->getResourceHandle(), &targets);
  } catch (const std::exception& e) {
    trace_error("the removed nodes keep the domain's configuration: %s", e.what());
  }
  // Told or not, the removed nodes are trusted no more.
  releaseTrustedAddresses(true);
  for (const RemovedNode& r : removed) rsp->UndefineResourcesResponse(&r.rh, nullptr);
  rsp->ResponseComplete();
}

cu_error_t* parseNodeAddRequest(const rm_attribute_value* values, unsigned count, const kz_structured_data_t* options,
                                NodeAddRequest* out) {
  const char* fn = "PeerNodeRccp::defineResource";
  bool seen[kPnCount] = {};
  std::string name;
  std::uint32_t number = 0;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& a = values[i];
    int id = a.rm_attribute_id;
    if (id < 0 || id >= kPnCount) return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn);
    if (seen[id]) return pkg_error(0x18004, 2, fn, peerNodePersResAttrs[id].pName);
    if (a.rm_data_type != peerNodePersResAttrs[id].dataType) return norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, fn);
    if (attr_set_has(kInvalidForAdd, id)) return pkg_error(0x10006, 1, fn, peerNodePersResAttrs[id].pName);
    seen[id] = true;
    if (id == kPnName) {
      name = a.rm_value.ptr_char ? a.rm_value.ptr_char : "";
    } else if (id == kPnNodeList) {
      const kz_array_t* arr = a.rm_value.ptr_array;
      if (!arr || arr->count != 1 || arr->elements[0].val_uint32 == 0 || arr->elements[0].val_uint32 > kMaxRequestedNodeNumber)
        return pkg_error(34, 73, fn);
      number = arr->elements[0].val_uint32;
    }
  }
  if (!seen[kPnName]) return pkg_error(0x18006, 5, fn, peerNodePersResAttrs[kPnName].pName);
  // Every name is a target, whatever it holds: one that can name no host
  // fails as that host when the targets are resolved (prepTargets).
  out->names = {name};
  out->numbers = {number};
  out->continueOnError = 0;
  if (!options || options->count == 0) return nullptr;
  if (!sd_is(options, 0, KZ_CHAR_PTR_ARRAY)) return pkg_error(2, 41, fn);
  if (options->count > 2 && (!sd_u32(options, 2, &out->continueOnError) || out->continueOnError > 1))
    return pkg_error(30, 64, fn);
  const kz_array_t* names = options->elements[0].value.ptr_array;
  std::uint32_t n = names ? names->count : 0;
  std::vector<std::uint32_t> numbers;
  if (options->count > 1) {
    if (!sd_is(options, 1, KZ_UINT32_ARRAY)) return pkg_error(30, 65, fn);
    const kz_array_t* arr = options->elements[1].value.ptr_array;
    if (arr && arr->count != 0) {
      if (arr->count != n) return pkg_error(30, 65, fn);
      std::set<std::uint32_t> used;
      if (number) used.insert(number);
      for (std::uint32_t i = 0; i < arr->count; ++i) {
        std::uint32_t v = arr->elements[i].val_uint32;
        // 0 asks for an automatic number: two of them are two nodes to number,
        // not one number asked for twice.
        if (v > kMaxRequestedNodeNumber || (v != 0 && !used.insert(v).second)) return pkg_error(30, 66, fn);
        numbers.push_back(v);
      }
    }
  }
  // Every name is resolved and asked for its key and harvest, each on a
  // session thread of its own, so a count from the request bounds that
  // work: more names than a domain has node numbers are refused at once as
  // the numbering would refuse them, before any of that work.
  if (n > kMaxRequestedNodeNumber) return pkg_error(34, 73, fn);
  for (std::uint32_t i = 0; i < n; ++i) {
    const char* nm = names->elements[i].ptr_char;
    out->names.push_back(nm ? nm : "");
    out->numbers.push_back(numbers.empty() ? 0 : numbers[i]);
  }
  return nullptr;
}

cu_error_t* parseNodeRemoveOptions(const kz_structured_data_t* options, norq_version_t activeVersion,
                                   const std::string& activeText, bool* force) {
  const char* fn = "PeerNodeRccp::undefineResources";
  *force = false;
  if (!options || options->count == 0) return nullptr;
  std::uint32_t v = 0;
  if (!sd_u32(options, 0, &v) || v > 1) return pkg_error(30, 64, fn);
  if (activeVersion <= kVer2_3_0_9) return pkg_error(32, kMsgVersionTooLow, fn, "2.3.0.10", activeText.c_str());
  *force = v == 1;
  return nullptr;
}

bool removalQuorumOk(unsigned quorumType, int membershipState, bool haveQuorumNow, bool removedNodeGone) {
  if (quorumType == 2) return true;
  if (quorumType == 3) return haveQuorumNow;
  if (membershipState < 0) return false;
  if (membershipState == 0) return removedNodeGone;
  return true;
}

}  // namespace dmg
