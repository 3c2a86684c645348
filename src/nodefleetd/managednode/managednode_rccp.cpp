/*
 * Keeps the cluster's table of managed nodes, one row and one ManagedNodeRcp object per node, and
 * passes each change on to whatever tracks nodes by host name. The constructor turns stored rows
 * into objects and, on the console, starts a power poller whose callbacks come back into this
 * class. Requests enter through defineResource, the createOrUpdate methods and undefineResources,
 * which take the class lock before they touch a row. createResource, removeResource and
 * cleanupSMPorLPAR take no lock of their own, so a caller must already hold it. A change to a row
 * is followed by updates to the partition poller, the ping list, the node groups, the network
 * interfaces and the match sets.
 */
#include "nodefleetd/managednode/managednode_rccp.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "nodefleetd/attrs/class_attrs.h"
#include "nodefleetd/attrs/node_tables.h"
#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/common/selection_text.h"
#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/managednode/node_listener.h"
#include "nodefleetd/mnif/mnif_defs.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proto/rm_stream/rm_stream.h"

namespace nodefleet {

// Gives up the reservation already held before taking over the other one, and empties the source
// so that one reservation is released once. Without the self test, moving an object onto itself
// would release the reservation and then lose the pointer.
ManagedNodeRccp::Reserved& ManagedNodeRccp::Reserved::operator=(Reserved&& o) noexcept {
  if (this != &o) {
    if (p) p->unreserve();
    p = o.p;
    o.p = nullptr;
  }
  return *this;
}

// A moved-from or empty Reserved has a null pointer and releases nothing.
ManagedNodeRccp::Reserved::~Reserved() {
  if (p) p->unreserve();
}

// The order matters: objects are made from the stored rows before the host lists, the node status
// and the poller are set up from them. The destructor does not run for a constructor that throws,
// so the catch block ends both schedules itself before passing the exception on.
ManagedNodeRccp::ManagedNodeRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp)
    : RMTableClassRccp(className, type, rmcp,
                       {.persClass = mnPersClassAttrs, .nPersClass = 1, .dynClass = mnDynClassAttrs, .nDynClass = 3,
                        .persRsrc = mnPersResAttrs, .nPersRsrc = kMnPersCount, .dynRsrc = mnDynResAttrs,
                        .nDynRsrc = kMnDynCount, .owner = "ManagedNodeRccp", .errors = &kFleetClassErrors}) {
  fleetCtrl_ = dynamic_cast<FleetCtrlRccp*>(getRmcp()->findRccpByName(kFleetCtrlClass));
  try {
    // Any answer other than 1 counts as not being on the console; the poller, its callbacks and
    // its schedule then never come into being.
    onConsole_ = PartitionStatus::runningOnMZK() == 1;
    table_ = makeTables({.nodeRows = true, .flag = 1, .syncMode = true});
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      std::vector<kz_value_t> v;
      read_row(table_, &h, {"Variety"}, &v);
      // A row without a Variety is of the class's only variety, 1: with 0
      // every attribute would be refused as not of its variety.
      new ManagedNodeRcp(&h, this, v[0].val_uint32 ? v[0].val_uint32 : 1);
    }
    schedule_ = std::make_unique<norq_rmf2v::RMSchedule>();
    initializeDistributedTAVInfo(this);
    initializeMNIface();
    if (!onConsole_) scheduleLocalTAVEventReg(15);
    strent* hosts = readHostList(1);
    if (hosts) fping_.addHosts(hosts);
    freestrlst(hosts);
    nodeStatusUpdate(this);
    if (onConsole_) {
      // Both callbacks are registered before the initial hosts are added and the first poll runs,
      // so a change found by that poll already has somewhere to go. The lambdas capture nothing,
      // which lets them serve as plain function pointers; the object travels in the argument.
      partitionStatus_.setStatusChangeCB(
          [](void* arg, strent* changed) {
            nodefleetinfo_trace("MZK:In PartitionStatusChangeCB");
            static_cast<ManagedNodeRccp*>(arg)->PowerStatusChangeCB(changed);
            nodefleetinfo_trace("MZK:In PartitionStatusChangeCB, after calling                    PowerStatusChnageCB");
          },
          this);
      partitionStatus_.setDeleteCB(
          [](void* arg, char* host) {
            nodefleetinfo_trace("MZK In PartitionDeleteCB, changedHost is %s", host ? host : "");
            auto* self = static_cast<ManagedNodeRccp*>(arg);
            // The lock spans both the lookup and the removal, so the node judged removable is the
            // one removed.
            norq_rmf2v::lockRccp lock(self);
            kz_resource_handle_t h{};
            bool remove = false;
            // The reservation lasts only for this if statement. The handle and the verdict are
            // copied out, because removeResource deletes the object and must not run while it is
            // still reserved here. A node with status 1 is kept.
            if (Reserved r = self->getRcpByHostname(host)) {
              h = *r->getResourceHandle();
              remove = r->getStatus() != 1;
            }
            if (remove) self->removeResource(h, 0);
            nodefleetinfo_trace("MZK Leaving PartitionDeleteCB");
          },
          this);
      // The poller starts from the rows' partitions; its first poll (which
      // hands the console's frames to the node authentication class) runs
      // now, the next ones on the power schedule.
      powerSchedule_ = std::make_unique<norq_rmf2v::RMSchedule>();
      PartitionEntry* initial = getPartitionInfo();
      partitionStatus_.addInitialHosts(initial);
      // The list belongs to this constructor once getPartitionInfo has returned it. The next
      // pointer is read before its entry is freed; a null list skips the loop.
      while (initial) {
        PartitionEntry* next = initial->next;
        PartitionStatus::freePartitionEnt(initial);
        initial = next;
      }
      partitionStatus_.updateStatus();
      // The first scheduled poll comes two minutes after this one; from then on
      // nodePowerStatusUpdate asks for five.
      schedulePowerStatusUpdates(2);
    }
  } catch (...) {
    powerSchedule_.reset();
    schedule_.reset();
    throw;
  }
}

