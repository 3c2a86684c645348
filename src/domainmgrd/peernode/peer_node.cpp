/*
 * Keeps the domain's nodes in memory as resources built from the node table, and keeps their state
 * and the class values in step with the daemon group and the configuration. The class constructor
 * reads the class row and the node rows, subscribes to membership, and publishes itself through
 * pPeerNodeRccp as one of its last steps; the destructor withdraws that pointer first. Changes are
 * written into a versioned update, and the cached members follow in the committed callbacks, after
 * the applied ones have prepared them. OpState is derived from the daemon group's node-state table
 * together with the state before. The class's text members are guarded by mu_.
 */
#include "domainmgrd/peernode/peer_node.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/groups/quorum_subscriber.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peernode/node_attrs.h"
#include "domainmgrd/peernode/node_class_attrs.h"
#include "domainmgrd/peernode/node_info_update.h"
#include "domainmgrd/peernode/node_membership.h"
#include "domainmgrd/peernode/node_ops.h"
#include "domainmgrd/peernode/peer_node_defs.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "rmcommon/attrs/row_values.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

// Null while no node class exists. The constructor sets it once the tables and nodes are there,
// and the destructor clears it under the domain objects lock.
std::atomic<PeerNodeRccp*> pPeerNodeRccp{nullptr};

// A function-local static, so the hooks can be filled in from other static initialisation without
// an order problem. The callers here test a hook before they use it; one left empty is skipped.
PeerNodeHooks& peer_node_hooks() {
  static PeerNodeHooks h;
  return h;
}

namespace {

// A requested number may go one higher than an automatic one: 2047 can be asked for but is not
// handed out by assignNumbers. The larger bound also sizes the in-use table.
constexpr unsigned kMaxRequestedNumber = 2047;
constexpr unsigned kMaxAutomaticNumber = 2046;

cu_error_t* not_online(const char* fn) { return pkg_error(6, kMsgNotOnline, fn); }

DomainMgrProvider* provider() { return group_services().provider.load(); }

// A committed protection method: the dead man switch follows it. A refusal
// of the topology daemon is traced; the method stays committed.
void protectionFollowsMethod(const char* fn) {
  Domain* d = pCurrentDomain.load();
  if (!d) return;
  try {
    d->updateCritRsrcProtection();
  } catch (const std::exception& e) {
    trace_error("%s: the protection of the critical resources does not follow the new method: %s", fn, e.what());
  }
}

}  // namespace

// ---------------------------------------------------------------- PeerNodeRcp

PeerNodeRcp::PeerNodeRcp(const kz_resource_handle_t* handle, PeerNodeRccp* rccp, int nodeNumber, std::uint64_t nodeId,
                         const char* nodeName, unsigned critRsrcProtMethod, const char* version, unsigned variety)
    : norq_rmf2v::RMRcp(handle, rccp, variety), number_(nodeNumber), id_(nodeId), name_(nodeName ? nodeName : ""),
      crit_method_(critRsrcProtMethod & 0xff), version_(version && *version ? cvtVersionToNumeric(version) : 0) {}

PeerNodeRcp::~PeerNodeRcp() = default;

// False without a control point, so a caller then treats the node as a remote one.
bool PeerNodeRcp::isLocal() const { return getRmcp() && id_ == getRmcp()->getNodeId(); }

// Host membership decides first: without it the node is offline whatever the group says. A group
// member is online once its TAV connection stands, pending online until then; at an active version
// up to kVer2_3_0_9 group membership alone is enough. The lock keeps the reading of the old state
// and the setting of the new one together.
void PeerNodeRcp::updateOpState() {
  norq_rmf2v::lockRcp g(this);
  DomainMgrProvider* p = provider();
  int state;
  if (!p) {
    state = kOpOffline;
  } else {
    NodeStateTable& t = p->nodeStates();
    bool inGroup = t.testMembership(number_), tav = t.testTAVConnected(number_), host = t.testHostMembership(number_);
    Domain* d = pCurrentDomain.load();
    // With the host up but the node outside the group, the old state tells the direction: offline
    // or pending online gives pending online, online or pending offline gives pending offline. A
    // node that was online and left the group thus reads pending offline until its host leaves
    // too.
    int cur = op_state_.load();
    if (!host) state = kOpOffline;
    else if (inGroup && d && d->getNORQActiveVersionNum() <= kVer2_3_0_9) state = kOpOnline;
    else if (inGroup && tav) state = kOpOnline;
    else if (inGroup) state = kOpPendingOnline;
    else if (cur == kOpOffline || cur == kOpPendingOnline) state = kOpPendingOnline;
    else if (cur == kOpOnline || cur == kOpPendingOffline) state = kOpPendingOffline;
    else state = kOpUnknown;
  }
  setOpState(state);
}

void PeerNodeRcp::setOpState(int state) {
  // The exchange stores and compares in one step, so of two threads that set the same new state
  // one reports it and the other returns here.
  if (op_state_.exchange(state) == state) return;
  trace_info(1, "node %s (%d): OpState %d", getNodeName().c_str(), number_, state);
  rm_attribute_id_t id = kPnrOpState;
  reportDynAttributeValues(&id, 1, nullptr);
  // A node that has just come online can take part in monitoring again; this follows the report of
  // the state.
  if (state == kOpOnline) moveMonitoring();
}

// Left out for this node itself and for a node without a control point. Without a network
// interface class there is nothing to move.
void PeerNodeRcp::moveMonitoring() {
  if (isLocal() || !getRmcp()) return;
  if (NetworkInterfaceRccp* c = pNetworkInterfaceRccp.load()) c->moveAllMonitoringForNode(id_);
}

