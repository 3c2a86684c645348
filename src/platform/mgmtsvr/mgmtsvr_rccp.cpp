/*
 * Puts this node under a management server and ends that again, with one table row for each server
 * as the lasting record. A define checks its values, marks the server as being asked, asks it over
 * the network without the class lock, and then stores the server's data and the row together under
 * that lock. An undefine removes the permitted rows, withdraws the server's access at once and
 * leaves its entry to a scheduled call. The table decides what is valid: an entry without a row is
 * a stray, dropped at construction and by that scheduled call.
 */
#include "platform/mgmtsvr/mgmtsvr_rccp.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mgmtsvr/mgmtsvr_defs.h"
#include "platform/mgmtsvr/mgmtsvr_messages.h"
#include "platform/mgmtsvr/node_setup.h"
#include "platform/mgmtsvr/server_request.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace mgmtsvr {

namespace {

constexpr std::size_t kMaxHostname = 255;
// Has to stay longer than the 6 s a message to the server is given, or the entry would go while
// the notice of the removal is still under way.
constexpr unsigned kLeaveDelayMs = 10000;

// A host name or address this node can resolve: letters, digits, dots,
// hyphens, underscores (it also names the server's key in the trusted host list).
bool host_name(const char* s) {
  // The length is tested before the characters. A colon is not among the permitted ones, so an
  // IPv6 address is refused as well.
  if (!s || !*s || std::strlen(s) > kMaxHostname || *s == '-' || *s == '.') return false;
  for (; *s; ++s)
    if (!std::isalnum(static_cast<unsigned char>(*s)) && !std::strchr(".-_", *s)) return false;
  return true;
}

// The pointers borrow from the request's values and own nothing, so they are good only as long as
// that array is.
struct Values {
  const char* name = nullptr;
  const char* hostname = nullptr;
  const char* managerType = nullptr;
};

// Returns null when the values can be used, else a new error for the caller. The id is checked
// before it indexes a table, and the type before the value is read as a string, so the order of
// the tests matters.
cu_error_t* take_values(rm_attribute_value* values, unsigned count, Values* out) {
  std::vector<bool> given(kPersResAttrCount, false);
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    if (id < 0 || id >= kPersResAttrCount) return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, "defineResource");
    if (values[i].rm_data_type != persResAttrs[id].dataType)
      return norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, "defineResource");
    // An attribute given twice is refused rather than letting the last one win.
    if (given[static_cast<unsigned>(id)]) return norq_rmf::RMPkgCommonError(RM_CERR_BAD_VALUE, "defineResource");
    given[static_cast<unsigned>(id)] = true;
    switch (id) {
      case kAttrName: out->name = values[i].rm_value.ptr_char; break;
      case kAttrHostname: out->hostname = values[i].rm_value.ptr_char; break;
      case kAttrManagerType: out->managerType = values[i].rm_value.ptr_char; break;
      // Reached for ResourceHandle, Variety, NodeIDs and MgmtSvrNodeID, which define fills in
      // itself.
      default: return pkg_error(kErrBadValue, kMsgNotAtDefine, "defineResource", persResAttrs[id].pName);
    }
  }
  if (!out->name || !*out->name) return pkg_error(kErrRequired, kMsgRequired, "defineResource", "Name");
  if (!out->hostname || !*out->hostname) return pkg_error(kErrRequired, kMsgRequired, "defineResource", "Hostname");
  if (!host_name(out->hostname)) return pkg_error(kErrBadValue, kMsgBadHostname, "defineResource", "Hostname");
  // ManagerType is optional: missing and empty both mean the default type.
  if (!out->managerType || !*out->managerType) out->managerType = kManagerType;
  return nullptr;
}

// Makes the key for asking_, so that "HostA" and "hosta" count as one server, as they do in
// findServer. The cast to unsigned char is needed because tolower is undefined for negative
// values.
std::string lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The server's identity as this node's ACL and a peer command name it.
bool is_the_server(norq_rmf2v::RMResponse* rsp, std::uint64_t serverId) {
  const char* who = rsp ? rsp->GetSecurityInfo() : nullptr;
  return who && serverId && strcasecmp(who, server_identity(serverId).c_str()) == 0;
}

}  // namespace