// Runs for hosts the poller found changed. For each row whose host name is in the list, the
// object's current power status is read and handed back to setPowerStatus. An exception is logged
// and ends the pass, so the remaining rows are not visited.
void ManagedNodeRccp::PowerStatusChangeCB(const strent* changed) {
  norq_rmf2v::lockRccp lock(this);
  // Row by row: a host the poller lists twice is reported once.
  try {
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      std::vector<kz_value_t> v;
      if (!read_row(table_, &h, {"Hostname"}, &v)) continue;
      std::string host = v[0].ptr_char ? v[0].ptr_char : "";
      // The string from read_row is the caller's to free, so it is copied into host first; the
      // free comes before the continue below so that skipped rows do not leak.
      std::free(v[0].ptr_char);
      if (host.empty() || !checkstrinlist(host.c_str(), changed)) continue;
      if (Reserved r = getRcpByHostname(host.c_str())) r->setPowerStatus(r->getPowerStatus());
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("PowerStatusChangeCB", e.e);
  }
}

// Builds the poller's starting list, in row order, and hands it to the caller, who frees it entry
// by entry. The partition key is LParID*HWModel*HWSerialNum: LParID 3, model M1 and serial S7 give
// "3*M1*S7". createResource builds the same form for a new node, and the two must stay alike. Each
// entry starts with status 127, which getNodePowerStatus also answers when it has nothing to ask.
PartitionEntry* ManagedNodeRccp::getPartitionInfo() {
  PartitionEntry* head = nullptr;
  // Points at the link to be filled next: head at first, then the last entry's next. Appending
  // therefore needs no special case for an empty list.
  PartitionEntry** tail = &head;
  auto drop = [&] {
    while (head) {
      PartitionEntry* next = head->next;
      PartitionStatus::freePartitionEnt(head);
      head = next;
    }
  };
  std::vector<kz_resource_handle_t> rows;
  try {
    nodefleetinfo_trace("MZK: Before getMetadata");
    rows = table_->getHandles();
    nodefleetinfo_trace("MZK:after getMetadata");
  } catch (const std::exception& ex) {
    nodefleetinfo_trace("MZK:after getMetadata");
    nodefleetinfo_trace("MZK:pMetaData IS null");
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::getPartitionInfo", e.e);
    return nullptr;
  }
  nodefleetinfo_trace("MZK:pMetaData is NOT null");
  nodefleetinfo_trace("MZK:number of rows is %d", static_cast<int>(rows.size()));
  try {
    for (const kz_resource_handle_t& h : rows) {
      std::vector<kz_value_t> v;
      nodefleetinfo_trace("MZK:before getFieldsByIndexV");
      if (!read_row(table_, &h, {"Hostname", "HWModel", "HWSerialNum", "LParID"}, &v)) continue;
      nodefleetinfo_trace("MZK:after getFieldsByIndexV");
      // The indexes follow the column list given to read_row: 0 host name, 1 model, 2 serial
      // number, 3 partition. A null column becomes an empty string, so a row with no machine data
      // gives the key "**".
      auto text = [&](int i) { return std::string(v[i].ptr_char ? v[i].ptr_char : ""); };
      std::string host = text(0), partition = text(3) + "*" + text(1) + "*" + text(2);
      nodefleetinfo_trace("The hostname is %s", host.c_str());
      nodefleetinfo_trace("The model is %s", text(1).c_str());
      nodefleetinfo_trace("The serial number is %s", text(2).c_str());
      nodefleetinfo_trace("The LPAR ID is %s", text(3).c_str());
      // All four columns are strings, so each value can be freed through ptr_char; host and
      // partition are copies by now.
      for (kz_value_t& x : v) std::free(x.ptr_char);
      PartitionEntry* e = PartitionStatus::newPartitionEnt(host.c_str(), partition.c_str(), 127);
      if (!e) {
        // A poller that started from part of the rows would take the
        // partitions of the others for gone: none rather than some.
        drop();
        return nullptr;
      }
      nodefleetinfo_trace("MZK:after malloc");
      nodefleetinfo_trace("MZK:after memset");
      nodefleetinfo_trace("MZK:after setting info");
      nodefleetinfo_trace("LPARInfo is %s", partition.c_str());
      *tail = e;
      tail = &e->next;
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::getPartitionInfo", e.e);
  }
  return head;
}

// Queues one poll; 5 minutes become 300 seconds. Nothing is queued off the console, where
// powerSchedule_ is not made, nor once the destructor has set ending_.
void ManagedNodeRccp::schedulePowerStatusUpdates(unsigned minutes) {
  if (!powerSchedule_ || ending_) return;
  powerSchedule_->addOperation("NodePowerStatusUpdate", nodePowerStatusUpdate, this, seconds_from_now(minutes * 60));
}

// Queues its own successor after the poll is done, so a slow poll delays the next one instead of
// overlapping it. The ending_ test comes first so that no poll starts during shutdown.
void ManagedNodeRccp::nodePowerStatusUpdate(void* arg) {
  auto* self = static_cast<ManagedNodeRccp*>(arg);
  if (!self || self->ending_) return;
  if (self->onConsole_) self->partitionStatus_.updateStatus();
  self->schedulePowerStatusUpdates(5);
}

int ManagedNodeRccp::getNodePowerStatus(const char* hostname) {
  if (!hostname || !onConsole_) return 127;
  return partitionStatus_.getHostStatus(hostname);
}

// ending_ is set before anything else so that a poll running meanwhile does not queue another.
// Both schedules are ended before endSessions, the power schedule first.
ManagedNodeRccp::~ManagedNodeRccp() {
  ending_ = true;
  // Cached rows go to the registry before anything ends. Nothing can answer
  // a failure here, and the rows it costs would be gone without a word: the
  // cluster log keeps it.
  try {
    if (table_) table_->sync();
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::~ManagedNodeRccp", e.e);
  }
  powerSchedule_.reset();
  schedule_.reset();
  endSessions();
}

std::mutex& ManagedNodeRccp::nodeTableMutex() { return node_table_mutex(getRmcp()); }

// Looked up by name at each use, not kept. The result is null when the class is not found or is
// not a NodeChangeListener, so callers test it before use.
NodeChangeListener* ManagedNodeRccp::nodeGroups() {
  return dynamic_cast<NodeChangeListener*>(getRmcp()->findRccpByName(kNodeGroupClass));
}


MNNetworkInterfaceRccp* ManagedNodeRccp::interfaces() {
  return dynamic_cast<MNNetworkInterfaceRccp*>(getRmcp()->findRccpByName(kMNIfClass));
}

// Returns null for a usable name, otherwise a new error for the caller to pass on or release. A
// name of exactly kMaxHostname bytes is still accepted.
cu_error_t* ManagedNodeRccp::checkHostname(const char* hostname, const char* function) {
  if (!hostname || !*hostname) return pkg_error(kErrBadValue, kMsgBadHostname, function, nullptr);
  std::size_t n = std::strlen(hostname);
  if (n > kMaxHostname)
    return pkg_error(kErrBadValue, kMsgNameTooLong, function, nullptr, "Hostname", static_cast<int>(kMaxHostname));
  for (std::size_t i = 0; i < n; ++i) {
    // Without the cast a byte such as 0xC3 could be negative where char is signed, and the test
    // against 0x20 would refuse it. As 195 it passes.
    auto c = static_cast<unsigned char>(hostname[i]);
    if (c <= 0x20 || c == 0x7f) return pkg_error(kErrBadValue, kMsgBadHostname, function, nullptr);
  }
  return nullptr;
}

// Works in three stages: check every value, write the row, then tell the other parts. An error in
// the first two leaves no node behind and returns null with *error set. On success the caller owns
// the returned handle and releases it with std::free.
kz_resource_handle_t* ManagedNodeRccp::createResource(kz_structured_data_t*, const rm_attribute_value* values,
                                                      unsigned count, cu_error_t** error) {
  *error = nullptr;
  const char* op = "createResource";
  std::set<int> seen;
  // These three vectors are parallel: entry i of each describes one column, so every addition must
  // go to all three. Slot 0 is held for the handle, whose pointer is filled in once the handle has
  // been made.
  std::vector<const char*> names{"ResourceHandle"};
  std::vector<const kz_value_t*> pointers{nullptr};
  std::vector<kz_data_type_t> types{KZ_RSRC_HANDLE_PTR};
  const char* host = nullptr;
  const char* model = nullptr;
  const char* serial = nullptr;
  const char* lpar = nullptr;
  const char* mode = nullptr;
  unsigned long long univId = 0;
  const kz_array_t* addrs = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    int id = v.rm_attribute_id;
    // The range test must stay first, because the later branches use the id as an index into
    // mnPersResAttrs.
    if (id < 0 || id >= kMnPersCount)
      *error = pkg_common_error(kErrNoAttribute, op);
    else if (seen.count(id))
      *error = pkg_error(kErrRepeated, kMsgRepeated, op, nullptr, mnPersResAttrs[id].pName);
    else if (v.rm_data_type != mnPersResAttrs[id].dataType)
      *error = pkg_common_error(kErrWrongDataType, op);
    else if (mn_invalid_for_define(id))
      *error = pkg_error(kErrNoAttribute, kMsgNotAtDefine, op, nullptr, mnPersResAttrs[id].pName);
    if (*error) return nullptr;
    switch (id) {
      case kMnHostname:
        host = v.rm_value.ptr_char;
        // 1 means the name is taken, 0 that it is free and still has to pass checkHostname. For
        // any other result the error left by hostnameExists, if there is one, ends the definition
        // below.
        if (int e = hostnameExists(host, error); e == 1) {
          *error = pkg_error(kErrBadValue, kMsgHostExists, op, nullptr, host);
        } else if (e == 0) {
          // The host name may come from a node's own management request, not
          // only from root: it becomes a node-table entry the monitoring
          // daemon reads by the blank-separated word, an ACL entry line and an
          // argument of outside commands, so a blank or control character
          // (35) or a name longer than those entries take (81) is refused.
          *error = checkHostname(host, op);
        }
        break;
      case kMnHWModel:
        model = v.rm_value.ptr_char;
        break;
      case kMnHWSerialNum:
        serial = v.rm_value.ptr_char;
        break;
      case kMnLParID:
        lpar = v.rm_value.ptr_char;
        break;
      case kMnUniversalId:
        univId = v.rm_value.val_uint64;
        if (universalIdExists(univId, error) == 1) *error = pkg_error(kErrBadValue, kMsgIdExists, op, nullptr);
        break;
      case kMnAllowManageRequest:
        if (v.rm_value.val_uint32 > 1) *error = pkg_error(kErrBadSetting, kMsgAllowManageRequest, op, nullptr);
        break;
      case kMnMode:
        mode = v.rm_value.ptr_char;
        break;
      case kMnConsoleSerialSpeed:
        // The range is inclusive: 1 and 230400 pass, 0 and 230401 are refused.
        if (v.rm_value.val_uint32 < 1 || v.rm_value.val_uint32 > 230400)
          *error = pkg_error(kErrBadSetting, kMsgSerialSpeed, op, nullptr);
        break;
      case kMnConnectivityIPAddrs:
        addrs = v.rm_value.ptr_array;
        if (addrs && addrs->count > kMaxAddresses)
          *error =
              pkg_error(kErrBadValue, kMsgTooMany, op, nullptr, "ConnectivityIPAddrs", static_cast<int>(kMaxAddresses));
        break;
      default:
        break;
    }
    if (*error) return nullptr;
    seen.insert(id);
    names.push_back(mnPersResAttrs[id].pName);
    // Points into the caller's array without copying, so values must stay in place until
    // addResourceData has run.
    pointers.push_back(&v.rm_value);
    types.push_back(mnPersResAttrs[id].dataType);
  }
  // Runs after all values have been seen, since they may come in any order. With several missing,
  // the one with the lowest id is reported.
  for (int id = 0; id < kMnPersCount; ++id)
    if (mn_required_for_define(id) && !seen.count(id)) {
      *error = pkg_error(kErrRequired, kMsgRequired, op, nullptr, mnPersResAttrs[id].pName);
      return nullptr;
    }
  kz_resource_handle_t h{};
  ManagedNodeRcp* rcp = nullptr;
  // The caller's copy of the handle is made before the node exists: a node
  // defined and answered with no handle could not be found again.
  std::unique_ptr<kz_resource_handle_t, decltype(&std::free)> copy(nullptr, &std::free);
  try {
    copy.reset(static_cast<kz_resource_handle_t*>(std::malloc(sizeof h)));
    if (!copy) throw norq_rmf::RMOperError("ManagedNodeRccp::createResource", __LINE__, "ManagedNode", "malloc", 0);
    if (makeResourceHandles(0, 1, 1, &h) != 0)
      throw norq_rmf::RMOperError("ManagedNodeRccp::DefineResource", __LINE__, "ManagedNode", "makeResourceHandles", 0);
    // The row is written through pointers to these locals and to the nodes buffer below, so they
    // must live until addResourceData returns.
    kz_value_t vh{}, vv{}, vn{}, vname{}, vmode{};
    vh.ptr_rsrc_handle = &h;
    pointers[0] = &vh;
    vv.val_uint32 = 1;
    names.push_back("Variety");
    pointers.push_back(&vv);
    types.push_back(KZ_UINT32);
    std::vector<unsigned char> nodes(KZ_ARRAY_SIZE(1));
    // A definition without NodeIDs gets a one-element array holding the id of the node this daemon
    // runs on.
    if (!seen.count(kMnNodeIDs)) {
      auto* a = reinterpret_cast<kz_array_t*>(nodes.data());
      a->count = 1;
      a->elements[0].val_uint64 = getRmcp()->getNodeId();
      vn.ptr_array = a;
      names.push_back("NodeIDs");
      pointers.push_back(&vn);
      types.push_back(KZ_UINT64_ARRAY);
    }
    vname.ptr_char = const_cast<char*>(host);
    names.push_back("Name");
    pointers.push_back(&vname);
    types.push_back(KZ_CHAR_PTR);
    // Only the stored row gets PreManaged; mode itself stays null, and that is what the
    // isModeMinManaged test further down receives.
    if (!mode) {
      vmode.ptr_char = const_cast<char*>("PreManaged");
      names.push_back("Mode");
      pointers.push_back(&vmode);
      types.push_back(KZ_CHAR_PTR);
    }
    // The object is made before its row, so both failure exits must take it away again with
    // deleteRcp. In the catch block a null rcp means the exception came before this point.
    rcp = new ManagedNodeRcp(&h, this, 1);
    if (addResourceData(host, names, pointers, types, error) != 0) {
      rcp->deleteRcp();
      return nullptr;
    }
  } catch (const std::exception& ex) {
    if (rcp) rcp->deleteRcp();
    *error = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("ManagedNodeRccp::createResource", *error);
    return nullptr;
  }
  // The node exists from here on: a later step that fails is logged, the
  // others still run, and the definition succeeds.
  auto step = [](const auto& work) {
    try {
      work();
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      nodefleetlog_error("ManagedNodeRccp::createResource", e.e);
    }
  };
  // Interfaces need a host name, a universal id other than 0 and an address list; univId stays 0
  // when the request gave none. Each address is a step of its own: with three addresses, a failure
  // on the second still lets the third be created.
  if (MNNetworkInterfaceRccp* ifs = interfaces(); ifs && host && univId != 0 && addrs) {
    nodefleetinfo_trace("About to call MNNetworkInterface::createResource");
    for (std::uint32_t i = 0; i < addrs->count; ++i) {
      const char* a = addrs->elements[i].ptr_char ? addrs->elements[i].ptr_char : "";
      nodefleetinfo_trace("Hostname %s, IP Address %s", host, a);
      step([&] {
        ifs->createResource(host, univId, a);
        getRmcp()->sendTAVMessage(rmp::kMsgAskIpStatus, 0, nullptr, 0);
      });
    }
  }
  if (onConsole_ && lpar && model && serial) {
    // The host is added to the poller before the power status is reported, so the report can draw
    // on the new entry.
    step([&] {
      std::string key = std::string(lpar) + "*" + model + "*" + serial;
      partitionStatus_.addHost(host, key.c_str());
      int id = kMnPowerStatus;
      rcp->reportDynAttributeValues(&id, 1, nullptr);
    });
  }
  if (isModeMinManaged(mode)) step([&] { fping_.addHost(host); });
  if (NodeChangeListener* g = nodeGroups()) step([&] { g->nodeAddCB(); });
  step([&] { reevaluateMatchSets(&h, 1); });
  step([&] { reportClassEvent(kResourceDefined); });
  *copy = h;
  // Hands the handle to the caller; until here an early exit would have freed it.
  return copy.release();
}