// This node's state comes from its domain object, another node's from the daemon group's table. A
// missing domain or provider reads as 0.
unsigned PeerNodeRcp::getCritRsrcState() const {
  if (isLocal()) {
    Domain* d = pCurrentDomain.load();
    return d && d->hasCritRsrc() ? 1 : 0;
  }
  DomainMgrProvider* p = provider();
  return p && p->nodeStates().testCritRsrcActive(number_) ? 1 : 0;
}

// The argument is not used: the call is a notice that the state may have moved, and the value
// reported is read afresh through getCritRsrcState.
void PeerNodeRcp::setCritRsrcState(unsigned) {
  rm_attribute_id_t id = kPnrCritRsrcActive;
  reportDynAttributeValues(&id, 1, nullptr);
}

// Stricter than OpState: the TAV connection is required at any active version, so a node can read
// online at an old version and still not be available.
bool PeerNodeRcp::isAvailable() const {
  DomainMgrProvider* p = provider();
  return p && p->nodeStates().testMembership(number_) && p->nodeStates().testTAVConnected(number_);
}

void PeerNodeRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                     unsigned count) {
  // Held until the base class has answered, so no commit changes the values in between. Without a
  // domain no versioned update is locked.
  VuReadGuards guards(pCurrentDomain.load() ? getRccp()->getVerUpd() : nullptr);
  norq_rmf2v::RMRcp::getAttributeValues(rsp, ids, count);
}

// With a response this answers a query and gives the attributes asked for; without one it is a
// notice and keeps to those being monitored. An id that is out of range or repeated is dropped, so
// OpState listed twice yields one value.
void PeerNodeRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                           norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> v;
  bool seen[kPnrCount] = {};
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || id >= kPnrCount || seen[id]) continue;
    if (!rsp && !testMonitoringFlag(id)) continue;
    seen[id] = true;
    rm_attribute_value a{};
    a.rm_attribute_id = id;
    a.rm_data_type = KZ_UINT32;
    a.rm_value.val_uint32 = id == kPnrOpState ? static_cast<std::uint32_t>(op_state_.load())
                            : id == kPnrCritRsrcActive ? getCritRsrcState()
                                                       : 0;
    v.push_back(a);
  }
  // Nothing monitored means no notice; this is the usual way out for a state change nobody
  // watches.
  if (v.empty()) return;
  if (rsp) rsp->AttributeValueResponse(v.data(), static_cast<unsigned>(v.size()));
  else notifyDynamicResourceAttrsModified(v.data(), static_cast<unsigned>(v.size()));
}

// Starting a node that is already online is an error, while stopping one that is already offline
// succeeds. A pending state goes on to startNode.
void PeerNodeRcp::online(norq_rmf2v::RMSimpleResponse* rsp, std::uint64_t*, unsigned, kz_structured_data_t*) {
  const char* fn = "PeerNodeRcp::online";
  if (op_state_.load() == kOpOnline) {
    Domain* d = pCurrentDomain.load();
    cu_error_t* e = pkg_error(13, 20, fn, d ? d->getName() : "");
    rsp->SimpleResponse(e);
    cu_rel_error_1(e);
    return;
  }
  startNode(this, rsp);
}

void PeerNodeRcp::offline(norq_rmf2v::RMSimpleResponse* rsp, rm_offline_opts, kz_structured_data_t* options) {
  if (op_state_.load() == kOpOffline) {
    rsp->SimpleResponse(nullptr);
    return;
  }
  std::uint32_t v = 0;
  // Force needs exactly one option element that reads as a 32-bit number and equals 1. No options,
  // two elements or another value make it an ordinary stop.
  bool force = options && options->count == 1 && sd_u32(options, 0, &v) && v == 1;
  stopNode(this, rsp, force);
}

// Changes the state held here and sends the node nothing. Both steps are reported, so a monitor
// sees pending offline before offline. The next updateOpState derives the state from the
// node-state table again.
void PeerNodeRcp::reset(norq_rmf2v::RMSimpleResponse* rsp, kz_structured_data_t*) {
  rsp->SimpleResponse(nullptr);
  setOpState(kOpPendingOffline);
  setOpState(kOpOffline);
}

// Actions and ACL changes are directed to the daemon group's leader; the other operations return
// 0.
std::uint64_t PeerNodeRcp::getTargetNodeId(RMResourceOps op) {
  if (op != RM_RSRC_OP_INVOKE_ACTION && op != RM_RSRC_OP_SET_ACL) return 0;
  return groupLeaderTarget(getRmcp());
}

// Collects the change of the node's names in the class's list of changes. A change of other
// attributes leaves no entry.
void PeerNodeRcp::chgResourceApplied(const rm_attribute_value* values, unsigned count, kz_structured_data_t*) {
  auto* c = static_cast<PeerNodeRccp*>(getRccp());
  for (unsigned i = 0; i < count; ++i)
    if (values[i].rm_attribute_id == kPnNodeNames && values[i].rm_data_type == KZ_CHAR_PTR_ARRAY)
      c->changes().add(DI_TABLE_MODIFY, id_, static_cast<std::uint32_t>(number_), value_texts(values[i].rm_value));
}

void PeerNodeRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                     unsigned count) {
  setNodeAttrs(this, rsp, values, count);
}

