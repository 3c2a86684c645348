#include "nodefleetd/nodegroup/nodegroup_rcp.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/nodegroup/nodegroup_defs.h"
#include "nodefleetd/nodegroup/nodegroup_rccp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"

namespace nodefleet {

namespace {

bool has(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

}  // namespace

NodeGroupRcp::NodeGroupRcp(const kz_resource_handle_t* handle, NodeGroupRccp* rccp, std::uint32_t variety)
    : RMRcp(handle, rccp, variety),
      ng_(rccp),
      attrs_(this, "NodeGroupRcp", ngPersResAttrs, kNgPersCount, ngDynResAttrs, kNgDynCount,
             [this](int id, rm_attribute_value* out) {
               if (id == kNgConfigChanged) {
                 out->rm_value.val_uint32 = configChangedValue_;
                 return true;
               }
               membership_.assign(KZ_SD_SIZE(5), 0);
               auto* sd = reinterpret_cast<kz_structured_data_t*>(membership_.data());
               sd->count = 5;
               sd->elements[0].type = KZ_INT32;
               sd->elements[0].value.val_int32 = static_cast<std::int32_t>(added_.texts().size());
               sd->elements[1].type = KZ_INT32;
               sd->elements[1].value.val_int32 = static_cast<std::int32_t>(removed_.texts().size());
               TextArray* lists[] = {&added_, &removed_, &current_};
               for (int i = 0; i < 3; ++i) {
                 sd->elements[2 + i].type = KZ_CHAR_PTR_ARRAY;
                 sd->elements[2 + i].value.ptr_array = lists[i]->get();
               }
               out->rm_value.ptr_sd = sd;
               return true;
             }) {
  trace_record(0x59);
  trace_record(0x5a);
}

NodeGroupRcp::~NodeGroupRcp() {
  trace_record(0x57);
  trace_record(0x58);
}

bool NodeGroupRcp::readRow(const std::vector<const char*>& names, std::vector<kz_value_t>* values) {
  return read_row(ng_->table(), getResourceHandle(), names, values);
}

std::string NodeGroupRcp::name() {
  std::vector<kz_value_t> v;
  if (!readRow({"Name"}, &v)) return "";
  std::string s = v[0].ptr_char ? v[0].ptr_char : "";
  std::free(v[0].ptr_char);
  return s;
}

std::string NodeGroupRcp::ownName() {
  std::vector<kz_value_t> v;
  if (!readRow({"Name"}, &v))
    throw norq_rmf::RMCommonError("NodeGroupRcp::ownName", __LINE__, __FILE__, kErrNoResource);
  std::string s = v[0].ptr_char ? v[0].ptr_char : "";
  std::free(v[0].ptr_char);
  return s;
}

std::vector<std::string> NodeGroupRcp::memberList() {
  std::vector<kz_value_t> v;
  if (!readRow({"MemberList"}, &v)) return {};
  std::vector<std::string> out = texts_of(v[0].ptr_array);
  std::free(v[0].ptr_array);
  return out;
}

std::string NodeGroupRcp::selectStr() {
  std::vector<kz_value_t> v;
  if (!readRow({"SelectStr"}, &v)) return "";
  std::string s = v[0].ptr_char ? v[0].ptr_char : "";
  std::free(v[0].ptr_char);
  return s;
}

std::vector<std::string> NodeGroupRcp::expMemberList() {
  std::vector<kz_value_t> v;
  if (!readRow({"ExpMemberList"}, &v)) return {};
  std::vector<std::string> out = texts_of(v[0].ptr_array);
  std::free(v[0].ptr_array);
  return out;
}

int NodeGroupRcp::isMemListAttrSet(cu_error_t** err) {
  try {
    return memberList().empty() ? 0 : 1;
  } catch (const std::exception& ex) {
    *err = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("NodeGroupRcp::isMemListAttrSet", *err);
    return -1;
  }
}

int NodeGroupRcp::isSelectStrAttrSet(cu_error_t** err) {
  try {
    return selectStr().empty() ? 0 : 1;
  } catch (const std::exception& ex) {
    *err = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("NodeGroupRcp::isSelectStrAttrSet", *err);
    return -1;
  }
}

int NodeGroupRcp::isValidateMembersSet(cu_error_t** err) {
  try {
    std::vector<kz_value_t> v;
    if (!readRow({"ValidateNodes"}, &v)) return 0;
    return static_cast<int>(v[0].val_uint32);
  } catch (const std::exception& ex) {
    *err = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("NodeGroupRcp::isValidateMembersSet", *err);
    return -1;
  }
}

int NodeGroupRcp::containsNG() {
  try {
    for (const std::string& m : memberList())
      if (!m.empty() && m[0] == '+') return 1;
    return 0;
  } catch (...) {
    return -1;
  }
}

bool NodeGroupRcp::retExpandedMemberList(unsigned useSelectStr, std::vector<std::string>* out) {
  std::vector<std::string> groups, nodes;
  if (ng_->getandAddMembersToLst(name(), &groups, &nodes, useSelectStr) != 1) return false;
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (ng_->getandAddMembersToLst(groups[i], &groups, &nodes, 0) != 1) return false;
  *out = std::move(nodes);
  return true;
}

bool NodeGroupRcp::getDifference(const std::vector<std::string>& oldList, const std::vector<std::string>& newList,
                                 std::vector<std::string>* added, std::vector<std::string>* removed) {
  std::vector<std::string> a = newList, b = oldList;
  for (auto it = a.begin(); it != a.end();) {
    bool matched = false;
    for (auto jt = b.begin(); jt != b.end(); ++jt)
      if (*jt == *it) {
        b.erase(jt);
        matched = true;
        break;
      }
    it = matched ? a.erase(it) : it + 1;
  }
  *added = std::move(a);
  *removed = std::move(b);
  return !added->empty() || !removed->empty();
}

void NodeGroupRcp::updateExpMemList(int reportConfig, int reportMembership) {
  try {
    // A row that cannot be read ends the recomputation: taken as an empty
    // row, a group whose row is gone would compute and announce a list.
    std::vector<kz_value_t> row;
    if (!readRow({"Name", "ExpMemberList", "SelectStr"}, &row)) return;
    std::string n = row[0].ptr_char ? row[0].ptr_char : "";
    std::vector<std::string> old = texts_of(row[1].ptr_array), now, added, removed;
    bool select = row[2].ptr_char && *row[2].ptr_char;
    free_values({KZ_CHAR_PTR, KZ_CHAR_PTR_ARRAY, KZ_CHAR_PTR}, &row);
    if (!retExpandedMemberList(select ? 1 : 0, &now)) return;
    if (!getDifference(old, now, &added, &removed)) return;
    TextArray a(now);
    kz_value_t v = a.value();
    // A list that was not stored is not announced: clients and the monitoring
    // daemon would hold members the group's row does not have.
    if (!write_row(ng_->table(), getResourceHandle(), {"ExpMemberList"}, {&v})) return;
    notifyExpMembershipChange(now);
    if (reportConfig) reportConfigChange();
    if (reportMembership) {
      reportMembershipChange(added, removed, now);
      ng_->updateNodeGroupTAVD(n.c_str(), nullptr);
    }
  } catch (...) {
  }
}

bool NodeGroupRcp::writeMemberList(const std::vector<std::string>& list) {
  TextArray a(list);
  kz_value_t v = a.value();
  return write_row(ng_->table(), getResourceHandle(), {"MemberList"}, {&v});
}

void NodeGroupRcp::reportConfigChange() {
  std::lock_guard<std::recursive_mutex> l(reportMu_);
  if (!attrs_.monitored(kNgConfigChanged)) return;
  configChangedValue_ = 1;
  attrs_.report(kNgConfigChanged);
  configChangedValue_ = 0;
}

void NodeGroupRcp::reportMembershipChange(const std::vector<std::string>& added,
                                          const std::vector<std::string>& removed,
                                          const std::vector<std::string>& current) {
  std::lock_guard<std::recursive_mutex> l(reportMu_);
  if (!attrs_.monitored(kNgMembershipChanged)) return;
  added_.set(added);
  removed_.set(removed);
  current_.set(current);
  attrs_.report(kNgMembershipChanged);
  added_.set({});
  removed_.set({});
  current_.set({});
}

void NodeGroupRcp::notifyMembershipChange(const std::vector<std::string>& list) {
  if (!attrs_.notified(kNgMemberList)) return;
  TextArray a(list);
  rm_attribute_value v{kNgMemberList, KZ_CHAR_PTR_ARRAY, a.value()};
  notifyPersistentResourceAttrsModified(&v, 1);
}

void NodeGroupRcp::notifyExpMembershipChange(const std::vector<std::string>& list) {
  if (!attrs_.notified(kNgExpMemberList)) return;
  TextArray a(list);
  rm_attribute_value v{kNgExpMemberList, KZ_CHAR_PTR_ARRAY, a.value()};
  notifyPersistentResourceAttrsModified(&v, 1);
}

void NodeGroupRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                      unsigned count) {
  norq_rmf2v::lockRcp lock(this);
  for (unsigned i = 0; i < count; ++i) trace_record_value(0x5d, ids[i]);
  attrs_.get(rsp, ids, count, ng_->table());
}

void NodeGroupRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                      unsigned count) {
  norq_rmf2v::lockRccp lock(ng_);
  const char* op = "setAttributeValues";
  std::string oldName;
  try {
    oldName = ownName();
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("NodeGroupRcp::setAttributeValues", e.e);
    // Each value gets the failure: a response without entries reads to the
    // client as a change that was made.
    for (unsigned i = 0; i < count; ++i) rsp->AttributeIdResponse(values[i].rm_attribute_id, e.e);
    rsp->ResponseComplete();
    return;
  }
  std::set<int> accepted;
  std::vector<int> ids;
  std::vector<const char*> names;
  std::vector<const kz_value_t*> pointers;
  norq_rmf::RMValueList notify;
  bool memberChange = false;
  const char* newName = nullptr;
  const kz_array_t* members = nullptr;
  const char* select = nullptr;
  bool listGiven = false, selectGiven = false;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    trace_record_value(0x5e, v.rm_attribute_id);
    cu_error_t* e = attrs_.checkChange(v, accepted, op);
    if (!e && v.rm_attribute_id == kNgMemberList) {
      listGiven = true;
      members = v.rm_value.ptr_array;
    }
    if (!e && v.rm_attribute_id == kNgSelectStr) {
      selectGiven = true;
      select = v.rm_value.ptr_char;
    }
    if (!e && v.rm_attribute_id == kNgName) {
      int x = ng_->ngExist(v.rm_value.ptr_char, &e);
      if (x == 1)
        e = pkg_error(kErrGroupExists, kMsgGroupExists, op, nullptr, v.rm_value.ptr_char ? v.rm_value.ptr_char : "");
      else if (!e && ng_->isMemberofOtherNG(oldName.c_str()) != 0)
        e = pkg_error(kErrGroupIsMember, kMsgGroupIsMember, op, nullptr);
    } else if (!e && v.rm_attribute_id == kNgSelectStr) {
      memberChange = true;
      int x = isValidateMembersSet(&e);
      if (x == 0) e = pkg_error(kErrBadValue, kMsgSelectNeedsValidate, op, nullptr);
      if (!ng_->validateSelectStr(v.rm_value.ptr_char)) {
        cu_rel_error_1(e);
        e = pkg_error(kErrSelectStr, kMsgBadSelectStr, op, nullptr);
      }
    } else if (!e && v.rm_attribute_id == kNgMemberList) {
      memberChange = true;
      if (checkForDuplicateStrings(v.rm_value.ptr_array)) {
        e = pkg_error(kErrMembers, kMsgDuplicateMembers, op, nullptr);
      } else {
        int x = isValidateMembersSet(&e);
        if (x == 0 || x == 1) ng_->validateMembers(texts_of(v.rm_value.ptr_array), x == 1, oldName.c_str(), &e);
      }
    }
    if (e) {
      rsp->AttributeIdResponse(v.rm_attribute_id, e);
      cu_rel_error_1(e);
      continue;
    }
    accepted.insert(v.rm_attribute_id);
    ids.push_back(v.rm_attribute_id);
    names.push_back(ngPersResAttrs[v.rm_attribute_id].pName);
    pointers.push_back(&v.rm_value);
    if (v.rm_attribute_id == kNgName) newName = v.rm_value.ptr_char;
    if (attrs_.notified(v.rm_attribute_id)) notify.add(v.rm_attribute_id, v.rm_data_type, v.rm_value);
  }
  bool hasList = listGiven && members && members->count > 0;
  bool hasSelect = selectGiven && select && *select;
  cu_error_t* whole = nullptr;
  if (hasList && hasSelect) {
    whole = pkg_error(kErrBadValue, kMsgListAndSelect, op, nullptr);
  } else if (hasList && !selectGiven) {
    int x = isSelectStrAttrSet(&whole);
    if (x == 1) whole = pkg_error(kErrBadValue, kMsgListWhileSelect, op, nullptr);
  } else if (hasSelect && !listGiven) {
    int x = isMemListAttrSet(&whole);
    if (x == 1) whole = pkg_error(kErrBadValue, kMsgSelectWhileList, op, nullptr);
  }
  if (whole) {
    for (int id : ids) rsp->AttributeIdResponse(id, whole);
    cu_rel_error_1(whole);
    rsp->ResponseComplete();
    return;
  }
  bool written = false;
  if (!names.empty()) {
    try {
      write_row(ng_->table(), getResourceHandle(), names, pointers);
      ng_->table()->sync();
      written = true;
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      nodefleetlog_error("NodeGroupRcp::setAttributeValues", e.e);
      for (int id : ids) rsp->AttributeIdResponse(id, e.e);
    }
  }
  rsp->ResponseComplete();
  if (!written) return;
  if (notify.size()) notifyPersistentResourceAttrsModified(notify.data(), notify.size());
  if (memberChange) updateExpMemList(0, 1);
  reportConfigChange();
  if (memberChange && ng_->isMemberofOtherNG(oldName.c_str()) != 0)
    ng_->updateExpMemListAllmemListNG(1, 1, oldName.c_str());
  if (newName) {
    ng_->removeNodeGroupTAVD(oldName.c_str());
    ng_->addNodeGroupTAVD(newName);
  } else {
    ng_->updateNodeGroupTAVD(oldName.c_str(), nullptr);
  }
  getRccp()->reevaluateMatchSets(getResourceHandle(), 2);
}

