// The interface resource: its requests (reads, changes through the domain,
// the node that serves its monitoring) and its trusted host list entries.
#include "domainmgrd/netif/network_interface.h"

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/group_host.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/netif_defs.h"
#include "domainmgrd/netif/netif_internal.h"
#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/trust/thl_update.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// The public key of a node of the tree (empty when it has none or is not there).
std::vector<unsigned char> node_key(norq_rmf::RMTree* tree, std::uint64_t nodeId) {
  for (const NodeInfo& n : getNodeList(tree))
    if (n.nodeId == nodeId) return {n.publicKey.begin(), n.publicKey.end()};
  return {};
}

}  // namespace

namespace netif_detail {

// A handle made for a node's own resource (header bit 14) carries the
// node's id in its first two id words, low half first.
std::uint64_t handle_node(const kz_resource_handle_t& h) {
  // The cast comes before the shift so that the high half is not lost in 32 bits: id1 0x00000002
  // and id2 0x00000001 give 0x0000000100000002. Without the header bit the result is 0, which
  // callers take as no node.
  return (h.header & 0x4000) ? (static_cast<std::uint64_t>(h.id2) << 32 | h.id1) : 0;
}

void store_address(norq_rmf::RMTree* tree, std::uint64_t nodeId, const std::string& ip) {
  trace_point(421, "%s", ip.c_str());
  // A failure is traced and passed on, so trace point 422 is reached only when nothing was thrown.
  try {
    // Without an address, or a node with a key, nothing is entered.
    if (!ip.empty() && nodeId != 0) {
      std::vector<unsigned char> key = node_key(tree, nodeId);
      if (!key.empty()) updNetIfTHL(ip.c_str(), key);
    }
  } catch (...) {
    trace_point(423);
    throw;
  }
  trace_point(422);
}

}  // namespace netif_detail

namespace {

const char* kSetFn = "NetworkInterfaceRcp::setAttributeValues";

// A group name that can stand in a selection text.
bool plain_name(const std::string& n) {
  // The name is later placed between double quotes in a selection, where a quote or backslash
  // would change the text's meaning. A name of 255 bytes passes, one of 256 does not.
  return !n.empty() && n.size() <= 255 && n.find_first_of("\"\\\n\r") == std::string::npos;
}

}  // namespace

using netif_detail::handle_node;
using netif_detail::store_address;

// Variety 0 becomes 1 and null strings become empty. Inside a domain the resource starts offline
// until a state is set; outside one it starts online. The state is initialised directly, so
// construction reports no change to clients.
NetworkInterfaceRcp::NetworkInterfaceRcp(const kz_resource_handle_t* handle, NetworkInterfaceRccp* rccp,
                                         const char* name, const char* ipAddress, unsigned variety)
    : norq_rmf2v::RMRcp(handle, rccp, variety ? variety : 1), name_(name ? name : ""), ip_(ipAddress ? ipAddress : ""),
      op_state_(pCurrentDomain.load() ? kOpOffline : kOpOnline) {
  trace_point(0x90);
  trace_point(0x91);
}

NetworkInterfaceRcp::~NetworkInterfaceRcp() {
  trace_point(0x92);
  trace_point(0x93);
}

// Returns a copy made under the lock, since setIpAddress may replace the string at the same time.
std::string NetworkInterfaceRcp::getIpAddress() const {
  std::lock_guard<std::mutex> g(mu_);
  return ip_;
}

void NetworkInterfaceRcp::setIpAddress(const char* ip) {
  std::lock_guard<std::mutex> g(mu_);
  ip_ = ip ? ip : "";
}

void NetworkInterfaceRcp::setOpState(int state) {
  // The exchange compares and stores in one step, so when two threads set the same new state only
  // one of them goes on to trace and report it.
  if (op_state_.exchange(state) == state) return;
  std::int32_t st = state;
  std::string ip = getIpAddress();
  trace_point_items(0x96, &st, sizeof st, ip.c_str(), ip.size() + 1);
  rm_attribute_id_t id = kNirOpState;
  reportDynAttributeValues(&id, 1, nullptr);
}

// The value is a pulse. It must be stored before the report, because reportDynAttributeValues
// reads config_changed_ itself, and it falls back to 0 afterwards, so a later read finds 0.
void NetworkInterfaceRcp::setConfigChanged(std::uint32_t value) {
  config_changed_ = value;
  if (testMonitoringFlag(kNirConfigChanged)) {
    rm_attribute_id_t id = kNirConfigChanged;
    reportDynAttributeValues(&id, 1, nullptr);
  }
  config_changed_ = 0;
}

void NetworkInterfaceRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                             unsigned count) {
  const char* fn = "NetworkInterfaceRcp::getAttributeValues";
  for (unsigned i = 0; i < count; ++i) trace_point(0x94, "%d", ids[i]);
  // The guards live until the method returns, so they cover the whole row read below.
  VuReadGuards guards(getRccp()->getVerUpd());
  answerResourceRowRead(
      rsp, static_cast<NetworkInterfaceRccp*>(getRccp())->getTable(), getResourceHandle(), netIfPersResAttrs, ids,
      count, [this](int id) { return checkAttr(id, false); }, kNiResourceHandle,
      [](rm_attribute_value& a) {
        // The manager's own flags (bits 16 to 31) are not the client's.
        if (a.rm_attribute_id == kNiHeartbeatActive) a.rm_value.val_uint32 &= 0xFFFFu;
      },
      fn);
}

std::uint64_t NetworkInterfaceRcp::getNodeId() const { return handle_node(*getResourceHandle()); }

void NetworkInterfaceRcp::moveMonitoring() {
  std::uint64_t node = getNodeId();
  // Nothing moves for an unbound resource, a handle without a node, or an interface of this very
  // node.
  if (!isBoundTo() || node == 0 || !getRmcp() || node == getRmcp()->getNodeId()) return;
  bool watched = false;
  // One monitored dynamic attribute or one persistent attribute with notification is enough; both
  // loops stop at the first hit.
  for (int id = 0; id < kNirCount && !watched; ++id) watched = testMonitoringFlag(id);
  for (int id = 0; id < kNiCount && !watched; ++id) watched = testNotificationFlag(id);
  if (!watched) return;
  trace_info(1, "interface %s %s: monitoring moves to node 0x%016llx", name_.c_str(), getIpAddress().c_str(),
             static_cast<unsigned long long>(node));
  getRccp()->notifyResourceMoved(getResourceHandle(), node);
}

void NetworkInterfaceRcp::chgResourceCommitted(const rm_attribute_value* values, unsigned count,
                                               kz_structured_data_t*) {
  const rm_attribute_value* v = nullptr;
  // The first address value of the right type wins. A change that carries none leaves the trusted
  // host list and the cached address alone.
  for (unsigned i = 0; i < count && !v; ++i)
    if (values[i].rm_attribute_id == kNiIPAddress && values[i].rm_data_type == KZ_CHAR_PTR) v = &values[i];
  if (!v) return;
  // The old address is read before setIpAddress overwrites it, as its list entry has to be removed
  // by that name. If the new address is empty the old entry still goes, and store_address enters
  // nothing.
  std::string from = getIpAddress(), to = value_text(v->rm_value);
  if (chkdbglevel(8)) debugf(8, "NetworkInterfaceRcp::chgResourceCommitted From=%s IPAddr=%s", from.c_str(), to.c_str());
  if (!from.empty()) delNetIfTHL(from.c_str());
  setIpAddress(to.c_str());
  store_address(static_cast<NetworkInterfaceRccp*>(getRccp())->getTree(), getNodeId(), to);
}

// Serves two callers. With a response, the requested values are answered whether monitored or not;
// with null, only monitored ones are sent out as a notification. Ids out of range and repeats are
// dropped, so asking for kNirOpState twice yields one value.
void NetworkInterfaceRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                   norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> v;
  bool seen[kNirCount] = {};
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || id >= kNirCount || seen[id]) continue;
    if (!rsp && !testMonitoringFlag(id)) continue;
    seen[id] = true;
    rm_attribute_value a{};
    a.rm_attribute_id = id;
    a.rm_data_type = KZ_UINT32;
    a.rm_value.val_uint32 = id == kNirOpState ? static_cast<std::uint32_t>(op_state_.load()) : config_changed_.load();
    v.push_back(a);
  }
  if (v.empty()) return;
  if (rsp) rsp->AttributeValueResponse(v.data(), static_cast<unsigned>(v.size()));
  else notifyDynamicResourceAttrsModified(v.data(), static_cast<unsigned>(v.size()));
}

std::uint64_t NetworkInterfaceRcp::getTargetNodeId(RMResourceOps op) {
  // Requests that change something go to the group's leader, whichever node owns the interface.
  if (op == RM_RSRC_OP_SET_ATTRS || op == RM_RSRC_OP_INVOKE_ACTION || op == RM_RSRC_OP_SET_ACL)
    return groupLeaderTarget(getRmcp());
  if (op != RM_RSRC_OP_ENABLE_NOTIFY && op != RM_RSRC_OP_START_MONITOR) return 0;
  // Another node's interface is watched by that node when it can serve it
  // (its manager in the daemon group and its monitoring daemon connected);
  // until then this node answers from the adapter membership.
  DomainMgrController* c = group_services().controller.load();
  Domain* d = pCurrentDomain.load();
  std::uint64_t node = getNodeId();
  // Each of these cases keeps the request on this node: no host or domain, an active version up to
  // and including kVer2_3_0_9, or an interface that is its own.
  if (!c || !c->host() || !d || d->getNORQActiveVersionNum() <= kVer2_3_0_9 || node == 0 || !getRmcp() ||
      node == getRmcp()->getNodeId())
    return 0;
  return c->host()->nodeAvailable(node) ? node : 0;
}