// Brings the cached members in line with what was committed. A changed protection method is just
// noted in the loop and acted on once after it, when the other values are in place.
void PeerNodeRcp::chgResourceCommitted(const rm_attribute_value* values, unsigned count, kz_structured_data_t*) {
  bool critChanged = false;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    if (v.rm_attribute_id == kPnName && v.rm_data_type == KZ_CHAR_PTR) {
      // Otherwise the look-up by name, the traces and a stop request's text
      // would go on using the name the node had before.
      std::lock_guard<std::mutex> g(name_mu_);
      name_ = value_text(v.rm_value);
    } else if (v.rm_attribute_id == kPnPublicKey && v.rm_data_type == KZ_BINARY_PTR) {
      // The node's entries in the trusted host list follow once the change
      // is committed (nodeFilesAfterCommit reads them from the committed
      // configuration).
      if (peer_node_hooks().nodeTrustChanged) peer_node_hooks().nodeTrustChanged(id_);
      // The node's own key as the domain now has it: the next pass of
      // UpdNodeVersion compares with this one.
      if (isLocal() && v.rm_value.ptr_binary)
        nodeKeyCommitted(std::string(reinterpret_cast<const char*>(v.rm_value.ptr_binary->data),
                                     v.rm_value.ptr_binary->length));
    } else if (v.rm_attribute_id == kPnNORQVersion && v.rm_data_type == KZ_CHAR_PTR) {
      std::string text = value_text(v.rm_value);
      version_ = cvtVersionToNumeric(text.c_str());
      Domain* d = pCurrentDomain.load();
      // This can turn the mixed flag on but not off: a version equal to the active one leaves it
      // as it is.
      if (d && !d->getMixedVersions() && d->getNORQActiveVersion() != text) d->setMixedVersions(1);
      if (peer_node_hooks().nodeVersionCommitted) peer_node_hooks().nodeVersionCommitted(this, text);
    } else if (v.rm_attribute_id == kPnCritRsrcProtMethod && v.rm_data_type == KZ_UINT32) {
      // The low byte is what is kept and compared, as in the constructor: with 3 stored, a
      // committed 0x103 is no change.
      if (crit_method_.exchange(v.rm_value.val_uint32 & 0xff) != (v.rm_value.val_uint32 & 0xff)) critChanged = true;
    }
  }
  if (critChanged) {
    if (Domain* d = pCurrentDomain.load()) d->updateOpQuorumState();
    // This node's own method is the one its critical resources follow: its
    // dead-man switch would keep the old method until the next online.
    if (getRmcp() && id_ == getRmcp()->getNodeId()) protectionFollowsMethod("PeerNodeRcp::chgResourceCommitted");
  }
}

// ---------------------------------------------------------------- PeerNodeRccp

PeerNodeRccp::PeerNodeRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                           norq_rmf2v::RMVerUpd* vu)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  setAttributeDefs(peerNodePersClassAttrs, kPncCount, peerNodePersResAttrs, kPnCount, peerNodeDynClassAttrs, kPndCount,
                   peerNodeDynResAttrs, kPnrCount);
  setActionDefs(peerNodeClassActions, kPnActionCount, nullptr, 0);
  trace_point(0x117);
  Domain* d = pCurrentDomain.load();
  // A first value from the domain. readClassRow replaces it when the class table has a row, and
  // the domain is then brought to the row's type.
  if (d) quorum_type_ = d->getQuorumType();
  bool subscribed = false, quorumSubscribed = false;
  try {
    // Without a domain or a versioned update the class is built with no tables and no nodes;
    // table_ and class_table_ stay null, which the methods that read them test.
    if (d && vu) {
      tree_ = vu->getTree();
      rmcommon::TreeMount m(tree_);
      class_table_ = norq_rmf::RMCreateClassTable(tree_, kPeerNodeClassTable, peerNodePersClassAttrs, kPncCount, "Variety");
      table_ = norq_rmf::RMCreateResourceTable(tree_, kPeerNodeTable, peerNodePersResAttrs, kPnCount, "ResourceHandle",
                                               nullptr, 0);
      setResourceTable(table_);
      readClassRow();
      if (quorum_type_.load() != d->getQuorumType()) d->setQuorumType(quorum_type_.load());
      // With no version committed yet the active one stands in, in memory only; the table is not
      // written. The text and its numeric form are set together, as in storeClassValue.
      if (committed_.empty()) {
        std::lock_guard<std::mutex> g(mu_);
        committed_ = d->getNORQActiveVersion();
        committed_num_ = cvtVersionToNumeric(committed_.c_str());
      }
      // The order of this list gives the positions used below: 0 handle, 1 node list, 2 node ids,
      // 3 name, 4 variety, 5 version, 6 protection method. An attribute put in the middle shifts
      // the ones after it.
      auto f = rmcommon::RowValues::fields(peerNodePersResAttrs, {kPnResourceHandle, kPnNodeList, kPnNodeIDs, kPnName,
                                                                  kPnVariety, kPnNORQVersion, kPnCritRsrcProtMethod});
      table_->refresh();
      unsigned rows = table_->getRowCount();
      for (unsigned r = 0; r < rows; ++r) {
        rmcommon::RowValues row;
        row.readRow(table_, r, f);
        // A row without a handle would be a resource with the zero handle,
        // which no client can address and every other such row would share.
        if (!row.at(0).ptr_rsrc_handle) continue;
        std::vector<std::uint32_t> nums = value_u32s(row.at(1));
        std::vector<std::uint64_t> ids = value_u64s(row.at(2));
        // The class has the one variety 1; a row whose Variety reads 0 (left
        // unwritten) built as 0 would answer every attribute as not of its
        // variety (0x10015).
        new PeerNodeRcp(row.at(0).ptr_rsrc_handle, this, nums.empty() ? 0 : static_cast<int>(nums[0]),
                        ids.empty() ? 0 : ids[0], row.text(3), row.at(6).val_uint32, row.text(5),
                        row.at(4).val_uint32 ? row.at(4).val_uint32 : 1);
      }
      // Enabled after the nodes have been built from their rows. The two flags remember what was
      // enabled, so that the failure path ends just that.
      if (DomainMgrSubscriber* h = group_services().hostMembership.load()) {
        h->enableSubscribe();
        subscribed = true;
      }
      if (quorum_type_.load() == 3)
        if (QuorumSubscriber* q = group_services().quorum.load()) {
          q->enableSubscribe();
          quorumSubscribed = true;
        }
    }
    setVerUpd(vu);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the tables and the
    // subscriptions have to be given up here before the exception goes on.
    setVerUpd(nullptr);
    if (tree_) {
      tree_->closeTable(table_);
      tree_->closeTable(class_table_);
    }
    trace_point(0x118);
    if (subscribed)
      if (DomainMgrSubscriber* h = group_services().hostMembership.load()) try {
          // A second failure during the clean-up is swallowed, so the caller gets the exception
          // that stopped the construction.
          h->disableSubscribe();
        } catch (...) {
        }
    if (quorumSubscribed)
      if (QuorumSubscriber* q = group_services().quorum.load()) try {
          q->disableSubscribe();
        } catch (...) {
        }
    throw;
  }
  // Published after the nodes exist and the versioned update is set, so whoever finds the class
  // through the pointer does not meet a half-built one.
  pPeerNodeRccp = this;
  // Membership changes that came before the class existed are in the daemon
  // group's node-state table: every node starts from it.
  if (tree_)
    for (PeerNodeRcp* n : nodes()) n->updateOpState();
  trace_point(0x118);
}