void NodeGroupRcp::invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  if (actionId == kNgGetMembers) {
    returnMembers(rsp);
  } else if (actionId == kNgAddMembers || actionId == kNgRemMembers) {
    changeMembers(rsp, actionId, input);
  } else {
    ErrorRef e(pkg_common_error(kErrNoAction, "invokeAction"));
    rsp->ActionErrorResponse(actionId, e.e);
  }
  rsp->ResponseComplete();
}

void NodeGroupRcp::returnMembers(norq_rmf2v::RMActionResponse* rsp) {
  std::vector<std::string> list;
  try {
    list = expMemberList();
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("NodeGroupRcp::returnMembers", e.e);
  }
  TextArray a(list);
  std::vector<unsigned char> b(KZ_SD_SIZE(1));
  auto* sd = reinterpret_cast<kz_structured_data_t*>(b.data());
  sd->count = list.empty() ? 0 : 1;
  sd->elements[0].type = KZ_CHAR_PTR_ARRAY;
  sd->elements[0].value.ptr_array = a.get();
  rsp->ActionResponse(kNgGetMembers, sd);
}

void NodeGroupRcp::changeMembers(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  norq_rmf2v::lockRccp lock(ng_);
  bool add = actionId == kNgAddMembers;
  const char* op = add ? "addMembers" : "remMembers";
  const char* label = add ? "AddMembers" : "RemoveMembers";
  std::string groupName = ownName();
  std::vector<std::string> current = memberList();
  cu_error_t* e = nullptr;
  std::vector<std::string> in;
  if (!input || input->count != 1) {
    e = pkg_error(kErrAction, kMsgActionFieldCount, op, nullptr, label);
  } else if (input->elements[0].type != KZ_CHAR_PTR_ARRAY) {
    e = pkg_error(kErrAction, kMsgActionFieldType, op, nullptr, label);
  } else {
    in = texts_of(input->elements[0].value.ptr_array);
    if (add && checkForDuplicateStrings(input->elements[0].value.ptr_array)) {
      e = pkg_error(kErrMembers, kMsgDuplicateMembers, op, nullptr);
    } else if (add) {
      for (const std::string& m : in)
        if (has(current, m)) {
          e = pkg_error(kErrMembers, kMsgMemberPresent, op, nullptr);
          break;
        }
    }
    if (!e && isSelectStrAttrSet(&e) == 1) e = pkg_error(kErrAction, kMsgListWhileSelect, op, nullptr);
    if (!e && add) {
      int x = isValidateMembersSet(&e);
      if (x == 0 || x == 1) ng_->validateMembers(in, x == 1, groupName.c_str(), &e);
    }
  }
  if (e) {
    rsp->ActionErrorResponse(actionId, e);
    cu_rel_error_1(e);
    return;
  }
  if (in.empty()) return;
  std::vector<std::string> next;
  if (add) {
    next = current;
    next.insert(next.end(), in.begin(), in.end());
  } else {
    for (const std::string& m : current)
      if (!has(in, m)) next.push_back(m);
    if (next.size() == current.size()) return;
  }
  if (!writeMemberList(next))
    throw norq_rmf::RMCommonError("NodeGroupRcp::changeMembers", __LINE__, __FILE__, kErrNoResource);
  ng_->table()->sync();
  notifyMembershipChange(next);
  updateExpMemList(0, 1);
  reportConfigChange();
  if (ng_->isMemberofOtherNG(groupName.c_str()) != 0) ng_->updateExpMemListAllmemListNG(1, 1, groupName.c_str());
}

void NodeGroupRcp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                             norq_rmf2v::RMAttributeValueResponse* rsp) {
  attrs_.reportPers(ids, count, rsp, ng_->table());
}

void NodeGroupRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                            norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::lock_guard<std::recursive_mutex> l(reportMu_);
  attrs_.reportDyn(ids, count, rsp);
}

}  // namespace nodefleet