// The response is given a handle even on failure, so a zeroed one stands in for null. ErrorRef
// keeps the error until the response has been given it, and freeing a null handle does nothing.
void ManagedNodeRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                                     rm_attribute_value* values, unsigned count) {
  norq_rmf2v::lockRccp lock(this);
  cu_error_t* error = nullptr;
  kz_resource_handle_t* h = createResource(options, values, count, &error);
  ErrorRef e(error);
  kz_resource_handle_t none{};
  rsp->DefineResourceResponse(h ? h : &none, e.e);
  std::free(h);
}

// Defines the node when hostExists finds none, otherwise updates the one found. After a failed
// update the handle is still returned, so callers must look at *error, not only at the result, and
// free the handle in both cases.
kz_resource_handle_t* ManagedNodeRccp::createOrUpdateResource(const char* hostname, unsigned long long nodeId,
                                                             const rm_attribute_value* values, unsigned count,
                                                             cu_error_t** error) {
  norq_rmf2v::lockRccp lock(this);
  *error = nullptr;
  Reserved r = hostExists(hostname, nodeId, error);
  if (*error) return nullptr;
  if (!r) return createResource(nullptr, values, count, error);
  // Allocated before the update, so running out of memory throws while the node is still
  // unchanged.
  auto* copy = static_cast<kz_resource_handle_t*>(std::malloc(sizeof(kz_resource_handle_t)));
  if (!copy) throw norq_rmf::RMOperError("ManagedNodeRccp::createOrUpdateResource", __LINE__, "ManagedNode", "malloc", 0);
  *copy = *r->getResourceHandle();
  r->updateAttributeValues(values, count, error);
  return copy;
}