PeerNodeRccp::~PeerNodeRccp() {
  trace_point(0x119);
  {
    // No reader that found the class before it was cleared uses it any more.
    std::unique_lock<std::shared_mutex> readers(domain_objects_mutex());
    PeerNodeRccp* me = this;
    // Cleared only if it still points to this object; a class published in the meantime keeps its
    // place. `me` is a separate variable because a failed exchange overwrites it.
    pPeerNodeRccp.compare_exchange_strong(me, nullptr);
  }
  setVerUpd(nullptr);
  if (tree_) {
    tree_->closeTable(class_table_);
    tree_->closeTable(table_);
    // An exception must not leave the destructor: it would end the process.
    try {
      if (DomainMgrSubscriber* h = group_services().hostMembership.load()) h->disableSubscribe();
      if (QuorumSubscriber* q = group_services().quorum.load()) q->disableSubscribe();
    } catch (const std::exception& e) {
      trace_error("the node class's subscriptions end: %s", e.what());
    }
  }
  trace_point(0x11a);
}

// An empty class table leaves the members as the constructor set them.
void PeerNodeRccp::readClassRow() {
  class_table_->refresh();
  if (class_table_->getRowCount() == 0) return;
  std::vector<int> ids;
  // The ids are listed from 0 upward without a gap, so a value's position equals its attribute id;
  // v[kPncVariety] below depends on that.
  for (int i = 0; i < kPncCount; ++i) ids.push_back(i);
  auto f = rmcommon::RowValues::fields(peerNodePersClassAttrs, ids);
  rmcommon::RowValues row;
  row.readRow(class_table_, 0, f);
  std::vector<rm_attribute_value> v = row.attributeValues(ids);
  // The defaults are filled in before the values are stored, so the members do not take over
  // blanks from a row that lacks them.
  fillClassRowDefaults(peerNodePersClassAttrs, kPncCount, v[kPncVariety].rm_value.val_uint32, v.data(),
                       static_cast<unsigned>(v.size()), false);
  for (const rm_attribute_value& a : v) storeClassValue(a);
}

void PeerNodeRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                           unsigned count) {
  const char* fn = "PeerNodeRccp::getClassAttributeValues";
  for (unsigned i = 0; i < count; ++i) trace_point(0x127, "%d", ids[i]);
  // The values are the domain's: a node in none has them for no id.
  if (!pCurrentDomain.load() || !class_table_)
    return answerClassReadWithoutDomain(rsp, peerNodePersClassAttrs, kPncCount, ids, count, fn);
  VuReadGuards guards(getVerUpd());
  // The values come from the table, as a notice of the same attribute
  // reads them (an empty CommittedNORQVersion answered empty).
  answerClassRowRead(rsp, class_table_, peerNodePersClassAttrs, kPncCount, ids, count, nullptr, fn);
}

// Serves the first reading of the row as well as each committed change. The quorum type is stored
// here alone; the callers pass it on to the domain.
void PeerNodeRccp::storeClassValue(const rm_attribute_value& v) {
  std::lock_guard<std::mutex> g(mu_);
  switch (v.rm_attribute_id) {
    case kPncMaxNodeNumAllocated: max_allocated_ = v.rm_value.val_uint32; break;
    case kPncLastNodeNumAssigned: last_assigned_ = v.rm_value.val_uint32; break;
    case kPncCommittedNORQVersion:
      committed_ = value_text(v.rm_value);
      committed_num_ = cvtVersionToNumeric(committed_.c_str());
      break;
    case kPncActiveVersionChanging: version_changing_ = v.rm_value.val_uint32 != 0; break;
    case kPncOpQuorumOverride: override_ = v.rm_value.val_uint32 != 0; break;
    case kPncCritRsrcProtMethod: crit_method_ = v.rm_value.val_uint32 & 0xff; break;
    case kPncOpQuorumTieBreaker: tie_breaker_ = value_text(v.rm_value); break;
    case kPncQuorumType: quorum_type_ = v.rm_value.val_uint32; break;
    case kPncQuorumGroupName:
      // Called with mu_ held, and mu_ is not recursive: setQuorumGroupName must not come back into
      // a method here that locks it. The name is kept by the domain, not by this class.
      if (Domain* d = pCurrentDomain.load()) d->setQuorumGroupName(value_text(v.rm_value).c_str());
      break;
    default: break;
  }
}

// Counts the rows of the table, so a row without a handle is included although the constructor
// built no node from it.
unsigned PeerNodeRccp::getNumNodes() { return table_ ? table_->getRowCount() : 0; }

std::string PeerNodeRccp::getOpQuorumTieBreaker() const {
  std::lock_guard<std::mutex> g(mu_);
  return tie_breaker_;
}

