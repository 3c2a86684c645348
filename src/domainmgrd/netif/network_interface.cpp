// The interface class: its making and deletion, its requests, the
// resources following its table and their states.
#include "domainmgrd/netif/network_interface.h"

#include <exception>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/netif_defs.h"
#include "domainmgrd/netif/netif_internal.h"
#include "domainmgrd/netif/netif_opstate.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/trust/thl_update.h"
#include "platform/norq_rmf/rm_errors.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

// Set by the constructor once the tables and resources exist, and cleared by the destructor or by
// a constructor that fails.
std::atomic<NetworkInterfaceRccp*> pNetworkInterfaceRccp{nullptr};

using netif_detail::handle_node;
using netif_detail::harvestScheduleLock;
using netif_detail::store_address;
using netif_detail::stubDoHarvest;

norq_rmf::RMTable* NetworkInterfaceRccp::makeResourceTable(norq_rmf::RMTree* tree) {
  return norq_rmf::RMCreateResourceTable(tree, kNetIfTable, netIfPersResAttrs, kNiCount, "ResourceHandle", nullptr, 0);
}

// Opens the tables, makes the resources, subscribes, publishes the class and runs the first
// harvest, in that order. When a step throws, the handler at the end undoes the work, because C++
// runs no destructor for an object whose constructor did not finish.
NetworkInterfaceRccp::NetworkInterfaceRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                                           norq_rmf2v::RMVerUpd* vu)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  trace_point(0x8c);
  setAttributeDefs(netIfPersClassAttrs, kNicCount, netIfPersResAttrs, kNiCount, netIfDynClassAttrs, kNidCount,
                   netIfDynResAttrs, kNirCount);
  setActionDefs(netIfClassActions, kNiActionCount, nullptr, 0);
  // Local means that there is no current domain or no update was given. The tree depends on `vu`
  // alone, so the two choices can differ: an update without a current domain is local but uses the
  // update's tree.
  local_ = pCurrentDomain.load() == nullptr || vu == nullptr;
  tree_ = vu ? vu->getTree() : rmcp->getTree();
  bool subscribed = false;
  try {
    {
      rmcommon::TreeMount m(tree_);
      class_table_ = norq_rmf::RMCreateClassTable(tree_, kNetIfClassTable, netIfPersClassAttrs, kNicCount, "Variety");
      table_ = makeResourceTable(tree_);
      setResourceTable(table_);
    }
    reconstructNetworkInterfaceRcps();
    if (!local_)
      if (DomainMgrSubscriber* a = group_services().adapterMembership.load()) {
        a->enableSubscribe();
        // Noted only after enableSubscribe has returned, so the handler never ends a subscription
        // that was not made.
        subscribed = true;
      }
    setVerUpd(vu);
    startHarvest();
    pNetworkInterfaceRccp = this;
    // The class's own first pass, then the states, then the timed harvest;
    // a failure of any of them fails the class.
    harvestNow(false);
    reEvaluateOpStates();
    addHarvestOperation();
  } catch (...) {
    // compare_exchange_strong writes to its first argument when it fails, so it needs a variable
    // rather than `this`. The global is cleared only while it still points to this object.
    NetworkInterfaceRccp* me = this;
    pNetworkInterfaceRccp.compare_exchange_strong(me, nullptr);
    removeHarvestOperation();
    setVerUpd(nullptr);
    tree_->closeTable(table_);
    tree_->closeTable(class_table_);
    // An exception from ending the subscription is swallowed, so that the `throw` below passes on
    // the failure that brought control here.
    if (subscribed)
      if (DomainMgrSubscriber* a = group_services().adapterMembership.load()) try {
          a->disableSubscribe();
        } catch (...) {
        }
    trace_point(0x8d);
    throw;
  }
  trace_point(0x8d);
}

NetworkInterfaceRccp::~NetworkInterfaceRccp() {
  trace_point(0x8e);
  {
    // A timed harvest running now ends first; one that fires later finds no
    // class (the schedule lock is taken before the global is read).
    std::lock_guard<std::recursive_mutex> g(harvestScheduleLock());
    NetworkInterfaceRccp* me = this;
    pNetworkInterfaceRccp.compare_exchange_strong(me, nullptr);
    removeHarvestOperation();
  }
  setVerUpd(nullptr);
  tree_->closeTable(class_table_);
  tree_->closeTable(table_);
  // Mirrors the constructor, which subscribes only outside local mode. A destructor is noexcept by
  // default, so an exception leaving it would end the process; a standard one is traced instead.
  if (!local_) try {
      if (DomainMgrSubscriber* a = group_services().adapterMembership.load()) a->disableSubscribe();
    } catch (const std::exception& e) {
      trace_error("the interface class's subscription ends: %s", e.what());
    }
  trace_point(0x8f);
}