// The success value is the id of the node this daemon runs on, not the nodeId passed in; an error
// gives 0. On the console, earlier nodes of the same machine are cleared away before the lookup.
unsigned long long ManagedNodeRccp::createOrUpdateResourceRetNodeId(const char* hostname, unsigned long long nodeId,
                                                                    const rm_attribute_value* values, unsigned count,
                                                                    cu_error_t** error) {
  norq_rmf2v::lockRccp lock(this);
  *error = nullptr;
  unsigned long long own = getRmcp()->getNodeId();
  if (onConsole_) {
    const char* model = nullptr;
    const char* serial = nullptr;
    const char* lpar = nullptr;
    for (unsigned i = 0; i < count; ++i) {
      // rm_value is read as a pointer only after the type test: these values have not been checked
      // yet, and a number taken for a string would be a wild pointer.
      if (values[i].rm_data_type != KZ_CHAR_PTR) continue;
      const char* v = values[i].rm_value.ptr_char;
      switch (values[i].rm_attribute_id) {
        case kMnHWModel: model = v; break;
        case kMnHWSerialNum: serial = v; break;
        case kMnLParID: lpar = v; break;
        default: break;
      }
    }
    // Without all three the machine is not known: nothing is cleaned up.
    if (model && serial && lpar) cleanupSMPorLPAR(model, serial, lpar);
  }
  Reserved r = hostExists(hostname, nodeId, error);
  if (*error && onConsole_)
    nodefleetinfo_trace("ManagedNodeRccp::createOrUpdateResourceRetNodeId hostExists returned errorid %d",
                        static_cast<int>((*error)->cu_error_id));
  // On the console two nodes for one machine are resolved below; any other
  // error stays the request's answer (dropping it would answer a request that
  // failed with no error at all).
  if (*error && onConsole_ && (*error)->cu_error_id == kErrTwoNodes) {
    nodefleetinfo_trace("ManagedNodeRccp::createOrUpdateResourceRetNodeId hostExists returned EMSG033, removing the "
                        "node with HostName match");
    // No ErrorRef owns this error, so it is released by hand before the pointer is cleared for the
    // update below.
    cu_rel_error_1(*error);
    *error = nullptr;
    Reserved byId = getRcpByUniversalId(nodeId);
    kz_resource_handle_t h{};
    {
      // The inner block ends this reservation before removeResource deletes the node. The node
      // matching by id stays reserved, as it survives and takes the new values.
      Reserved byName = getRcpByHostname(hostname);
      if (!byId || !byName) return 0;
      h = *byName->getResourceHandle();
    }
    removeResource(h, 0);
    byId->updateAttributeValues(values, count, error);
    return *error ? 0 : own;
  }
  if (*error) return 0;
  if (r) {
    r->updateAttributeValues(values, count, error);
  } else {
    // Only the outcome matters here, so the handle is freed at once; it is null if the definition
    // failed.
    kz_resource_handle_t* h = createResource(nullptr, values, count, error);
    std::free(h);
  }
  return *error ? 0 : own;
}

