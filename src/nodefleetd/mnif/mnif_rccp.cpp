/*
 * Keeps a table row and an in-memory object in step for each network interface of the managed
 * nodes, under the class lock. Start-up rebuilds the objects from the rows; afterwards the full
 * createResource adds both, and removeOne followed by deleteRcp takes both away. Client requests
 * get their errors in a response, while the short create and removeResource drop theirs.
 * updateResources turns changes of a node into removals and creations, and heartbeat status goes
 * to the objects. Methods call one another with the lock already held, so it has to be re-entrant.
 */
#include "nodefleetd/mnif/mnif_rccp.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "nodefleetd/attrs/class_attrs.h"
#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/common/selection_text.h"
#include "nodefleetd/mnif/mnif_defs.h"
#include "nodefleetd/mnif/mnif_rcp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proto/rm_stream/rm_stream.h"

namespace nodefleet {

namespace {

// A null array gives an empty vector, the same as an array of count 0, so a caller that must tell
// them apart has to test the pointer itself. A null element becomes an empty text and keeps its
// place.
std::vector<std::string> texts_of(const kz_array_t* a) {
  std::vector<std::string> v;
  for (std::uint32_t i = 0; a && i < a->count; ++i) v.push_back(a->elements[i].ptr_char ? a->elements[i].ptr_char : "");
  return v;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

// The manager's class errors, but a request's exception is answered to its
// client only: this class's requests copy nothing to the cluster log (the
// conventions of the other classes copy it; this class's own definition,
// which says not, is the one followed here).
const norq_rmf2v::RMTableClassErrors* interface_class_errors() {
  // Built once, on first use, and static so that the pointer given to the base class stays valid
  // after the constructor returns. Clearing the field in a copy leaves the shared
  // kFleetClassErrors as it is for its other users.
  static const norq_rmf2v::RMTableClassErrors errors = [] {
    norq_rmf2v::RMTableClassErrors e = kFleetClassErrors;
    e.failed = nullptr;
    return e;
  }();
  return &errors;
}

}  // namespace

MNNetworkInterfaceRccp::MNNetworkInterfaceRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp)
    : RMTableClassRccp(className, type, rmcp,
                       {.persClass = ifPersClassAttrs, .nPersClass = 1, .dynClass = ifDynClassAttrs, .nDynClass = 3,
                        .persRsrc = ifPersResAttrs, .nPersRsrc = kIfPersCount, .dynRsrc = ifDynResAttrs,
                        .nDynRsrc = kIfDynCount, .owner = "MNNetworkInterfaceRccp", .errors = interface_class_errors(),
                        .getRecord = 115, .setRecord = 116}) {
  trace_record(107);
  try {
    table_ = makeTables({.nodeRows = true, .flag = 2});
    // Each stored row gets its object back under the same handle. A stored Variety of 0 is taken
    // as 1, the value createResource writes.
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      std::vector<kz_value_t> v;
      read_row(table_, &h, {"Variety"}, &v);
      new MNNetworkInterfaceRcp(&h, this, v[0].val_uint32 ? v[0].val_uint32 : 1);
    }
  } catch (...) {
    // The leaving record is written on the failing path too, before the exception goes on to the
    // caller.
    trace_record(108);
    throw;
  }
  trace_record(108);
}

MNNetworkInterfaceRccp::~MNNetworkInterfaceRccp() {
  trace_record(109);
  trace_record(110);
}