norq_rmf2v::RMRcp* NetworkInterfaceRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                                                   unsigned count) {
  std::string name, ip;
  // Used when the values carry no variety. A missing name or address likewise stays an empty text.
  unsigned variety = 1;
  for (unsigned i = 0; i < count; ++i) {
    if (values[i].rm_attribute_id == kNiName) name = value_text(values[i].rm_value);
    else if (values[i].rm_attribute_id == kNiIPAddress) ip = value_text(values[i].rm_value);
    else if (values[i].rm_attribute_id == kNiVariety) variety = values[i].rm_value.val_uint32;
  }
  // In a domain a new interface is offline until its state is next
  // evaluated (the approval of the change that made it asks for that).
  return new NetworkInterfaceRcp(handle, this, name.c_str(), ip.c_str(), variety);
}

void NetworkInterfaceRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) {
  // The pass runs before the answer is sent, so a client that waits for the answer reads the
  // tables as the harvest left them.
  stubDoHarvest(nullptr);
  rsp->SimpleResponse(nullptr);
}

void NetworkInterfaceRccp::enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) {
  // The guards last until the function returns, so they cover the whole walk made by the base
  // class. The next two reads are wrapped in the same way.
  VuReadGuards guards(getVerUpd());
  norq_rmf2v::RMRccp::enumerateResources(rsp);
}

void NetworkInterfaceRccp::enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) {
  VuReadGuards guards(getVerUpd());
  norq_rmf2v::RMRccp::enumerateSelectResources(rsp, select);
}

void NetworkInterfaceRccp::validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                                                   kz_resource_handle_t* handles, unsigned count) {
  VuReadGuards guards(getVerUpd());
  norq_rmf2v::RMRccp::validateResourceHandles(rsp, handles, count);
}

void NetworkInterfaceRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                   unsigned count) {
  for (unsigned i = 0; i < count; ++i) trace_point(0x94, "%d", ids[i]);
  VuReadGuards guards(getVerUpd());
  answerClassRowRead(rsp, class_table_, netIfPersClassAttrs, kNicCount, ids, count, {},
                     "NetworkInterfaceRccp::getClassAttributeValues");
}

// Nothing is ever written, so no lock is taken.
void NetworkInterfaceRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                                   unsigned count) {
  const char* fn = "NetworkInterfaceRccp::setClassAttributeValues";
  for (unsigned i = 0; i < count; ++i) {
    trace_point(0x95, "%d", values[i].rm_attribute_id);
    // Variety exists but cannot be set, while any other id is unknown to the class; the two get
    // different errors. Each value has its own answer, and the response is completed once after
    // the last.
    HeldError e{norq_rmf::RMPkgCommonError(
        values[i].rm_attribute_id == kNicVariety ? RM_CERR_NOT_SETTABLE : RM_CERR_NO_ATTRIBUTE, fn)};
    rsp->AttributeIdResponse(values[i].rm_attribute_id, e.e);
  }
  rsp->ResponseComplete();
}

std::uint64_t NetworkInterfaceRccp::getTargetNodeId(RMClassOps op) {
  // Requests that change something go to the group leader, which makes the changes of the domain.
  // For other operations 0 is returned, naming no node.
  if (op != RM_CLASS_OP_DEFINE && op != RM_CLASS_OP_UNDEFINE && op != RM_CLASS_OP_SET_ATTRS &&
      op != RM_CLASS_OP_INVOKE_ACTION && op != RM_CLASS_OP_SET_ACL && op != RM_CLASS_OP_SET_NEW_RSRC_ACL)
    return 0;
  return groupLeaderTarget(getRmcp());
}

void NetworkInterfaceRccp::moveAllMonitoringForNode(std::uint64_t nodeId) {
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        auto* n = static_cast<NetworkInterfaceRcp*>(r);
        if (n->getNodeId() == *static_cast<std::uint64_t*>(t)) n->moveMonitoring();
        // Returning 1 goes on with the enumeration, so all interfaces of the node are reached and
        // not just the first.
        return 1;
      },
      &nodeId);
}

void NetworkInterfaceRccp::newResourceCommitted(const kz_resource_handle_t* handle, const rm_attribute_value* values,
                                                unsigned count, kz_structured_data_t*) {
  // The resource control point of a new interface is made after this call:
  // its address and node come from the committed values.
  std::string ip;
  // The handle gives a first value for the node; a committed NodeIDs value replaces it below.
  std::uint64_t node = handle ? handle_node(*handle) : 0;
  if (auto* r = handle ? static_cast<NetworkInterfaceRcp*>(findRcpByHandle(handle)) : nullptr) ip = r->getIpAddress();
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    // The address of an existing resource wins, and the committed one is taken only when none is
    // known yet. The data type is tested before the value is read as text.
    if (v.rm_attribute_id == kNiIPAddress && v.rm_data_type == KZ_CHAR_PTR && ip.empty()) ip = value_text(v.rm_value);
    if (v.rm_attribute_id == kNiNodeIDs && v.rm_data_type == KZ_UINT64_ARRAY) {
      std::vector<std::uint64_t> ids = value_u64s(v.rm_value);
      // The first id counts: NodeIDs of {7, 9} gives node 7. An empty array leaves the node taken
      // from the handle.
      if (!ids.empty()) node = ids[0];
    }
  }
  store_address(tree_, node, ip);
}