// Between the apply and the commit of a change from A to B both names are in use, and neither may
// be taken for unused. An unset optional means no change is under way, which differs from a change
// to the empty name.
bool PeerNodeRccp::isTieBreakerInUse(const std::string& name) const {
  std::lock_guard<std::mutex> g(mu_);
  return name == tie_breaker_ || (applied_tie_breaker_ && name == *applied_tie_breaker_);
}

std::string PeerNodeRccp::getCommittedNORQVersion() const {
  std::lock_guard<std::mutex> g(mu_);
  return committed_;
}

// Values may come in any order, and a missing one keeps its start value: number and id 0, variety
// 1, protection method 0. Of the node list and the id list the first entry counts.
norq_rmf2v::RMRcp* PeerNodeRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                                           unsigned count) {
  int number = 0;
  std::uint64_t id = 0;
  std::string name, version;
  unsigned variety = 1, crit = 0;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    switch (v.rm_attribute_id) {
      case kPnName: name = value_text(v.rm_value); break;
      case kPnVariety: variety = v.rm_value.val_uint32; break;
      case kPnNodeList: {
        std::vector<std::uint32_t> n = value_u32s(v.rm_value);
        if (!n.empty()) number = static_cast<int>(n[0]);
        break;
      }
      case kPnNodeIDs: {
        std::vector<std::uint64_t> n = value_u64s(v.rm_value);
        if (!n.empty()) id = n[0];
        break;
      }
      case kPnNORQVersion: version = value_text(v.rm_value); break;
      case kPnCritRsrcProtMethod: crit = v.rm_value.val_uint32; break;
      default: break;
    }
  }
  // Variety 0 as 1, as the constructor reads the table.
  auto* r = new PeerNodeRcp(handle, this, number, id, name.c_str(), crit, version.c_str(), variety ? variety : 1);
  // A node added while it is already a member of the daemon group (its
  // membership came before its resource) would read offline until the next
  // membership change: its state from the node-state table now.
  r->updateOpState();
  return r;
}

// The response is completed once on either path. An exception may come after some handles were
// sent; the error then closes the list instead of the normal end.
void PeerNodeRccp::enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) {
  try {
    // No change writes the table while its rows are read.
    VuReadGuards guards(pCurrentDomain.load() ? getVerUpd() : nullptr);
    if (table_)
      for (const kz_resource_handle_t& h : table_->getHandles()) rsp->EnumerateResourcesResponse(&h);
    rsp->ResponseComplete();
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    rsp->ResponseCompleteError(err);
    cu_rel_error_1(err);
  }
}

// As enumerateResources, limited to the rows the selection matches; a selection that makes
// getHandles throw is answered through the error completion.
void PeerNodeRccp::enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) {
  try {
    VuReadGuards guards(pCurrentDomain.load() ? getVerUpd() : nullptr);
    if (table_)
      for (const kz_resource_handle_t& h : table_->getHandles(select)) rsp->EnumerateResourcesResponse(&h);
    rsp->ResponseComplete();
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    rsp->ResponseCompleteError(err);
    cu_rel_error_1(err);
  }
}

void PeerNodeRccp::validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                                           kz_resource_handle_t* handles, unsigned count) {
  const char* fn = "PeerNodeRccp::validateResourceHandles";
  VuReadGuards guards(pCurrentDomain.load() ? getVerUpd() : nullptr);
  for (unsigned i = 0; i < count; ++i) {
    // Tested anew for each handle: should the domain go away during the loop, the remaining
    // handles are answered as not online. A handle that is known gets a null error.
    cu_error_t* err = !pCurrentDomain.load()         ? not_online(fn)
                      : findRcpByHandle(&handles[i]) ? nullptr
                                                     : norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, fn);
    rsp->ValidateResourceHandlesResponse(&handles[i], err);
    cu_rel_error_1(err);
  }
  rsp->ResponseComplete();
}

void PeerNodeRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                             norq_rmf2v::RMAttributeValueResponse* rsp) {
  if (pCurrentDomain.load() && class_table_) {
    // The class row is read as a query reads it (a row of an earlier build,
    // of Variety 0, with the definitions' defaults), while no commit writes
    // it: a notice of an attribute answers what a query of it answers.
    VuReadGuards guards(getVerUpd());
    norq_rmf2v::RMAttrNotify notify(this);
    // Reduced first to the ids that are to be reported, so a notice nobody wants costs no table
    // read.
    std::vector<rm_attribute_id_t> list = notify.notifiedOf(ids, count);
    if (list.empty()) return;
    std::vector<rm_attribute_value> v =
        readClassRowValues(class_table_, peerNodePersClassAttrs, kPncCount, std::vector<int>(list.begin(), list.end()));
    try {
      notify.deliverPers(rsp, v);
    } catch (...) {
      // The values read from the row are freed on both paths, after the delivery has used them.
      freeClassRowValues(v);
      throw;
    }
    freeClassRowValues(v);
    return;
  }
  // Without a domain there is no row to read. The notification flags still decide which attributes
  // are reported.
  reportEmptyClassValues(this, peerNodePersClassAttrs, kPncCount, ids, count,
                         [this](rm_attribute_id_t id) { return testNotificationFlag(id); }, rsp);
}

// A refresh is how an administrator has a changed host key looked for now.
void PeerNodeRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) {
  retryPubKeyDetectionIfNecessary();
  rsp->SimpleResponse(nullptr);
}

void PeerNodeRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                                  rm_attribute_value* values, unsigned count) {
  addNodes(this, rsp, options, values, count);
}

void PeerNodeRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                                     kz_resource_handle_t* handles, unsigned count) {
  removeNodes(this, rsp, options, handles, count);
}

void PeerNodeRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  updateNORQVersion(this, rsp, actionId, input);
}

void PeerNodeRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                           unsigned count) {
  setNodeClassAttrs(this, rsp, values, count);
}