// Checks the caller's attributes, adds the values the class sets itself, then creates the object
// and its row. On success the result is a malloc'd handle that the caller must free; on failure it
// is null with *error set. Nothing is created until all the checks have passed.
kz_resource_handle_t* MNNetworkInterfaceRccp::createResource(kz_structured_data_t*, const rm_attribute_value* values,
                                                             unsigned count, cu_error_t** error) {
  norq_rmf2v::lockRccp lock(this);
  *error = nullptr;
  const char* op = "defineResource";
  std::set<int> seen;
  // The three vectors run in parallel, one entry per column, and must grow together. Entry 0 is
  // kept for the handle, whose pointer is filled in once the handle has been made.
  std::vector<const char*> names{"ResourceHandle"};
  std::vector<const kz_value_t*> pointers{nullptr};
  std::vector<kz_data_type_t> types{KZ_RSRC_HANDLE_PTR};
  for (unsigned i = 0; i < count; ++i) {
    // The range test has to come first, because the later tests index the definition table and
    // shift by the id.
    int id = values[i].rm_attribute_id;
    if (id < 0 || id >= kIfPersCount)
      *error = pkg_common_error(kErrNoAttribute, op);
    else if (seen.count(id))
      *error = pkg_error(kErrRepeated, kMsgRepeated, op, nullptr, ifPersResAttrs[id].pName);
    else if (values[i].rm_data_type != ifPersResAttrs[id].dataType)
      *error = pkg_common_error(kErrWrongDataType, op);
    else if (kIfInvalid & (1u << id))
      *error = pkg_error(kErrNoAttribute, kMsgNotAtDefine, op, nullptr, ifPersResAttrs[id].pName);
    if (*error) return nullptr;
    seen.insert(id);
    names.push_back(ifPersResAttrs[id].pName);
    pointers.push_back(&values[i].rm_value);
    types.push_back(ifPersResAttrs[id].dataType);
  }
  // Only presence is tested, by id: a request with Name alone sets id 2, so the loop stops at id 4
  // and reports IPAddress.
  for (int id = 0; id < kIfPersCount; ++id)
    if ((kIfRequired & (1u << id)) && !seen.count(id)) {
      *error = pkg_error(kErrRequired, kMsgRequired, op, nullptr, ifPersResAttrs[id].pName);
      return nullptr;
    }
  kz_resource_handle_t h{};
  MNNetworkInterfaceRcp* rcp = nullptr;
  // The caller's copy of the handle is made before the interface exists: one
  // defined and answered with no handle would read as a define that failed
  // without a word.
  std::unique_ptr<kz_resource_handle_t, decltype(&std::free)> copy(nullptr, &std::free);
  try {
    copy.reset(static_cast<kz_resource_handle_t*>(std::malloc(sizeof h)));
    if (!copy)
      throw norq_rmf::RMOperError("MNNetworkInterfaceRccp::createResource", __LINE__, __FILE__, "malloc", 0);
    if (makeResourceHandles(0, 1, 1, &h) != 0)
      throw norq_rmf::RMOperError("MNNetworkInterfaceRccp::createResource", __LINE__, __FILE__, "makeResourceHandles",
                                  0);
    kz_value_t vh{}, vv{}, vn{};
    vh.ptr_rsrc_handle = &h;
    pointers[0] = &vh;
    // The caller cannot supply Variety, as kIfInvalid refuses it above, so this adds no second
    // column of that name.
    vv.val_uint32 = 1;
    names.push_back("Variety");
    pointers.push_back(&vv);
    types.push_back(KZ_UINT32);
    // Declared outside the branch because vn points into this buffer until addRow has read it.
    std::vector<unsigned char> nodes(KZ_ARRAY_SIZE(1));
    // NodeIDs is optional: when the caller leaves it out, the row gets a one-element array with
    // this daemon's own node id.
    if (!seen.count(kIfNodeIDs)) {
      auto* a = reinterpret_cast<kz_array_t*>(nodes.data());
      a->count = 1;
      a->elements[0].val_uint64 = getRmcp()->getNodeId();
      vn.ptr_array = a;
      names.push_back("NodeIDs");
      pointers.push_back(&vn);
      types.push_back(KZ_UINT64_ARRAY);
    }
    rcp = new MNNetworkInterfaceRcp(&h, this, 1);
    table_->addRow(names.data(), pointers.data(), types.data(), static_cast<unsigned>(names.size()));
    table_->sync();
  } catch (const std::exception& ex) {
    // The object is made before the row, so a failing addRow or sync has to take it away again, or
    // it would stay without a stored row.
    if (rcp) rcp->deleteRcp();
    *error = norq_rmf::RMMapExceptionToError(ex);
    return nullptr;
  }
  *copy = h;
  // Match sets and the class event come after the sync, so they follow a define that has
  // succeeded.
  reevaluateMatchSets(&h, 1);
  reportClassEvent(kResourceDefined);
  return copy.release();
}

void MNNetworkInterfaceRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                                            rm_attribute_value* values, unsigned count) {
  cu_error_t* error = nullptr;
  kz_resource_handle_t* h = createResource(options, values, count, &error);
  ErrorRef e(error);
  kz_resource_handle_t none{};
  // A failed define still answers with a handle, a zeroed one, next to the error.
  rsp->DefineResourceResponse(h ? h : &none, e.e);
  std::free(h);
}