void NetworkInterfaceRccp::delResourceCommitted(const kz_resource_handle_t* handle, kz_structured_data_t*) {
  // The address comes from the resource, not from the table, so this has to run while the resource
  // still exists. Without a resource or an address there is nothing to strike out.
  auto* r = handle ? static_cast<NetworkInterfaceRcp*>(findRcpByHandle(handle)) : nullptr;
  if (!r) return;
  std::string ip = r->getIpAddress();
  if (ip.empty()) return;
  // On the node that removes the interface's node, the removal still tells
  // that node to drop the domain over a session authenticated at this
  // address: it strikes the address itself once it has.
  if (trustedAddressHeld(ip)) {
    trace_info(1, "interface %s of a removed node stays trusted until the removal has told it", ip.c_str());
    return;
  }
  delNetIfTHL(ip.c_str());
}

NetworkInterfaceRcp* NetworkInterfaceRccp::findRcpByIpAddr(const char* ip) {
  // Carries the wanted address in and the result out through the enumeration's void pointer, since
  // the callback captures nothing.
  struct P {
    const char* ip;
    NetworkInterfaceRcp* found = nullptr;
  } p{ip};
  if (!ip) return nullptr;
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        auto* p = static_cast<P*>(t);
        auto* n = static_cast<NetworkInterfaceRcp*>(r);
        // Compared as text, so another spelling of the same address does not match. The first
        // match ends the enumeration by returning 0.
        if (n->getIpAddress() != p->ip) return 1;
        p->found = n;
        return 0;
      },
      &p);
  return p.found;
}

// Can be run again without making duplicates: a row whose handle already has a resource only
// refreshes its address, while name and variety stay as they were at creation. Resources whose row
// is gone are not touched here.
void NetworkInterfaceRccp::reconstructNetworkInterfaceRcps() {
  trace_point(0x240);
  struct Exit {
    ~Exit() { trace_point(0x241); }
  } exit;
  for (const NetIfInfo& i : readNetIfInfo(tree_)) {
    auto* r = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&i.rh));
    if (!r) {
      // The pointer is not kept here; later calls reach the resource through findRcpByHandle.
      new NetworkInterfaceRcp(&i.rh, this, i.name.c_str(), i.ipAddr.c_str(), i.variety);
    } else {
      r->setIpAddress(i.ipAddr.c_str());
    }
  }
}

// Gathers the kernel's interfaces, the membership and the records, lets the free function of the
// same name decide, and applies the changes it returns.
void NetworkInterfaceRccp::reEvaluateOpStates(const std::vector<NetIfInfo>* records) {
  // Without the group daemon's adapter membership (no subscription wanted)
  // there is nothing to decide a heartbeated interface's state from.
  DomainMgrSubscriber* a = group_services().adapterMembership.load();
  if (!a || !a->shouldBeSubscribed()) return;
  trace_point(0x280);
  struct Exit {
    ~Exit() { trace_point(0x281); }
  } exit;
  // The harvest's baseline saves a new listing. It can be absent, as can the cycle itself, and
  // then the kernel is asked now. If that fails too, the states are worked out with a null
  // listing.
  std::optional<std::vector<KernelInterface>> kernel = cycle_ ? cycle_->baselineCopy() : std::nullopt;
  if (!kernel) try {
      kernel = listKernelInterfaces();
    } catch (const std::exception& e) {
      trace_error("reEvaluateOpStates: the interfaces cannot be listed: %s", e.what());
    }
  std::uint64_t me = getRmcp()->getNodeId();
  // Taken after the kernel listing, so the lock is not held during that work, and kept until the
  // last state is set.
  std::unique_lock<std::mutex> held = a->holdMembership();
  std::vector<NetIfInfo> mine;
  // Read only when the caller gave no records; otherwise `mine` stays empty and unused.
  if (!records) mine = readNetIfInfo(tree_, nodeIdSelect(me).c_str());
  // The membership lock is already held by this thread and a std::mutex cannot be locked twice by
  // one thread, so the test uses the call meant for a holder.
  MembershipTest inMembership = [a](const std::string& ip) { return a->IsInMembershipHeld(ip.c_str()) != 0; };
  ResourceNameOf nameOf = [this](const NetIfInfo& i) -> std::optional<std::string> {
    auto* r = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&i.rh));
    // No name tells the deciding function that this interface has no resource here.
    if (!r) return std::nullopt;
    return std::string(r->getName());
  };
  // The `dmg::` prefix is needed: inside the class the plain name would find this method instead
  // of the free function.
  for (const OpStateChange& c :
       dmg::reEvaluateOpStates(records ? *records : mine, nameOf, inMembership, kernel ? &*kernel : nullptr, me))
    if (auto* r = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&c.rh))) r->setOpState(c.state);
}

}  // namespace dmg