// As for a node, with the ACL for new resources added to what is directed to the leader.
std::uint64_t PeerNodeRccp::getTargetNodeId(RMClassOps op) {
  if (op != RM_CLASS_OP_INVOKE_ACTION && op != RM_CLASS_OP_SET_ACL && op != RM_CLASS_OP_SET_NEW_RSRC_ACL) return 0;
  return groupLeaderTarget(getRmcp());
}

// Notes the added node for the list of changes. Attributes are taken only with the expected type,
// and a node without an id leaves no entry, since the id is what identifies it there.
void PeerNodeRccp::newResourceApplied(const kz_resource_handle_t*, const rm_attribute_value* values, unsigned count,
                                      kz_structured_data_t*) {
  std::uint64_t id = 0;
  std::uint32_t number = 0;
  std::vector<std::string> names;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    if (v.rm_attribute_id == kPnNodeIDs && v.rm_data_type == KZ_UINT64_ARRAY) {
      std::vector<std::uint64_t> n = value_u64s(v.rm_value);
      if (!n.empty()) id = n[0];
    } else if (v.rm_attribute_id == kPnNodeList && v.rm_data_type == KZ_UINT32_ARRAY) {
      std::vector<std::uint32_t> n = value_u32s(v.rm_value);
      if (!n.empty()) number = n[0];
    } else if (v.rm_attribute_id == kPnNodeNames && v.rm_data_type == KZ_CHAR_PTR_ARRAY) {
      names = value_texts(v.rm_value);
    }
  }
  if (id) changes_.add(DI_TABLE_ADD, id, number, names);
}

// Follows an added node once it is committed: the version mix, the trust entries, then the quorum.
// Without a domain nothing is done.
void PeerNodeRccp::newResourceCommitted(const kz_resource_handle_t*, const rm_attribute_value* values, unsigned count,
                                        kz_structured_data_t*) {
  Domain* d = pCurrentDomain.load();
  if (!d) return;
  std::uint64_t id = 0;
  const rm_attribute_value* version = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    if (values[i].rm_attribute_id == kPnNORQVersion && values[i].rm_data_type == KZ_CHAR_PTR && !version)
      version = &values[i];
    if (values[i].rm_attribute_id == kPnNodeIDs && values[i].rm_data_type == KZ_UINT64_ARRAY) {
      std::vector<std::uint64_t> n = value_u64s(values[i].rm_value);
      if (!n.empty()) id = n[0];
    }
  }
  // The hook runs just when this node turns a uniform domain into a mixed one; in a domain that is
  // mixed already a further node does not call it.
  if (!d->getMixedVersions()) {
    if (version) {
      std::string text = value_text(version->rm_value);
      if (text != d->getNORQActiveVersion()) {
        d->setMixedVersions(1);
        if (peer_node_hooks().nodesChanged) peer_node_hooks().nodesChanged(id, text);
      }
    }
  }
  // The new node's entries in the trusted host list follow once the change
  // is committed (nodeFilesAfterCommit).
  if (id && peer_node_hooks().nodeTrustChanged) peer_node_hooks().nodeTrustChanged(id);
  // A node more: the majority moves (two of four nodes up and a third added
  // has no quorum any more).
  d->updateOpQuorumState();
}

// The node is looked up by its handle, so this works just while its object still exists. The entry
// needs the id alone; number and names stay empty.
void PeerNodeRccp::delResourceApplied(const kz_resource_handle_t* handle, kz_structured_data_t*) {
  if (auto* r = static_cast<PeerNodeRcp*>(findRcpByHandle(handle))) changes_.add(DI_TABLE_DELETE, r->getNodeId(), 0, {});
}

void PeerNodeRccp::delResourceCommitted(const kz_resource_handle_t*, kz_structured_data_t*) {
  Domain* d = pCurrentDomain.load();
  if (!d) return;
  // Removing a node can end a mix of versions but not start one, so a uniform domain has nothing
  // to look at. The id 0 and the empty text say that no node was added.
  if (d->getMixedVersions() == 1 && peer_node_hooks().nodesChanged) peer_node_hooks().nodesChanged(0, "");
  // A node less: two of four nodes up and the two others removed is a
  // majority at once.
  d->updateOpQuorumState();
}

namespace {
// Null when the change does not touch the tie-breaker or gives it in another type; the apply and
// abort callbacks then do nothing.
const rm_attribute_value* tie_breaker_value(const rm_attribute_value* values, unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    if (values[i].rm_attribute_id == kPncOpQuorumTieBreaker && values[i].rm_data_type == KZ_CHAR_PTR) return &values[i];
  return nullptr;
}
}  // namespace

void PeerNodeRccp::chgClassApplied(const rm_attribute_value* values, unsigned count, kz_structured_data_t*) {
  const rm_attribute_value* v = tie_breaker_value(values, count);
  if (!v) return;
  std::string to = value_text(v->rm_value), from = getOpQuorumTieBreaker();
  // A tie-breaker that cannot be activated here refuses the change (on
  // every node, before any commits it); the one in force stays.
  if (!to.empty() && to != from && peer_node_hooks().tieBreakerApplied) peer_node_hooks().tieBreakerApplied(from, to);
  // Recorded after the hook has returned: if it throws, applied_tie_breaker_ stays unset and
  // chgClassAborted does not undo an activation that did not happen. The lock is taken this late
  // because getOpQuorumTieBreaker locks mu_ itself.
  std::lock_guard<std::mutex> g(mu_);
  applied_tie_breaker_ = to;
}