// Short form for use inside the daemon: it builds the three attributes and passes them to the full
// createResource, whose error is released and not reported. With unlessPresent, a row having both
// the same name and the same address makes it return early; the same address under another name
// does not.
void MNNetworkInterfaceRccp::createResource(const char* hostname, unsigned long long nodeId, const char* address,
                                            bool unlessPresent) {
  norq_rmf2v::lockRccp lock(this);
  if (unlessPresent) {
    std::string sel;
    if (sel_build(&sel, {"Name==", sel_quoted(hostname), " && IPAddress==", sel_quoted(address)}) &&
        !selectHandles(sel).empty())
      return;
  }
  rm_attribute_value v[3] = {
      {kIfName, KZ_CHAR_PTR, {}}, {kIfUniversalId, KZ_UINT64, {}}, {kIfIPAddress, KZ_CHAR_PTR, {}}};
  v[0].rm_value.ptr_char = const_cast<char*>(hostname ? hostname : "");
  v[1].rm_value.val_uint64 = nodeId;
  v[2].rm_value.ptr_char = const_cast<char*>(address ? address : "");
  cu_error_t* error = nullptr;
  kz_resource_handle_t* h = createResource(nullptr, v, 3, &error);
  cu_rel_error_1(error);
  std::free(h);
}

std::vector<kz_resource_handle_t> MNNetworkInterfaceRccp::selectHandles(const std::string& select) {
  try {
    return table_->getHandles(select.c_str());
  } catch (const std::exception&) {
    // The class's own operations that select (the short create, removeResource,
    // setHeartbeat) drop their failures.
    return {};
  }
}

// Deletes the stored row only and throws on failure. The caller has to delete the object and send
// the notifications afterwards. The handle is bound as $RH by pointer, so it must live until
// deleteRows returns.
void MNNetworkInterfaceRccp::removeOne(const kz_resource_handle_t& h) {
  sr_binding_t b{"RH", KZ_RSRC_HANDLE_PTR, {}};
  b.value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&h);
  table_->deleteRows("ResourceHandle == $RH", &b, 1);
  table_->sync();
}

// Each handle is answered on its own, so one failure does not stop the others. Only handles whose
// row was deleted reach gone, and they alone drive the notifications.
void MNNetworkInterfaceRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                               kz_resource_handle_t* handles, unsigned count) {
  norq_rmf2v::lockRccp lock(this);
  std::vector<kz_resource_handle_t> gone;
  for (unsigned i = 0; i < count; ++i) {
    norq_rmf2v::RMRcp* rcp = findRcpByHandle(&handles[i]);
    if (!rcp) {
      ErrorRef e(pkg_common_error(kErrNoResource, "undefineResource"));
      rsp->UndefineResourcesResponse(&handles[i], e.e);
      continue;
    }
    try {
      // The row goes first: if that throws, the object is still there and the resource stays
      // whole.
      removeOne(handles[i]);
      rsp->UndefineResourcesResponse(&handles[i], nullptr);
      rcp->deleteRcp();
      gone.push_back(handles[i]);
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      rsp->UndefineResourcesResponse(&handles[i], e.e);
    }
  }
  rsp->ResponseComplete();
  // The match sets, the class event and the undefine notice wait until the client's response is
  // complete. A batch of three removals gives three match-set updates but one class event and one
  // notice.
  for (const kz_resource_handle_t& h : gone) reevaluateMatchSets(&h, 0);
  if (!gone.empty()) reportClassEvent(kResourceUndefined);
  if (!gone.empty()) notifyResourcesUndefined(gone.data(), static_cast<unsigned>(gone.size()));
}

void MNNetworkInterfaceRccp::removeResource(const char* select) {
  norq_rmf2v::lockRccp lock(this);
  bool removed = false;
  // The handles are collected in a vector before the loop, so deleting rows does not disturb the
  // iteration.
  for (const kz_resource_handle_t& h : selectHandles(select ? select : "")) {
    norq_rmf2v::RMRcp* rcp = findRcpByHandle(&h);
    if (!rcp) continue;
    try {
      removeOne(h);
    } catch (const std::exception&) {
      continue;  // dropped, as the class's own operations drop their failures
    }
    rcp->deleteRcp();
    notifyResourcesUndefined(&h, 1);
    reevaluateMatchSets(&h, 0);
    removed = true;
  }
  // One class event covers the whole selection, and none is sent when nothing was removed.
  if (removed) reportClassEvent(kResourceUndefined);
}

void MNNetworkInterfaceRccp::removeHostResources(const char* hostname) {
  std::string sel;
  // If the selection text cannot be built, nothing is removed.
  if (sel_build(&sel, {"Name==", sel_quoted(hostname)})) removeResource(sel.c_str());
}