// Checks every value against a copy of the row, and only if all pass regenerates the topology and
// proposes one change, so a request takes effect whole or not at all.
void NetworkInterfaceRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                             unsigned count) {
  // Declared outside the try block so that the locks outlast it and the error answer in the
  // handler is still given under them.
  DomainChangeLocks locks;
  // Answers a failure that belongs to no single attribute under the first attribute's id, or 0 for
  // an empty request.
  auto first = [&](cu_error_t* e) {
    HeldError r{e};
    rsp->AttributeIdResponse(count ? values[0].rm_attribute_id : 0, e);
  };
  if (cu_error_t* e = domainChangeChecks(kSetFn)) {
    first(e);
    return rsp->ResponseComplete();
  }
  Domain* d = pCurrentDomain.load();
  try {
    norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
    // The row is read from the locked update's tree, the same one the group checks below use.
    std::vector<NetIfInfo> row = readNetIfInfo(vu->getTree(), handleSelect(*getResourceHandle()).c_str());
    if (row.empty()) {
      first(norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, kSetFn));
      return rsp->ResponseComplete();
    }
    NetIfInfo r = row[0];
    bool seen[kNiCount] = {}, failed = false, explicitGroup = false;
    std::uint32_t variety = getResourceVariety();
    for (unsigned i = 0; i < count; ++i) {
      const rm_attribute_value& v = values[i];
      int id = v.rm_attribute_id;
      trace_point(0x8b, "%d", id);
      cu_error_t* err = nullptr;
      // The range check has to come first, because the later tests index seen and the attribute
      // table by id. The variety test reads a bitmap: variety 10 is byte 1, mask 0x04, and 64 or
      // more is refused before indexing.
      if (id < 0 || id >= kNiCount) err = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, kSetFn);
      else if (seen[id]) err = pkg_error(0x18004, 2, kSetFn, netIfPersResAttrs[id].pName);
      else if (variety >= 64 || !(netIfPersResAttrs[id].varieties[variety / 8] & (1u << (variety % 8))))
        err = norq_rmf::RMPkgCommonError(RM_CERR_WRONG_VARIETY, kSetFn);
      else if (netIfPersResAttrs[id].properties & 0x20) err = norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, kSetFn);
      else if (v.rm_data_type != netIfPersResAttrs[id].dataType)
        err = norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, kSetFn);
      else if (id == kNiCommGroup) {
        std::string g = value_text(v.rm_value);
        // plain_name runs first, so an unfit name never gets into the selection text.
        if (!plain_name(g) || readCGInfo(vu->getTree(), ("Name == \"" + g + "\"").c_str()).empty()) {
          err = pkg_error(0x1000f, 31, kSetFn, g.c_str());
        } else {
          // Any interface of this node already in the group makes the request fail.
          std::string sel = "CommGroup == \"" + g + "\" && " + nodeIdSelect(r.nodeId);
          if (!readNetIfInfo(vu->getTree(), sel.c_str()).empty()) err = pkg_error(0x1000f, 32, kSetFn, g.c_str());
          else r.commGroup = g, explicitGroup = true;
        }
      } else if (id == kNiHeartbeatActive) {
        r.heartbeatActive = mergeHeartbeatWord(r.heartbeatActive, v.rm_value.val_uint32);
        // A bond slave cannot be heartbeated, so the request bit is cleared again after the merge.
        if (r.heartbeatActive & kHbBondSlave) r.heartbeatActive &= ~kHbRequested;
      }
      // An error does not end the loop: each bad attribute gets its own answer before the request
      // is given up.
      if (err) {
        HeldError e{err};
        rsp->AttributeIdResponse(v.rm_attribute_id, err);
        failed = true;
      } else {
        seen[id] = true;
      }
    }
    if (failed) return rsp->ResponseComplete();
    // The explicit mark is set only when this request named a group, not when it changed the
    // heartbeat word alone.
    r.flags = kMarkChange | (explicitGroup ? kMarkExplicit : 0);
    // The update has to be filled before it is proposed; an exception from either step reaches the
    // client through first.
    regenerateDomainTopology(vu, d, getRmcp(), {r}, {}, false, false);
    proposeDomainChange(kSetFn, true);
  } catch (const std::exception& e) {
    first(mappedError(e));
  }
  rsp->ResponseComplete();
}

}  // namespace dmg