// For model M1, serial S7 and lparId "0" the selection names model and serial only and matches
// every node of that machine. With lparId "3" it also asks for LParID=="0", so other partitions of
// the machine are left alone.
void ManagedNodeRccp::cleanupSMPorLPAR(const char* model, const char* serial, const char* lparId) {
  std::string sel;
  bool machine = std::strcmp(lparId, "0") == 0;
  // A whole machine replaces every node of it, its own earlier node included
  // (the request defines it anew); a partition replaces the whole machine's
  // node and keeps its own.
  nodefleetinfo_trace(machine ? "ManagedNodeRccp::cleanupSMPorLPAR Request from SMP"
                              : "ManagedNodeRccp::cleanupSMPorLPAR Request from LPAR");
  // If the selection cannot be built nothing is removed; a shortened one could match nodes of
  // other machines.
  if (!sel_build(&sel, {"HWModel==", sel_quoted(model), " && HWSerialNum==", sel_quoted(serial),
                        machine ? "" : " && LParID==\"0\""}))
    return;
  nodefleetinfo_trace("cleanupSMPorLPAR: Select String %s", sel.c_str());
  try {
    // removeResource catches and logs standard exceptions itself, so one node that fails to go
    // does not keep the rest from being removed.
    for (const kz_resource_handle_t& h : table_->getHandles(sel.c_str())) removeResource(h, 0);
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::cleanupSMPorLPAR", e.e);
  }
}