// Applies one change of a node to its interfaces, testing in this order: new host name, new node
// id, changed address list. The first two remove the existing interfaces and create them again,
// with the old addresses when newAddrs is null. Removals are done at once; creations are gathered
// and run at the end with the final name and id.
void MNNetworkInterfaceRccp::updateResources(const char* oldHostname, const char* newHostname,
                                             unsigned long long oldNodeId, unsigned long long newNodeId,
                                             const kz_array_t* oldAddrs, const kz_array_t* newAddrs) {
  if (!oldHostname) return;
  norq_rmf2v::lockRccp lock(this);
  std::string host = oldHostname;
  // A new id of 0 means no change: old 5 with new 0 keeps 5, and old 5 with new 7 gives 7. Being
  // worked out first, it also holds for a rename that brings a new id.
  unsigned long long id = newNodeId != 0 && newNodeId != oldNodeId ? newNodeId : oldNodeId;
  nodefleetinfo_trace("univId = %lld\n", static_cast<long long>(id));
  std::vector<std::string> olds = texts_of(oldAddrs), news = texts_of(newAddrs), create;
  if (newHostname && host != newHostname) {
    nodefleetinfo_trace("origHostname %s and newHostname %s", oldHostname, newHostname);
    removeHostResources(oldHostname);
    host = newHostname;
    create = newAddrs ? news : olds;
  } else if (newNodeId != 0 && newNodeId != oldNodeId) {
    char sel[64];
    // The text needs 15 characters, 16 hex digits and the terminator, 32 bytes in all, so it fits
    // in sel.
    std::snprintf(sel, sizeof sel, "UniversalId==0x%016llx", oldNodeId);
    removeResource(sel);
    create = newAddrs ? news : olds;
  } else if (!newAddrs) {
    // A null list means the addresses did not change, whereas an empty one, handled next, means
    // the node has none left and its interfaces go.
    return;
  } else if (news.empty()) {
    removeHostResources(oldHostname);
  } else if (olds.empty()) {
    create = news;
  } else {
    std::vector<std::string> stayed;
    // With old addresses A and B and new ones B and C, B stays untouched, A is removed and C is
    // created.
    for (const std::string& a : olds) {
      if (contains(news, a)) {
        stayed.push_back(a);
        continue;
      }
      std::string sel;
      if (sel_build(&sel, {"IPAddress==", sel_quoted(a.c_str())})) removeResource(sel.c_str());
    }
    for (const std::string& a : news)
      if (!contains(stayed, a)) create.push_back(a);
  }
  for (const std::string& a : create) {
    createResource(host.c_str(), id, a.c_str());
    // One status request follows each creation. It is sent even if the creation failed, since the
    // short create reports nothing back.
    getRmcp()->sendTAVMessage(rmp::kMsgAskIpStatus, 0, nullptr, 0);
  }
}

void MNNetworkInterfaceRccp::setHeartbeat(const char* address, unsigned status) {
  norq_rmf2v::lockRccp lock(this);
  std::string sel;
  if (!address || !sel_build(&sel, {"IPAddress==", sel_quoted(address)})) return;
  for (const kz_resource_handle_t& h : selectHandles(sel)) {
    // The reservation holds the object while its status is set, and each successful reserve needs
    // the unreserve below. Several rows may carry the address, and each one found is updated.
    auto* rcp = static_cast<MNNetworkInterfaceRcp*>(findAndReserveRcp(&h));
    if (!rcp) continue;
    rcp->setHeartbeat(status);
    rcp->unreserve();
  }
}

void MNNetworkInterfaceRccp::unsetStatus() {
  norq_rmf2v::lockRccp lock(this);
  nodefleetinfo_trace("MNNetworkInterfaceRccp::unsetStatus Entered");
  try {
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      std::vector<kz_value_t> v;
      if (!read_row(table_, &h, {"IPAddress"}, &v)) continue;
      // The address is copied, and its presence noted, before free_values releases the row's
      // string.
      std::string address = v[0].ptr_char ? v[0].ptr_char : "";
      bool present = v[0].ptr_char != nullptr;
      free_values({KZ_CHAR_PTR}, &v);
      // A row without an address is skipped, because setHeartbeat finds its objects by address.
      if (present) setHeartbeat(address.c_str(), 127);
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("unsetStatus", e.e);
  }
  nodefleetinfo_trace("MNNetworkInterfaceRccp::unsetStatus Leaving");
}

}  // namespace nodefleet