void PeerNodeRccp::chgClassAborted(const rm_attribute_value* values, unsigned count, kz_structured_data_t*) {
  const rm_attribute_value* v = tie_breaker_value(values, count);
  if (!v) return;
  std::optional<std::string> applied;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Taken and cleared in one step, so an abort undoes an apply once, and the hook below runs
    // without the lock. With A in force and B applied it gets A and B; an applied empty name, or A
    // again, needs no undoing.
    applied.swap(applied_tie_breaker_);
  }
  // A re-evaluation the apply may have scheduled goes with the change.
  if (Domain* d = pCurrentDomain.load()) d->unschedReEvalOpQuorumState();
  // Only an apply that got as far as recording its name activated it.
  std::string from = getOpQuorumTieBreaker();
  if (applied && !applied->empty() && *applied != from && peer_node_hooks().tieBreakerAborted)
    peer_node_hooks().tieBreakerAborted(from, *applied);
}

// The values before are read first, because the loop overwrites them. Hooks and re-evaluations
// wait until the whole change is stored, so they see its values together and run once, not per
// attribute.
void PeerNodeRccp::chgClassCommitted(const rm_attribute_value* values, unsigned count, kz_structured_data_t*) {
  bool reevaluate = false, protection = false;
  std::string tieBreakerBefore = getOpQuorumTieBreaker();
  bool wasChanging = isActiveVersionChanging();
  for (unsigned i = 0; i < count; ++i) {
    storeClassValue(values[i]);
    if (values[i].rm_attribute_id == kPncOpQuorumTieBreaker) {
      // The order matters: storeClassValue has already made the new name the one in force. Cleared
      // before that, the name would for a moment be neither applied nor in force, and
      // isTieBreakerInUse would deny it.
      std::lock_guard<std::mutex> g(mu_);
      applied_tie_breaker_.reset();
    }
    if (values[i].rm_attribute_id == kPncQuorumType)
      if (Domain* d = pCurrentDomain.load()) d->setQuorumType(values[i].rm_value.val_uint32);
    if (values[i].rm_attribute_id == kPncOpQuorumOverride || values[i].rm_attribute_id == kPncCritRsrcProtMethod)
      reevaluate = true;
    // The protection method affects both the quorum state and the dead man switch; the override
    // affects the quorum state alone.
    if (values[i].rm_attribute_id == kPncCritRsrcProtMethod) protection = true;
  }
  if (isActiveVersionChanging() != wasChanging && peer_node_hooks().versionChanging)
    peer_node_hooks().versionChanging(this, !wasChanging);
  if (std::string now = getOpQuorumTieBreaker(); now != tieBreakerBefore && peer_node_hooks().tieBreakerChanged)
    peer_node_hooks().tieBreakerChanged(tieBreakerBefore, now);
  if (reevaluate)
    if (Domain* d = pCurrentDomain.load()) d->updateOpQuorumState();
  if (protection) protectionFollowsMethod("PeerNodeRccp::chgClassCommitted");
}

namespace {
// What find_cb gets through the untyped token: the test to apply and the place for its result,
// which stays null when no node matches.
struct FindParms {
  std::function<bool(PeerNodeRcp*)> match;
  PeerNodeRcp* found = nullptr;
};
// Returning 1 continues the enumeration and 0 ends it, so the first match wins.
int find_cb(void* token, norq_rmf2v::RMRcp* rcp, int) {
  auto* p = static_cast<FindParms*>(token);
  auto* n = static_cast<PeerNodeRcp*>(rcp);
  if (!p->match(n)) return 1;
  p->found = n;
  return 0;
}
}  // namespace

// A linear search over the nodes; null when none has the id. The pointer stays owned by the class,
// so the caller must not delete it.
PeerNodeRcp* PeerNodeRccp::findRcpByNodeId(std::uint64_t nodeId) {
  FindParms p{[&](PeerNodeRcp* n) { return n->getNodeId() == nodeId; }};
  enumerateRcps(find_cb, &p);
  return p.found;
}

PeerNodeRcp* PeerNodeRccp::findRcpByNodeNumber(int nodeNumber) {
  FindParms p{[&](PeerNodeRcp* n) { return n->getNodeNumber() == nodeNumber; }};
  enumerateRcps(find_cb, &p);
  return p.found;
}

// Compares the whole name exactly, upper and lower case included. A null name finds nothing.
PeerNodeRcp* PeerNodeRccp::findRcpByName(const char* name) {
  if (!name) return nullptr;
  FindParms p{[&](PeerNodeRcp* n) { return n->getNodeName() == name; }};
  enumerateRcps(find_cb, &p);
  return p.found;
}

// A list of pointers as of now: a node added later is missing from it, and a removed one leaves a
// dangling pointer, so it is not for keeping.
std::vector<PeerNodeRcp*> PeerNodeRccp::nodes() {
  std::vector<PeerNodeRcp*> out;
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        static_cast<std::vector<PeerNodeRcp*>*>(t)->push_back(static_cast<PeerNodeRcp*>(r));
        return 1;
      },
      &out);
  return out;
}

// ---------------------------------------------------------------- node numbers