// Reports attribute 0, ConfigChanged, with the value 0, and only while it is monitored. The test
// of out.empty() keeps an id listed twice from being reported twice.
void MgmtSvrRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                          norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> out;
  for (unsigned i = 0; i < count; ++i)
    if (ids[i] == 0 && testMonitoringFlag(0) && out.empty()) out.push_back({0, KZ_UINT32, {}});
  if (out.empty()) return;
  // With a response object the values answer a query; without one they go out as a notification to
  // the monitors.
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

MgmtSvrRccp::MgmtSvrRccp(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp) : RMRccp(&classDef, rmcp, 0) {
  // Picks up entries whose scheduled removal did not run before the manager last ended.
  dropStrayEntries();
}

MgmtSvrRccp::~MgmtSvrRccp() = default;

// Both callers hold the class lock, so the set matches the table until they let go of it. The id
// is a plain number, so unlike the strings in findServer nothing has to be freed.
std::set<std::uint64_t> MgmtSvrRccp::rowServers() {
  std::set<std::uint64_t> ids;
  norq_rmf::RMTable* t = getResourceTable();
  for (const kz_resource_handle_t& h : t->getHandles()) {
    kz_value_t key{}, id{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&h);
    const char* names[] = {"MgmtSvrNodeID"};
    kz_value_t* out[] = {&id};
    if (t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, out, 1)) ids.insert(id.val_uint64);
  }
  return ids;
}

// Takes the lock itself, so it must run as a step of its own. A define stores its server and its
// row under the same lock, so a server that is just being added is not mistaken for a stray.
void MgmtSvrRccp::dropStrayEntries() {
  norq_rmf2v::lockRccp lock(this);
  std::set<std::uint64_t> rows = rowServers();
  for (std::uint64_t id : server_entries()) {
    if (rows.count(id)) continue;
    trace_info("the server 0x%016llx has no record here any more: its entry goes", static_cast<unsigned long long>(id));
    // The result does not stop the loop: the access is removed and the next server handled even
    // when this entry could not be taken out.
    ErrorRef e(remove_server_entry(id));
    remove_server_access(id);
  }
}

// The schedule calls this with the object as a plain pointer. The rows are read again when it
// runs, so a server that was defined anew during the delay keeps its entry. Standard exceptions
// end here as a trace line and do not reach the schedule.
void MgmtSvrRccp::leave(void* self) {
  try {
    static_cast<MgmtSvrRccp*>(self)->dropStrayEntries();
  } catch (const std::exception& ex) {
    trace_error("the entries of removed servers stay: %s", ex.what());
  }
}

norq_rmf2v::RMRcp* MgmtSvrRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                                          unsigned count) {
  return new MgmtSvrRcp(handle, this, values, count);
}

// Host names are compared without regard to case. *name is set only when a row matches, to an
// empty string if that row has no name.
bool MgmtSvrRccp::findServer(const std::string& server, std::string* name) {
  norq_rmf::RMTable* t = getResourceTable();
  for (const kz_resource_handle_t& h : t->getHandles()) {
    kz_value_t key{}, n{}, host{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&h);
    const char* names[] = {"Name", "Hostname"};
    kz_value_t* out[] = {&n, &host};
    if (!t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, out, 2)) continue;
    bool same = host.ptr_char && strcasecmp(host.ptr_char, server.c_str()) == 0;
    if (same) *name = n.ptr_char ? n.ptr_char : "";
    // The table hands out strings that must be freed on a match and on a mismatch alike, so the
    // name is copied before this point and the return waits until after it.
    norq_rmf::rm_free_value(KZ_CHAR_PTR, n);
    norq_rmf::rm_free_value(KZ_CHAR_PTR, host);
    if (same) return true;
  }
  return false;
}