// Reports no result: a failure is logged or dropped, and the caller cannot tell whether the node
// has gone. The row goes first, and only if that succeeds are the other parts told. Callers end
// their own reservation of the node before calling.
void ManagedNodeRccp::removeResource(const kz_resource_handle_t& handle, unsigned askNode) {
  try {
    norq_rmf2v::RMRcp* found = findRcpByHandle(&handle);
    if (!found) {
      ErrorRef e(pkg_common_error(kErrNoResource, "ManagedNodeRccp::removeResource"));
      return;
    }
    // Copied now because the name is needed after the row has been removed, when the object may no
    // longer be able to supply it.
    std::string host = static_cast<ManagedNodeRcp*>(found)->getHostName();
    cu_error_t* error = nullptr;
    if (removeResourceData(handle, askNode, &error) != 0) {
      cu_rel_error_1(error);
      return;
    }
    if (!host.empty()) {
      if (onConsole_) partitionStatus_.removeHost(host.c_str());
      fping_.removeHost(host.c_str());
      reportClassEvent(kResourceUndefined);
      if (NodeChangeListener* g = nodeGroups()) g->nodeDelOrChangeCB(host.c_str(), nullptr);
      if (MNNetworkInterfaceRccp* ifs = interfaces()) ifs->removeHostResources(host.c_str());
    }
    // The object must not be used after this; the remaining calls work from the handle alone.
    found->deleteRcp();
    reevaluateMatchSets(&handle, 0);
    notifyResourcesUndefined(&handle, 1);
    // A node with a host name has reported it above already: a watcher sees
    // it twice, once when the node's data is gone and once when the
    // framework is told.
    reportClassEvent(kResourceUndefined);
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::removeResource", e.e);
  }
}

