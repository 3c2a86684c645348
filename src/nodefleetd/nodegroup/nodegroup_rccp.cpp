#include "nodefleetd/nodegroup/nodegroup_rccp.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "nodefleetd/attrs/class_attrs.h"
#include "nodefleetd/attrs/node_tables.h"
#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/attrs/text_array.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/common/selection_text.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/nodegroup/nodegroup_defs.h"
#include "nodefleetd/nodegroup/nodegroup_rcp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace nodefleet {

namespace {

bool has(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

void add_unique(std::vector<std::string>* v, const std::string& s) {
  if (!has(*v, s)) v->push_back(s);
}

bool is_group(const std::string& member) { return !member.empty() && member[0] == '+'; }

}  // namespace

NodeGroupRccp::NodeGroupRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp)
    : RMTableClassRccp(className, type, rmcp,
                       {.persClass = ngPersClassAttrs, .nPersClass = 1, .dynClass = ngDynClassAttrs, .nDynClass = 3,
                        .persRsrc = ngPersResAttrs, .nPersRsrc = kNgPersCount, .dynRsrc = ngDynResAttrs,
                        .nDynRsrc = kNgDynCount, .owner = "NodeGroupRccp", .errors = &kFleetClassErrors,
                        .getRecord = 0x5d, .setRecord = 0x5e}) {
  trace_record(0x55);
  try {
    table_ = makeTables({.nodeRows = true, .flag = 1, .syncMode = true});
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      std::vector<kz_value_t> v;
      read_row(table_, &h, {"Variety"}, &v);
      new NodeGroupRcp(&h, this, v[0].val_uint32 ? v[0].val_uint32 : 1);
    }
    schedule_ = std::make_unique<norq_rmf2v::RMSchedule>();
    norq_rmf2v::lockRccp lock(this);
    updateExpMemListAll(0, 0, nullptr);
    sendAllNodeGroupsTAVD();
  } catch (...) {
    schedule_.reset();
    trace_record(0x56);
    throw;
  }
  trace_record(0x56);
}

NodeGroupRccp::~NodeGroupRccp() {
  trace_record(0x57);
  {
    std::lock_guard<std::mutex> l(scheduleMu_);
    ending_ = true;
  }
  schedule_.reset();
  // Cached rows (expanded lists waiting for "TableSync") go to the registry
  // now, once the schedule can no longer write them; the framework's closing
  // write-back could not say a failure, and the lists it costs would be gone
  // without a word: the cluster log keeps it.
  try {
    if (table_) table_->sync();
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("NodeGroupRccp::~NodeGroupRccp", e.e);
  }
  trace_record(0x58);
}

ManagedNodeRccp* NodeGroupRccp::managedNodes() {
  return dynamic_cast<ManagedNodeRccp*>(getRmcp()->findRccpByName(kManagedNodeClass));
}

std::vector<kz_resource_handle_t> NodeGroupRccp::rowsNamed(const char* name) {
  std::string sel;
  if (!sel_build(&sel, {"Name==", sel_quoted(name)})) {
    // A name too long for a selection: compare it row by row.
    std::vector<kz_resource_handle_t> out;
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      std::vector<kz_value_t> v;
      read_row(table_, &h, {"Name"}, &v);
      if (v[0].ptr_char && name && std::strcmp(v[0].ptr_char, name) == 0) out.push_back(h);
      std::free(v[0].ptr_char);
    }
    return out;
  }
  return table_->getHandles(sel.c_str());
}

// ---- define, undefine

void NodeGroupRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                   rm_attribute_value* values, unsigned count) {
  norq_rmf2v::lockRccp lock(this);
  const char* op = "defineResource";
  kz_resource_handle_t none{};
  auto refuse = [&](cu_error_t* e) {
    ErrorRef r(e);
    rsp->DefineResourceResponse(&none, r.e);
  };
  std::set<int> seen;
  std::vector<const char*> names{"ResourceHandle"};
  std::vector<const kz_value_t*> pointers{nullptr};
  std::vector<kz_data_type_t> types{KZ_RSRC_HANDLE_PTR};
  const char* name = nullptr;
  const kz_array_t* members = nullptr;
  const char* select = nullptr;
  bool validateGiven = false;
  unsigned validate = 0;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    int id = v.rm_attribute_id;
    cu_error_t* e = nullptr;
    if (id < 0 || id >= kNgPersCount)
      e = pkg_common_error(kErrNoAttribute, op);
    else if (seen.count(id))
      e = pkg_error(kErrRepeated, kMsgRepeated, op, nullptr, ngPersResAttrs[id].pName);
    else if (v.rm_data_type != ngPersResAttrs[id].dataType)
      e = pkg_common_error(kErrWrongDataType, op);
    else if (kNgInvalid & (1u << id))
      e = pkg_error(kErrNoAttribute, kMsgNotAtDefine, op, nullptr, ngPersResAttrs[id].pName);
    else if (id == kNgName) {
      name = v.rm_value.ptr_char;
      int x = ngExist(name, &e);
      if (x == 1) e = pkg_error(kErrGroupExists, kMsgGroupExists, op, nullptr, name ? name : "");
    } else if (id == kNgValidateNodes) {
      validateGiven = true;
      validate = v.rm_value.val_uint32;
      if (validate > 1) e = pkg_error(kErrValidateNodes, kMsgValidateNodes, op, nullptr);
    } else if (id == kNgMemberList) {
      members = v.rm_value.ptr_array;
      if (checkForDuplicateStrings(members)) e = pkg_error(kErrMembers, kMsgDuplicateMembers, op, nullptr);
    } else if (id == kNgSelectStr) {
      select = v.rm_value.ptr_char;
      if (!validateSelectStr(select)) e = pkg_error(kErrSelectStr, kMsgBadSelectStr, op, nullptr);
    }
    if (e) return refuse(e);
    seen.insert(id);
    names.push_back(ngPersResAttrs[id].pName);
    pointers.push_back(&v.rm_value);
    types.push_back(ngPersResAttrs[id].dataType);
  }
  bool hasMembers = members && members->count > 0;
  bool hasSelect = select && *select;
  kz_value_t one{};
  one.val_uint32 = 1;
  if (hasMembers && hasSelect) return refuse(pkg_error(kErrBadValue, kMsgListAndSelect, op, nullptr));
  if (hasMembers) {
    cu_error_t* e = nullptr;
    if (!validateMembers(texts_of(members), validate, name, &e)) return refuse(e);
  } else if (hasSelect) {
    if (validateGiven && validate == 0) return refuse(pkg_error(kErrBadValue, kMsgSelectNeedsValidate, op, nullptr));
    if (!validateGiven) {
      names.push_back("ValidateNodes");
      pointers.push_back(&one);
      types.push_back(KZ_UINT32);
    }
  }
  for (int id = 0; id < kNgPersCount; ++id)
    if ((kNgRequired & (1u << id)) && !seen.count(id))
      return refuse(pkg_error(kErrRequired, kMsgRequired, op, nullptr, ngPersResAttrs[id].pName));
  kz_resource_handle_t h{};
  NodeGroupRcp* rcp = nullptr;
  try {
    if (makeResourceHandles(0, 1, 1, &h) != 0)
      throw norq_rmf::RMOperError("NodeGroupRccp::defineResource", __LINE__, __FILE__, "makeResourceHandles", 0);
    kz_value_t vh{}, vv{}, vn{};
    vh.ptr_rsrc_handle = &h;
    pointers[0] = &vh;
    vv.val_uint32 = 1;
    names.push_back("Variety");
    pointers.push_back(&vv);
    types.push_back(KZ_UINT32);
    std::vector<unsigned char> nodes(KZ_ARRAY_SIZE(1));
    if (!seen.count(kNgNodeIDs)) {
      auto* a = reinterpret_cast<kz_array_t*>(nodes.data());
      a->count = 1;
      a->elements[0].val_uint64 = getRmcp()->getNodeId();
      vn.ptr_array = a;
      names.push_back("NodeIDs");
      pointers.push_back(&vn);
      types.push_back(KZ_UINT64_ARRAY);
    }
    rcp = new NodeGroupRcp(&h, this, 1);
    table_->addRow(names.data(), pointers.data(), types.data(), static_cast<unsigned>(names.size()));
    table_->sync();
    std::vector<std::string> exp;
    if (rcp->retExpandedMemberList(1, &exp)) {
      TextArray a(exp);
      kz_value_t v = a.value();
      write_row(table_, &h, {"ExpMemberList"}, {&v});
    }
    addNodeGroupTAVD(name);
  } catch (const std::exception& ex) {
    if (rcp) rcp->deleteRcp();
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("NodeGroupRccp::defineResource", e.e);
    rsp->DefineResourceResponse(&none, e.e);
    return;
  }
  rsp->DefineResourceResponse(&h, nullptr);
  reevaluateMatchSets(&h, 1);
  reportClassEvent(kResourceDefined);
}

void NodeGroupRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                      kz_resource_handle_t* handles, unsigned count) {
  norq_rmf2v::lockRccp lock(this);
  std::vector<kz_resource_handle_t> gone;
  for (unsigned i = 0; i < count; ++i) {
    try {
      auto* rcp = static_cast<NodeGroupRcp*>(findRcpByHandle(&handles[i]));
      if (!rcp) {
        ErrorRef e(pkg_common_error(kErrNoResource, "undefineResource"));
        rsp->UndefineResourcesResponse(&handles[i], e.e);
        continue;
      }
      std::string name = rcp->name();
      if (isMemberofOtherNG(name.c_str()) != 0) {
        ErrorRef e(pkg_error(kErrGroupIsMember, kMsgGroupIsMember, "undefineResource", nullptr));
        rsp->UndefineResourcesResponse(&handles[i], e.e);
        continue;
      }
      sr_binding_t b{"RH", KZ_RSRC_HANDLE_PTR, {}};
      b.value.ptr_rsrc_handle = &handles[i];
      table_->deleteRows("ResourceHandle == $RH", &b, 1);
      table_->sync();
      rsp->UndefineResourcesResponse(&handles[i], nullptr);
      removeNodeGroupTAVD(name.c_str());
      rcp->deleteRcp();
      gone.push_back(handles[i]);
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      nodefleetlog_error("NodeGroupRccp::undefineResources", e.e);
      rsp->UndefineResourcesResponse(&handles[i], e.e);
    }
  }
  rsp->ResponseComplete();
  for (const kz_resource_handle_t& h : gone) reevaluateMatchSets(&h, 0);
  if (!gone.empty()) {
    reportClassEvent(kResourceUndefined);
    notifyResourcesUndefined(gone.data(), static_cast<unsigned>(gone.size()));
  }
}

// ---- member checks

int NodeGroupRccp::ngExist(const char* name, cu_error_t** err) {
  try {
    return rowsNamed(name ? name : "").empty() ? 0 : 1;
  } catch (const std::exception& ex) {
    *err = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("NodeGroupRccp::ngExist", *err);
    trace_record_error("NodeGroupRccp::ngExist", *err);
    return -1;
  }
}

int NodeGroupRccp::validateSelectStr(const char* selectString) {
  if (!selectString || !*selectString || std::strcmp(selectString, "*") == 0) return 1;
  ManagedNodeRccp* mn = managedNodes();
  return mn && mn->selectionUsable(selectString) ? 1 : 0;
}