// Returns null with *handle filled, or an error the caller has to release. The checks that need no
// network come first, so a request that is not from root or has bad values never reaches the
// server.
cu_error_t* MgmtSvrRccp::define(norq_rmf2v::RMDefineResourceResponse* rsp, rm_attribute_value* values,
                                unsigned count, kz_resource_handle_t* handle) {
  if (!rsp->ClientIsRoot()) return pkg_error(kErrRefused, kMsgRootOnly, "defineResource", "define");
  Values v;
  if (cu_error_t* e = take_values(values, count, &v)) return e;
  std::string server = v.hostname, existing;
  // The server is this define's while it asks: the class is not held over
  // the network, and a second define for the same server is told to wait.
  {
    norq_rmf2v::lockRccp lock(this);
    if (findServer(server, &existing))
      return pkg_error(kErrBadValue, kMsgServerDefined, "defineResource", server.c_str(), existing.c_str());
    // The search and the insert share one hold of the lock, so of two defines for the same server
    // at the same moment only one gets past here.
    if (!asking_.insert(lowercase(server)).second)
      return pkg_error(kErrRefused, kMsgUnderWay, "defineResource", server.c_str(), kServerWaitSeconds);
  }
  // Takes the mark away on every way out, errors and exceptions included. It is created only after
  // the insert has succeeded, so a define that was told to wait does not erase the mark of the one
  // that is asking.
  struct Asking {
    MgmtSvrRccp* self;
    std::string key;
    ~Asking() {
      norq_rmf2v::lockRccp lock(self);
      self->asking_.erase(key);
    }
  } asking{this, lowercase(server)};

  LocalNode me;
  if (cu_error_t* e = read_local_node(&me)) return e;
  std::vector<std::string> serverAddrs;
  std::string local;
  if (cu_error_t* e = server_addresses(server, &serverAddrs, &local)) return e;
  NodeRequest req;
  req.server = server;
  req.hostname = me.hostname;
  req.nodeId = me.nodeId;
  req.publicKey = me.publicKey;
  // The address is passed on only when server_addresses found one; otherwise the request goes out
  // with an empty list.
  if (!local.empty()) req.addresses.push_back(local);
  ServerAnswer answer;
  // No lock is held here, so other requests for the class go on while the server takes its time.
  // The mark in asking_ is what keeps a second define for it out.
  if (cu_error_t* e = ask_to_be_managed(req, &answer)) return e;
  trace_info("%s manages this node: its node id 0x%016llx", server.c_str(),
             static_cast<unsigned long long>(answer.serverId));

  // The server has taken the node: what this node keeps of it, each step
  // undone when a later one fails.
  norq_rmf2v::lockRccp lock(this);
  // The row is made inside the callback so that its failure is a failure of keep_server.
  // Exceptions are therefore turned into a returned error.
  return keep_server(answer.serverId, answer.serverKey, server, me.hostname, serverAddrs, [&]() -> cu_error_t* {
    try {
      if (makeResourceHandles(getRmcp()->getNodeNumber(), 1, 1, handle) != 0)
        throw norq_rmf::RMCommonError("defineResource", __LINE__, __FILE__, RM_CERR_INTERNAL);
      // The array's header and its one element live in this buffer. The row's values only point
      // into it, so it must stay alive until addRow is done.
      std::vector<unsigned char> ids(KZ_ARRAY_SIZE(1));
      auto* a = reinterpret_cast<kz_array_t*>(ids.data());
      a->count = 1;
      a->elements[0].val_uint64 = me.nodeId;
      kz_value_t vals[kPersResAttrCount]{};
      vals[kAttrName].ptr_char = const_cast<char*>(v.name);
      vals[kAttrResourceHandle].ptr_rsrc_handle = handle;
      vals[kAttrHostname].ptr_char = server.data();
      vals[kAttrManagerType].ptr_char = const_cast<char*>(v.managerType);
      vals[kAttrVariety].val_uint32 = 1;
      vals[kAttrNodeIDs].ptr_array = a;
      vals[kAttrMgmtSvrNodeID].val_uint64 = answer.serverId;
      const char* names[kPersResAttrCount];
      const kz_value_t* ptrs[kPersResAttrCount];
      // Names and values are paired by attribute id, so a new resource attribute needs its own
      // entry in vals above, or its column gets a zero value.
      for (unsigned i = 0; i < kPersResAttrCount; ++i) {
        names[i] = persResAttrs[i].pName;
        ptrs[i] = &vals[i];
      }
      getResourceTable()->addRow(names, ptrs, nullptr, kPersResAttrCount);
      // These are the two attributes the class definition marks as read into a control point; the
      // others stay in the table.
      rm_attribute_value rcp[2] = {{kAttrResourceHandle, KZ_RSRC_HANDLE_PTR, vals[kAttrResourceHandle]},
                                   {kAttrVariety, KZ_UINT32, vals[kAttrVariety]}};
      createRCP(handle, rcp, 2);
    } catch (const std::exception& ex) {
      return norq_rmf::RMMapExceptionToError(ex);
    }
    return nullptr;
  });
}