// Handles each entry by itself: one that is unknown or fails gets its error as the answer, and the
// loop goes on. Unlike removeResource, it passes errors from removeResourceData back to the
// requester.
void ManagedNodeRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                        kz_resource_handle_t* handles, unsigned count) {
  norq_rmf2v::lockRccp lock(this);
  std::vector<kz_resource_handle_t> gone;
  for (unsigned i = 0; i < count; ++i) {
    try {
      auto* rcp = static_cast<ManagedNodeRcp*>(findRcpByHandle(&handles[i]));
      if (!rcp) {
        ErrorRef e(pkg_common_error(kErrNoResource, "undefineResource"));
        rsp->UndefineResourcesResponse(&handles[i], e.e);
        continue;
      }
      std::string host = rcp->getHostName();
      // The node itself is asked only if its status is 1 and it has a universal id; status 1 with
      // id 0 gives 0.
      unsigned ask = rcp->getStatus() == 1 && rcp->getHostUniversalId() != 0 ? 1 : 0;
      cu_error_t* error = nullptr;
      if (removeResourceData(handles[i], ask, &error) != 0) {
        ErrorRef e(error);
        rsp->UndefineResourcesResponse(&handles[i], e.e);
        continue;
      }
      if (!host.empty()) {
        if (onConsole_) partitionStatus_.removeHost(host.c_str());
        fping_.removeHost(host.c_str());
        if (MNNetworkInterfaceRccp* ifs = interfaces()) ifs->removeHostResources(host.c_str());
        if (NodeChangeListener* g = nodeGroups()) g->nodeDelOrChangeCB(host.c_str(), nullptr);
      }
      rsp->UndefineResourcesResponse(&handles[i], nullptr);
      rcp->deleteRcp();
      // Reached only when every step for this node has succeeded, so gone never lists a node that
      // is still defined.
      gone.push_back(handles[i]);
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      nodefleetlog_error("ManagedNodeRccp::undefineResources", e.e);
      rsp->UndefineResourcesResponse(&handles[i], e.e);
    }
  }
  // The requester's answer is completed before match sets and watchers are dealt with. These are
  // told once for the whole batch: three removed nodes give one class event and one notification
  // with three handles.
  rsp->ResponseComplete();
  for (const kz_resource_handle_t& h : gone) reevaluateMatchSets(&h, 0);
  if (!gone.empty()) {
    reportClassEvent(kResourceUndefined);
    notifyResourcesUndefined(gone.data(), static_cast<unsigned>(gone.size()));
  }
}

}  // namespace nodefleet