int NodeGroupRccp::isMemberofOtherNG(const char* name) {
  try {
    std::string ref = std::string("+") + (name ? name : "");
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      std::vector<kz_value_t> v;
      read_row(table_, &h, {"Name", "MemberList"}, &v);
      bool self = v[0].ptr_char && name && std::strcmp(v[0].ptr_char, name) == 0;
      bool found = !self && has(texts_of(v[1].ptr_array), ref);
      free_values({KZ_CHAR_PTR, KZ_CHAR_PTR_ARRAY}, &v);
      if (found) return 1;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int NodeGroupRccp::isValidateMembersSet(const char* name, cu_error_t** err) {
  try {
    std::vector<kz_resource_handle_t> rows = rowsNamed(name);
    if (rows.size() != 1) {
      *err = pkg_error(kErrUnexpected, kMsgUnexpected, "isValidateMembersSet", nullptr, "isValidateMembersSet");
      return -1;
    }
    std::vector<kz_value_t> v;
    read_row(table_, &rows[0], {"ValidateNodes"}, &v);
    return v[0].val_uint32 == 1 ? 1 : 0;
  } catch (const std::exception& ex) {
    *err = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("NodeGroupRccp::isValidateMembersSet", *err);
    trace_record_error("NodeGroupRccp::isValidateMembersSet", *err);
    return -1;
  }
}

int NodeGroupRccp::validateMembers(const std::vector<std::string>& members, unsigned validateNodes,
                                   const char* groupName, cu_error_t** err) {
  ManagedNodeRccp* mn = managedNodes();
  const char* op = "validateMembers";
  for (const std::string& m : members) {
    if (is_group(m)) {
      std::string g = m.substr(1);
      int x = ngExist(g.c_str(), err);
      if (x == 0) *err = pkg_error(kErrMembers, kMsgNotAGroup, op, nullptr, g.c_str());
      if (x != 1) return 0;
      x = checkForCyclicDep(groupName, g.c_str(), err);
      if (x == 1) *err = pkg_error(kErrMembers, kMsgCyclic, op, nullptr, g.c_str());
      if (x != 0) return 0;
      if (validateNodes == 1) {
        x = isValidateMembersSet(g.c_str(), err);
        if (x == 0) *err = pkg_error(kErrMembers, kMsgNotValidated, op, nullptr, g.c_str());
        if (x != 1) return 0;
      }
    } else if (validateNodes == 1) {
      int x = mn ? mn->hostnameExists(m.c_str(), err) : 0;
      if (x == 0) *err = pkg_error(kErrMembers, kMsgNotANode, op, nullptr, m.c_str());
      if (x != 1) return 0;
    }
  }
  return 1;
}

int NodeGroupRccp::getandAddMembersToLst(const std::string& name, std::vector<std::string>* groups,
                                         std::vector<std::string>* nodes, unsigned useSelectStr) {
  try {
    std::vector<kz_resource_handle_t> rows = rowsNamed(name.c_str());
    if (rows.size() != 1) return -1;
    std::vector<kz_value_t> v;
    read_row(table_, &rows[0], {"MemberList", "SelectStr", "ExpMemberList"}, &v);
    std::vector<std::string> members = texts_of(v[0].ptr_array), stored = texts_of(v[2].ptr_array);
    std::string select = v[1].ptr_char ? v[1].ptr_char : "";
    free_values({KZ_CHAR_PTR_ARRAY, KZ_CHAR_PTR, KZ_CHAR_PTR_ARRAY}, &v);
    for (const std::string& m : members) {
      if (is_group(m))
        add_unique(groups, m.substr(1));
      else
        add_unique(nodes, m);
    }
    if (!select.empty()) {
      std::vector<std::string> found;
      if (useSelectStr) {
        if (ManagedNodeRccp* mn = managedNodes()) found = mn->selectStrMembers(select.c_str());
      } else {
        found = stored;
      }
      for (const std::string& n : found) add_unique(nodes, n);
    }
    return 1;
  } catch (...) {
    return -1;
  }
}

int NodeGroupRccp::checkForCyclicDep(const char* groupName, const char* memberGroup, cu_error_t** err) {
  if (!groupName) return 0;
  std::vector<std::string> groups{memberGroup ? memberGroup : ""}, nodes;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (getandAddMembersToLst(groups[i], &groups, &nodes, 0) != 1) {
      *err = pkg_error(kErrUnexpected, kMsgUnexpected, "checkForCyclicDep", nullptr, "checkForCyclicDep");
      return -1;
    }
  }
  return has(groups, groupName) ? 1 : 0;
}

// ---- managed nodes

void NodeGroupRccp::nodeDelOrChangeCB(const char* hostname, const char* newHostname) {
  if (!hostname) return;
  norq_rmf2v::lockRccp lock(this);
  {
    std::lock_guard<std::mutex> l(scheduleMu_);
    if (tableSyncOp_ && schedule_) schedule_->removeOperation(tableSyncOp_);
    tableSyncOp_ = 0;
  }
  try {
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      auto* rcp = static_cast<NodeGroupRcp*>(findRcpByHandle(&h));
      if (!rcp) continue;
      std::vector<kz_value_t> v;
      read_row(table_, &h, {"MemberList", "ValidateNodes"}, &v);
      std::vector<std::string> list = texts_of(v[0].ptr_array);
      unsigned validate = v[1].val_uint32;
      free_values({KZ_CHAR_PTR_ARRAY, KZ_UINT32}, &v);
      if (list.empty() || validate != 1) continue;
      std::vector<std::string> next;
      if (!newHostname) {
        if (!has(list, hostname)) continue;
        for (const std::string& m : list)
          if (m != hostname) next.push_back(m);
      } else {
        for (const std::string& m : list) next.push_back(m == hostname ? newHostname : m);
      }
      // A row gone since the walk began has no list to announce.
      if (!rcp->writeMemberList(next)) continue;
      rcp->notifyMembershipChange(next);
      rcp->updateExpMemList(0, 1);
      rcp->reportConfigChange();
    }
  } catch (const std::exception& ex) {
    // Logged rather than dropped: the groups not reached still list a host
    // name that is gone (or old) until their next change, and the cluster
    // log is where an administrator learns why.
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("NodeGroupRccp::nodeDelOrChangeCB", e.e);
    return;
  }
  scheduleUpdateExpMemList();
  scheduleTableSync();
}