// Sends one response, either the error or the new handle.
void MgmtSvrRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                 rm_attribute_value* values, unsigned count) {
  kz_resource_handle_t h{};
  ErrorRef e(define(rsp, values, count, &h));
  if (e.e) {
    rsp->DefineResourceResponse(nullptr, e.e);
    return;
  }
  // define has let go of the lock by now, so it is taken again. The match sets are brought up to
  // date before the client hears of the new resource.
  norq_rmf2v::lockRccp lock(this);
  reevaluateMatchSets(&h, 1);
  rsp->DefineResourceResponse(&h, nullptr);
}

// Handles are judged one by one: an unknown or refused one gets its own error response here, and
// the rest go to the framework in a single call, even if none are left.
void MgmtSvrRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                                    kz_resource_handle_t* handles, unsigned count) {
  norq_rmf2v::lockRccp lock(this);
  norq_rmf::RMTable* t = getResourceTable();
  std::vector<kz_resource_handle_t> allowed;
  for (unsigned i = 0; i < count; ++i) {
    kz_value_t key{}, id{}, host{};
    key.ptr_rsrc_handle = &handles[i];
    const char* names[] = {"MgmtSvrNodeID", "Hostname"};
    kz_value_t* out[] = {&id, &host};
    if (!t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, out, 2)) {
      ErrorRef e(pkg_error(kErrNoSuchHandle, kMsgNoSuchHandle, "undefineResources"));
      rsp->UndefineResourcesResponse(&handles[i], e.e);
      continue;
    }
    std::string server = host.ptr_char ? host.ptr_char : "";
    norq_rmf::rm_free_value(KZ_CHAR_PTR, host);
    // Besides root, the server that a row names may remove that row, but not the row of another
    // server.
    if (!rsp->ClientIsRoot() && !is_the_server(rsp, id.val_uint64)) {
      ErrorRef e(pkg_error(kErrRefused, kMsgNotManager, "undefineResources", server.c_str()));
      rsp->UndefineResourcesResponse(&handles[i], e.e);
      continue;
    }
    allowed.push_back(handles[i]);
  }
  // The rows, their control points and the daemon's notices, as the framework
  // does them: the notice reaches the server while this node still has it.
  RMRccp::undefineResources(rsp, options, allowed.data(), static_cast<unsigned>(allowed.size()));
  // Read again after the framework is done, so a server whose row could not be removed, or that
  // has another row, keeps its access.
  std::set<std::uint64_t> kept = rowServers();
  bool any = false;
  for (std::uint64_t id : server_entries())
    if (!kept.count(id)) {
      // The access ends at once, while the entry stays for now so that the notice can still be
      // delivered.
      remove_server_access(id);
      any = true;
    }
  // Its entry after the time a message to it is given (6 s), when the server
  // has heard of the removal.
  if (any) schedule_.addOperation("leave", &MgmtSvrRccp::leave, this, norq_rmf2v::RMSchedule::after(kLeaveDelayMs));
}

}  // namespace mgmtsvr