void PeerNodeRccp::assignNumbers(std::vector<bool>& inUse, unsigned maxAllocated, unsigned lastAssigned,
                                 const std::vector<std::uint32_t*>& numbers, unsigned* newMax, unsigned* newLast) {
  const char* fn = "PeerNodeRccp::assignNewNodeNumbers";
  // Makes every number up to 2047 a valid index, whatever size the caller passed.
  inUse.resize(kMaxRequestedNumber + 1, false);
  unsigned max = maxAllocated;
  // Wide, so that a damaged counter at the top of its range never wraps to
  // number 0.
  std::uint64_t candidate = static_cast<std::uint64_t>(lastAssigned) + 1;
  // Once the counters meet at the end of a block of 512 (511, 1023, 1535) the search starts again
  // at 1 and so reaches numbers freed earlier. With 1 to 3 in use the next is 4; the maximum
  // stays, so the two counters differ and the following call goes on upward from 4.
  if (maxAllocated % 512 == 511 && maxAllocated == lastAssigned) candidate = 1;
  bool anyZero = false;
  for (std::uint32_t* n : numbers) {
    // Requested numbers are marked in a pass of their own before any automatic one is chosen. With
    // last 5 and a request of 0, 6, 0, number 6 is taken first and the zeros become 7 and 8.
    if (*n == 0) {
      anyZero = true;
      continue;
    }
    // Marking as it goes also catches a number asked for twice in one request: of 7 and 7 the
    // second fails.
    if (*n > kMaxRequestedNumber || inUse[*n]) DMGException(fn, __LINE__, __FILE__, 34, 73);
    inUse[*n] = true;
  }
  if (anyZero)
    for (std::uint32_t* n : numbers) {
      if (*n != 0) continue;
      // Upward from the last number given; never around to the free ones
      // below it.
      while (candidate <= kMaxRequestedNumber && inUse[static_cast<std::size_t>(candidate)]) ++candidate;
      // Reached with 2047, or 2048 when that is in use too: the automatic numbers above the last
      // one are used up. The check also keeps the index below within the table.
      if (candidate > kMaxAutomaticNumber) DMGException(fn, __LINE__, __FILE__, 34, 73);
      inUse[static_cast<std::size_t>(candidate)] = true;
      *n = static_cast<std::uint32_t>(candidate);
      // Just the automatic numbers raise the maximum; a requested one does not.
      if (*n > max) max = *n;
    }
  *newMax = max;
  *newLast = static_cast<unsigned>(std::min<std::uint64_t>(candidate, UINT32_MAX));
}

// In use are the numbers of the nodes that exist now; those added in the same update are not seen,
// and the counters move only with the commit. All new nodes of an update therefore have to be
// numbered in one call. Writing the counters into the same update commits them together with the
// nodes.
void PeerNodeRccp::assignNewNodeNumbers(norq_rmf2v::RMVerUpd* vu, const std::vector<std::uint32_t*>& numbers) {
  std::vector<bool> inUse(kMaxRequestedNumber + 1, false);
  for (PeerNodeRcp* n : nodes())
    if (n->getNodeNumber() >= 1 && n->getNodeNumber() <= static_cast<int>(kMaxRequestedNumber))
      inUse[static_cast<std::size_t>(n->getNodeNumber())] = true;
  unsigned max = 0, last = 0;
  assignNumbers(inUse, max_allocated_.load(), last_assigned_.load(), numbers, &max, &last);
  updNodeNumberInfo(vu, max, last);
}

// Puts the node into the update; the object itself comes later through createRCP. Variety is not
// among the values, and a variety left out or 0 becomes 1 there. The block must live until
// addResource has returned, as the list points into it.
void PeerNodeRccp::addNode(norq_rmf2v::RMVerUpd* vu, const std::string& name, const kz_resource_handle_t& rh,
                           std::uint64_t nodeId, int nodeNumber, const std::string& version,
                           const std::string& publicKey, const std::vector<std::string>& nodeNames) {
  ValueBlock b;
  AttrList a(&b);
  a.text(kPnName, name)
      .u32Array(kPnNodeList, {static_cast<std::uint32_t>(nodeNumber)})
      .u64Array(kPnNodeIDs, {nodeId})
      .handle(kPnResourceHandle, rh)
      .text(kPnNORQVersion, version)
      .binary(kPnPublicKey, publicKey.data(), publicKey.size())
      .textArray(kPnNodeNames, nodeNames);
  vu->addResource(kObjPeerNode, &rh, a.data(), a.size(), nullptr);
}

void PeerNodeRccp::removeNode(norq_rmf2v::RMVerUpd* vu, const kz_resource_handle_t& rh) {
  vu->delResource(kObjPeerNode, &rh, nullptr);
}

// An empty name and a null version or key mean unchanged, whereas a version or key that is given
// but empty is written as empty. With nothing to change the update is left untouched.
int PeerNodeRccp::accumulateNodeInfoChange(norq_rmf2v::RMVerUpd* vu, const kz_resource_handle_t& rh,
                                           const std::string& name, const std::string* version,
                                           const std::string* key) {
  ValueBlock b;
  AttrList a(&b);
  if (!name.empty()) a.text(kPnName, name);
  if (version) a.text(kPnNORQVersion, *version);
  if (key) a.binary(kPnPublicKey, key->data(), key->size());
  if (a.size() > 0) vu->chgResource(kObjPeerNode, &rh, a.data(), a.size(), nullptr);
  return 0;
}

// Both counters go into one class change, so they cannot be committed apart from each other.
// max_allocated_ and last_assigned_ follow through storeClassValue.
void PeerNodeRccp::updNodeNumberInfo(norq_rmf2v::RMVerUpd* vu, unsigned maxAllocated, unsigned lastAssigned) {
  ValueBlock b;
  AttrList a(&b);
  a.u32(kPncMaxNodeNumAllocated, maxAllocated).u32(kPncLastNodeNumAssigned, lastAssigned);
  vu->chgClass(kObjPeerNode, a.data(), a.size(), nullptr);
}

// Only proposes: quorum_type_ and the domain's copy keep the old type until chgClassCommitted.
void PeerNodeRccp::proposeQuorumType(norq_rmf2v::RMVerUpd* vu, unsigned quorumType) {
  ValueBlock b;
  AttrList a(&b);
  a.u32(kPncQuorumType, quorumType);
  vu->chgClass(kObjPeerNode, a.data(), a.size(), nullptr);
}

// A null name is written as an empty text. The domain takes the name over on commit, through
// storeClassValue.
void PeerNodeRccp::proposeQuorumGroupName(norq_rmf2v::RMVerUpd* vu, const char* name) {
  ValueBlock b;
  AttrList a(&b);
  a.text(kPncQuorumGroupName, name ? name : "");
  vu->chgClass(kObjPeerNode, a.data(), a.size(), nullptr);
}

}  // namespace dmg