// ---- expanded lists

void NodeGroupRccp::walk(int reportConfig, int reportMembership, const char* skipName, bool selectGroups) {
  try {
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      auto* rcp = static_cast<NodeGroupRcp*>(findRcpByHandle(&h));
      if (!rcp) continue;
      if (skipName && rcp->name() == skipName) continue;
      cu_error_t* e = nullptr;
      bool recompute = selectGroups ? rcp->isSelectStrAttrSet(&e) == 1 : rcp->containsNG() != 0;
      cu_rel_error_1(e);
      if (recompute) rcp->updateExpMemList(reportConfig, reportMembership);
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error(
        selectGroups ? "NodeGroupRccp::updateExpMemListAllSlctStrNG" : "NodeGroupRccp::updateExpMemListAllmemListNG",
        e.e);
  }
}

void NodeGroupRccp::updateExpMemListAllSlctStrNG(int reportConfig, int reportMembership, const char* skipName) {
  walk(reportConfig, reportMembership, skipName, true);
}

void NodeGroupRccp::updateExpMemListAllmemListNG(int reportConfig, int reportMembership, const char* skipName) {
  walk(reportConfig, reportMembership, skipName, false);
}

void NodeGroupRccp::updateExpMemListAll(int reportConfig, int reportMembership, const char* skipName) {
  updateExpMemListAllSlctStrNG(reportConfig, reportMembership, skipName);
  updateExpMemListAllmemListNG(reportConfig, reportMembership, skipName);
}

void NodeGroupRccp::scheduleUpdateExpMemList() {
  std::lock_guard<std::mutex> l(scheduleMu_);
  if (!schedule_ || ending_) return;
  if (expMemListOp_) schedule_->removeOperation(expMemListOp_);
  expMemListOp_ =
      schedule_->addOperation("updateExpMemList", &NodeGroupRccp::delayedUpdateExpList, this, seconds_from_now(1));
}

void NodeGroupRccp::delayedUpdateExpList(void* arg) {
  auto* self = static_cast<NodeGroupRccp*>(arg);
  if (!self) return;
  {
    norq_rmf2v::lockRccp lock(self);
    self->updateExpMemListAll(1, 1, nullptr);
  }
  std::lock_guard<std::mutex> l(self->scheduleMu_);
  self->expMemListOp_ = 0;
  // The lists it wrote reach the registry a second later, as a node's
  // deletion's do, rather than wait for some later change or the stop.
  if (self->schedule_ && !self->ending_ && !self->tableSyncOp_)
    self->tableSyncOp_ =
        self->schedule_->addOperation("TableSync", &NodeGroupRccp::tableSync, self, seconds_from_now(1));
}

void NodeGroupRccp::scheduleTableSync() {
  std::lock_guard<std::mutex> l(scheduleMu_);
  if (!schedule_ || ending_) return;
  if (tableSyncOp_) schedule_->removeOperation(tableSyncOp_);
  tableSyncOp_ = schedule_->addOperation("TableSync", &NodeGroupRccp::tableSync, this, seconds_from_now(1));
}

void NodeGroupRccp::tableSync(void* arg) {
  auto* self = static_cast<NodeGroupRccp*>(arg);
  if (!self) return;
  {
    norq_rmf2v::lockRccp lock(self);
    try {
      self->table_->sync();
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      nodefleetlog_error("NodeGroupRccp::tableSync", e.e);
    }
  }
  std::lock_guard<std::mutex> l(self->scheduleMu_);
  self->tableSyncOp_ = 0;
}

// ---- the monitoring daemon's node-group table

std::vector<std::string> NodeGroupRccp::getExpMemList(const char* name) {
  try {
    std::vector<kz_resource_handle_t> rows = rowsNamed(name);
    if (rows.size() != 1) return {};
    std::vector<kz_value_t> v;
    read_row(table_, &rows[0], {"ExpMemberList"}, &v);
    std::vector<std::string> out = texts_of(v[0].ptr_array);
    free_values({KZ_CHAR_PTR_ARRAY}, &v);
    return out;
  } catch (...) {
    return {};
  }
}

int NodeGroupRccp::updateTAVNGInfo(di_table_op_t op, const char* name, const std::vector<std::string>& nodes) {
  std::vector<char*> p;
  for (const std::string& n : nodes) p.push_back(const_cast<char*>(n.c_str()));
  std::lock_guard<std::mutex> l(node_table_mutex(getRmcp()));
  di_table_handle_t t = 0;
  int rc = di_init_table_1(op, &t);
  if (rc != 0) {
    nodefleetinfo_trace("sendAllNodeGroupsTAVD::di_init_table err rc %d", rc);
    return rc;
  }
  rc = di_ngn_table_entry_1(t, name, p.empty() ? nullptr : p.data(), static_cast<unsigned>(p.size()));
  if (rc != 0) {
    nodefleetinfo_trace("sendAllNodeGroupsTAVD::di_ngn_table_entry err rc %d", rc);
    di_free_table_1(t);
    return rc;
  }
  rc = di_refresh_table_1(t);
  if (rc == DI_WRITTEN) rc = 0;
  if (rc != 0) nodefleetinfo_trace("sendAllNodeGroupsTAVD::di_refresh_table err rc %d", rc);
  di_free_table_1(t);
  return rc;
}

int NodeGroupRccp::sendAllNodeGroupsTAVD() {
  struct Entry {
    std::string name;
    std::vector<std::string> nodes;
  };
  std::vector<Entry> entries;
  try {
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      std::vector<kz_value_t> v;
      read_row(table_, &h, {"Name", "ExpMemberList"}, &v);
      entries.push_back({v[0].ptr_char ? v[0].ptr_char : "", texts_of(v[1].ptr_array)});
      free_values({KZ_CHAR_PTR, KZ_CHAR_PTR_ARRAY}, &v);
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("NodeGroupRccp::sendAllNodeGroupsTAVD", e.e);
    return -1;
  }
  std::lock_guard<std::mutex> l(node_table_mutex(getRmcp()));
  di_table_handle_t t = 0;
  int rc = di_init_table_1(DI_TABLE_SET, &t);
  if (rc != 0) {
    nodefleetinfo_trace("sendAllNodeGroupsTAVD::di_init_table err rc %d", rc);
    return rc;
  }
  rc = di_ngn_null_table_1(t);
  if (rc != 0) {
    nodefleetinfo_trace("sendAllNodeGroupsTAVD::di_mn_null_table err rc %d", rc);
    di_free_table_1(t);
    return rc;
  }
  for (Entry& e : entries) {
    std::vector<char*> p;
    for (const std::string& n : e.nodes) p.push_back(const_cast<char*>(n.c_str()));
    int erc = di_ngn_table_entry_1(t, e.name.c_str(), p.empty() ? nullptr : p.data(), static_cast<unsigned>(p.size()));
    if (erc != 0) nodefleetinfo_trace("sendAllNodeGroupsTAVD::di_ngn_table_entry err rc %d", erc);
  }
  rc = di_refresh_table_1(t);
  if (rc == DI_WRITTEN) rc = 0;
  if (rc != 0) nodefleetinfo_trace("sendAllNodeGroupsTAVD::di_refresh_table err rc %d", rc);
  di_free_table_1(t);
  return rc;
}

int NodeGroupRccp::addNodeGroupTAVD(const char* name) {
  return updateTAVNGInfo(DI_TABLE_ADD, name, getExpMemList(name));
}

int NodeGroupRccp::updateNodeGroupTAVD(const char* name, const char* newName) {
  std::vector<std::string> nodes = getExpMemList(newName ? newName : name);
  if (newName) {
    int rc = updateTAVNGInfo(DI_TABLE_DELETE, name, {});
    return rc == 0 ? updateTAVNGInfo(DI_TABLE_ADD, newName, nodes) : rc;
  }
  return updateTAVNGInfo(DI_TABLE_MODIFY, name, nodes);
}

int NodeGroupRccp::removeNodeGroupTAVD(const char* name) { return updateTAVNGInfo(DI_TABLE_DELETE, name, {}); }

}  // namespace nodefleet
