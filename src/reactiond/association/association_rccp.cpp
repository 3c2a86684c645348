/*
 * Ties conditions to event responses: it checks and stores each pair as a table row, registers the
 * condition of an active pair with the condition class, and turns a condition's event into queued
 * events for the paired responses. The table holds the pairs and their ActiveFlag, while each
 * AssociationRcp remembers whether its condition is registered. Start-up rebuilds that memory from
 * the table through registerActiveRes. Define, undefine, the class action and the removal of a
 * condition or response then have to keep row, object and registration in step, which they do
 * under the class lock.
 */
#include "reactiond/association/association_rccp.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "reactiond/association/association_defs.h"
#include "reactiond/association/association_rcp.h"
#include "reactiond/condition/condition_defs.h"
#include "reactiond/condition/condition_rccp.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/condition/rx_owner.h"
#include "reactiond/core/event_env.h"
#include "reactiond/core/reaction_messages.h"
#include "reactiond/eventresponse/eventresponse_rccp.h"

namespace reaction {

using norq_rmf2v::lockRccp;

namespace {

const RMPersAttrDefs* defs() { return association_class_def()->persRsrcAttrs; }
// Compares handles byte by byte. A null b matches nothing, which is what lets validateAssoUnique
// take a null except.
bool same(const kz_resource_handle_t& a, const kz_resource_handle_t* b) {
  return b && std::memcmp(&a, b, sizeof a) == 0;
}

// One row's condition, response, flag and owner.
struct Row {
  // Condition and response stay all zero when the row holds no handle for them.
  kz_resource_handle_t handle{}, condition{}, response{};
  std::uint32_t active = 0;
  std::uint32_t owner = kNoOwner;
};

// Copies the whole table into plain rows, so callers can delete or change rows while they loop
// over the result. No table gives an empty list, and a row that cannot be read is left out rather
// than failing the rest. Callers run it inside a try block, since table access may throw.
std::vector<Row> rows(norq_rmf::RMTable* t) {
  std::vector<Row> out;
  if (!t) return out;
  static const int kIds[] = {kAsConditionHandle, kAsEventResponseHandle, kAsActiveFlag};
  for (const kz_resource_handle_t& h : t->getHandles(nullptr)) {
    kz_value_t v[3] = {};
    if (!read_row(t, defs(), h, kIds, 3, v)) continue;
    Row r;
    r.handle = h;
    if (v[0].ptr_rsrc_handle) r.condition = *v[0].ptr_rsrc_handle;
    if (v[1].ptr_rsrc_handle) r.response = *v[1].ptr_rsrc_handle;
    r.active = v[2].val_uint32;
    r.owner = read_owner(t, h);
    // Released only now, after both handles were copied into r; the flag in v[2] is a plain
    // integer and needs no release.
    free_read(KZ_RSRC_HANDLE_PTR, v[0]);
    free_read(KZ_RSRC_HANDLE_PTR, v[1]);
    out.push_back(r);
  }
  return out;
}

}  // namespace

AssociationRccp::AssociationRccp(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp)
    : RxRccp(association_class_def(), rmcp) {
  setResourceAttrRules(rx_attr_rules(kAsAttrCount, 1));
}

AssociationRccp::~AssociationRccp() = default;

// Looked up by name at each call. Null when there is no manager control point, or when the class
// is not found or has another type.
ConditionRccp* AssociationRccp::conditions() {
  return getRmcp() ? dynamic_cast<ConditionRccp*>(getRmcp()->findRccpByName("ZEQ.Condition")) : nullptr;
}
EventResponseRccp* AssociationRccp::responses() {
  return getRmcp() ? dynamic_cast<EventResponseRccp*>(getRmcp()->findRccpByName("ZEQ.EventResponse")) : nullptr;
}

norq_rmf2v::RMRcp* AssociationRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value*, unsigned) {
  return new AssociationRcp(handle, this);
}

cu_error_t* no_response_class() {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, 513, nullptr, "", 0, 0, "The EventResponseRccp control point cannot be obtained.");
  return e;
}

void AssociationRccp::enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) {
  lockRccp l(this);
  RMRccp::enumerateResources(rsp);
}

void AssociationRccp::enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) {
  lockRccp l(this);
  RMRccp::enumerateSelectResources(rsp, select);
}

// Only passes the start on to the condition class, or returns 512 without one. The active
// associations are registered separately, by registerActiveRes.
int AssociationRccp::StartUp() {
  ConditionRccp* c = conditions();
  if (!c) {
    ErrorHolder e(rx_error(512, kMsgNoConditionClass));
    rx_trace_error("AssociationRccp::StartUp", e.e);
    return 512;
  }
  return c->StartUp();
}

// Goes through the stored rows and registers the condition of each active one. A row that fails is
// traced and skipped, so the return value is 0 even then; only a missing condition class gives
// 512.
int AssociationRccp::registerActiveRes() {
  lockRccp l(this);
  ConditionRccp* c = conditions();
  if (!c) {
    ErrorHolder e(rx_error(512, kMsgNoConditionClass));
    rx_trace_error("AssociationRccp::registerActiveRes", e.e);
    return 512;
  }
  try {
    for (const Row& r : rows(getResourceTable())) {
      auto* a = static_cast<AssociationRcp*>(findRcpByHandle(&r.handle));
      if (!a) {
        ErrorHolder m(norq_rmf::RMMapExceptionToError(
            norq_rmf::RMOperError("AssociationRccp::registerActiveRes", __LINE__, __FILE__, "findRcpByHandle", 0)));
        rx_trace_error("AssociationRccp::registerActiveRes", m.e);
        continue;
      }
      // Only a stored 1 counts as active, the same test as in propagateEvent.
      if (r.active == 1) {
        cu_error_t* err = nullptr;
        // The outcome is remembered in the object because undefineResources and deleteRHfromTable
        // unregister only when it is set. A failed registration is therefore not undone later.
        a->setCondRegistered(c->regCondRcp(r.condition, &err) == 0);
        if (err) rx_trace_error("AssociationRccp::registerActiveRes", err);
        cu_rel_error_1(err);
      } else {
        a->setCondRegistered(false);
      }
    }
  } catch (const std::exception& e) {
    ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
    rx_trace_error("AssociationRccp::registerActiveRes", m.e);
  }
  return 0;
}

// Queues one event for each active association of the condition that passes the owner test. With
// three associations on the condition, two of them active, at most two events are queued, each
// with its own response handle. It works on a copy of the rows and takes no class lock itself.
void AssociationRccp::propagateEvent(const CondEventInfo& info) {
  EventResponseRccp* er = responses();
  if (!er) return;
  std::vector<Row> all;
  try {
    all = rows(getResourceTable());
  } catch (const std::exception& e) {
    ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
    rx_trace_error("AssociationRccp::propagateEvent", m.e);
    return;
  }
  // Read once before the loop, since every row that passes the filter has this same condition.
  std::uint32_t condOwner = owner_in(conditions(), info.conditionHandle);
  for (const Row& r : all) {
    if (r.active != 1 || !same(r.condition, &info.conditionHandle)) continue;
    // The commands run as root: what another user made never sets them off.
    std::uint32_t respOwner = owner_in(er, r.response);
    // Both the association and the condition must belong to root or to the response's owner. For a
    // response of user 500, a condition of root passes and one of user 600 does not; for a
    // response of root, a condition of user 500 does not. A refused row is only traced, and the
    // other rows go on.
    if (!may_drive(r.owner, respOwner) || !may_drive(condOwner, respOwner)) {
      rx_trace_info("an event of %s does not run its response: the association (owner %u) or the condition "
                    "(owner %u) is not the response's owner's (%u) or root's",
                    info.conditionName.c_str(), r.owner, condOwner, respOwner);
      continue;
    }
    EventData d;
    d.conditionHandle = info.conditionHandle;
    d.conditionName = info.conditionName;
    d.nodeName = info.nodeName;
    d.nodeNameList = info.nodeNameList;
    d.severity = info.severity;
    d.resourceHandle = info.resourceHandle;
    d.resourceName = info.resourceName;
    d.classDisplayName = info.classDisplayName;
    d.className = info.className;
    d.timeSec = info.sec;
    d.timeUsec = info.usec;
    d.flags = info.flags;
    d.expression = info.expression;
    d.attrDisplayName = info.attrDisplayName;
    d.attrName = info.attrName;
    // An event without an attribute name gets the unknown type, whatever info.dataType holds.
    d.dataType = info.attrName ? info.dataType : static_cast<std::uint32_t>(KZ_UNKNOWN);
    d.value = info.value;
    d.responseHandle = r.response;
    // The lambda keeps er as a plain pointer, so the response class has to exist for as long as
    // the event may call it.
    er->QueueEvent(std::make_shared<Event>(d, [er](int i) { return er->word(i); }));
  }
}

// Scans all rows, inactive ones included: if (C1, R1) exists with ActiveFlag 0, a second (C1, R1)
// gets 514, while (C1, R2) is accepted. The row named by except is passed over, so an association
// does not collide with itself. A table failure returns 546, also with *err set; on 0 *err is left
// untouched.
int AssociationRccp::validateAssoUnique(const kz_resource_handle_t& cond, const kz_resource_handle_t& resp,
                                        cu_error_t** err, const kz_resource_handle_t* except) {
  try {
    for (const Row& r : rows(getResourceTable()))
      if (same(r.condition, &cond) && same(r.response, &resp) && !same(r.handle, except)) {
        *err = rx_error(514, kMsgAssociationExists);
        return 514;
      }
  } catch (const std::exception& e) {
    *err = norq_rmf::RMMapExceptionToError(e);
    return 546;
  }
  return 0;
}

// The caller is tested against the response first, then the condition and the association's owner.
// Caller 500 with a response of user 600 gets kMsgNotOwner; caller 500 with their own response and
// a condition of user 600 gets kMsgForeignCondition.
cu_error_t* AssociationRccp::ownersError(const norq_rmf2v::RMResponse* rsp, std::uint32_t owner,
                                         const kz_resource_handle_t& cond, const kz_resource_handle_t& resp) {
  std::uint32_t respOwner = owner_in(responses(), resp);
  if (!caller_owns(rsp, respOwner)) return rx_error(0x18000, kMsgNotOwner);
  if (!may_drive(owner_in(conditions(), cond), respOwner) || !may_drive(owner, respOwner))
    return rx_error(0x18000, kMsgForeignCondition);
  return nullptr;
}

// Tells whether an association with this handle has an object: 0 if so, otherwise 0x10008.
int AssociationRccp::validateAssoRH(const kz_resource_handle_t& h) { return findRcpByHandle(&h) ? 0 : 0x10008; }

// Removes the row and the object of each association that refers to handle. Handles are gathered
// under the class lock, and reportUndefined runs after the inner block has released it.
void AssociationRccp::deleteRHfromTable(int kind, const kz_resource_handle_t& handle) {
  std::vector<kz_resource_handle_t> bound;
  bool anyGone = false;
  {
    lockRccp l(this);
    ConditionRccp* c = conditions();
    std::vector<Row> all;
    try {
      all = rows(getResourceTable());
    } catch (const std::exception& e) {
      ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
      rx_trace_error("AssociationRccp::deleteRHfromTable", m.e);
      return;
    }
    for (const Row& r : all) {
      // Any kind other than 1 is compared with the response.
      if (!same(kind == 1 ? r.condition : r.response, &handle)) continue;
      auto* a = static_cast<AssociationRcp*>(findRcpByHandle(&r.handle));
      // When a response goes, its condition stays and would otherwise keep the registration of an
      // association that no longer exists. With kind 1 the condition itself is what goes, so
      // nothing is unregistered.
      if (kind == 2 && a && a->condRegistered() && c) {
        cu_error_t* err = nullptr;
        c->unregCondRcp(r.condition, &err);
        cu_rel_error_1(err);
      }
      // The object is removed only after its row: if the deletion throws, the object stays and the
      // association is not reported as gone.
      try {
        getResourceTable()->deleteRowByHandle(r.handle);
      } catch (const std::exception& e) {
        ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
        rx_trace_error("AssociationRccp::deleteRHfromTable", m.e);
        continue;
      }
      anyGone = true;
      // Asked before deleteRcp, the last use of a.
      if (a && a->isBoundTo()) bound.push_back(r.handle);
      if (a) {
        a->markDeleted();
        a->deleteRcp();
      }
    }
  }
  reportUndefined(anyGone, bound);
}

// Runs every check before anything is stored. The first error ends the checks and is answered
// through refuseDefine, so a refused define leaves no row and no registration.
void AssociationRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                     rm_attribute_value* values, unsigned count) {
  lockRccp l(this);
  ConditionRccp* c = conditions();
  EventResponseRccp* er = responses();
  cu_error_t* err = nullptr;
  if (!c) err = rx_error(512, kMsgNoConditionClass);
  else if (!er) err = no_response_class();
  std::uint64_t nodeId = getRmcp() ? getRmcp()->getNodeId() : 0;
  // The ids seen so far, handed to defineValueError with each value; missingRequired and the
  // NodeIDs choice below depend on it.
  std::set<int> given;
  bool active = false;
  kz_resource_handle_t cond{}, resp{};
  const DefineRules rules{defs(), kAsAttrCount, association_required, association_not_at_define, kAsNodeIDs, kAsLocked,
                          0x18004};
  // The loop stops at the first error, and a missing class is already an error, so c and er are
  // not null inside it.
  for (unsigned i = 0; i < count && !err; ++i) {
    int id = values[i].rm_attribute_id;
    const kz_value_t& x = values[i].rm_value;
    if ((err = defineValueError(rules, values[i], given, nodeId))) break;
    if (id == kAsActiveFlag) {
      // Stricter than the class action: a flag of 2 is refused here, while setActiveFlags turns it
      // into 1.
      if (x.val_uint32 > 1) err = rx_error(0x1000f, kMsgActiveFlag);
      else active = x.val_uint32 == 1;
    } else if (id == kAsConditionHandle) {
      if (!x.ptr_rsrc_handle || c->validateCondRH(*x.ptr_rsrc_handle) != 0) err = rx_error(0x1000f, kMsgBadCondition);
      else cond = *x.ptr_rsrc_handle;
    } else if (id == kAsEventResponseHandle) {
      if (!x.ptr_rsrc_handle || er->ValidateERRH(*x.ptr_rsrc_handle) != 0) err = rx_error(0x1000f, kMsgBadResponse);
      else resp = *x.ptr_rsrc_handle;
    }
  }
  // Must come before the owner and uniqueness checks: until both handles are known to be given,
  // cond and resp may still be zero.
  if (!err) err = missingRequired(rules, given);
  if (!err) err = ownersError(rsp, owner_of_caller(rsp), cond, resp);
  // The return code is not needed, because err is set whenever it is nonzero.
  if (!err) validateAssoUnique(cond, resp, &err);
  if (err) return refuseDefine(rsp, "AssociationRccp::defineResource", err);
  // Callers may not give Variety at define, so it is added here with the value 1.
  std::vector<rm_attribute_value> extra;
  kz_value_t variety{};
  variety.val_uint32 = 1;
  extra.push_back({kAsVariety, KZ_UINT32, variety});
  kz_resource_handle_t h{};
  norq_rmf2v::RMRcp* made = nullptr;
  // Passing -1 when the caller gave NodeIDs keeps this node's id from being supplied for that
  // attribute as well.
  if (!addResource(rsp, "AssociationRccp::defineResource", defs(), values, count, std::move(extra),
                   given.count(kAsNodeIDs) ? -1 : kAsNodeIDs, nodeId,
                   [this](const kz_resource_handle_t* handle) { return new AssociationRcp(handle, this); }, &h, &made))
    return;
  // Registered only once the row and object exist, so a define that fails in addResource leaves no
  // registration behind.
  if (active) {
    cu_error_t* e = nullptr;
    c->regCondRcp(cond, &e);
    cu_rel_error_1(e);
    static_cast<AssociationRcp*>(made)->setCondRegistered(true);
  }
  answerDefined(rsp, h);
}

// Treats each handle on its own: one that is unknown, not the caller's or locked is refused, and
// the loop goes on with the next. The response is completed and the removal reported after the
// lock is released.
void AssociationRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                        kz_resource_handle_t* handles, unsigned count) {
  std::vector<kz_resource_handle_t> bound;
  bool anyGone = false;
  {
    lockRccp l(this);
    ConditionRccp* c = conditions();
    for (unsigned i = 0; i < count; ++i) {
      auto* a = static_cast<AssociationRcp*>(findRcpByHandle(&handles[i]));
      if (!a) {
        refuseUndefine(rsp, handles[i], 0x10008, kMsgNoHandle);
        continue;
      }
      if (!caller_owns(rsp, a)) {
        refuseUndefine(rsp, handles[i], 0x18000, kMsgNotOwner);
        continue;
      }
      if (a->checkIsLocked()) {
        refuseUndefine(rsp, handles[i], 0x1000f, kMsgLockedUndefine);
        continue;
      }
      // Has to happen before the row is deleted, since the condition's handle is read from it. If
      // the condition class or the row cannot be reached, the association is refused and kept.
      if (a->condRegistered()) {
        int id = kAsConditionHandle;
        kz_value_t v{};
        if (!c) {
          refuseUndefine(rsp, handles[i], 512, kMsgNoConditionClass);
          continue;
        }
        if (!a->read(&id, 1, &v)) {
          refuseUndefine(rsp, handles[i], 546, kMsgNoHandle);
          continue;
        }
        cu_error_t* err = nullptr;
        if (v.ptr_rsrc_handle) c->unregCondRcp(*v.ptr_rsrc_handle, &err);
        cu_rel_error_1(err);
        free_read(KZ_RSRC_HANDLE_PTR, v);
        // Cleared at once, so that if deleteRow fails and the undefine is repeated, the condition
        // is not unregistered a second time.
        a->setCondRegistered(false);
      }
      if (!deleteRow(rsp, handles[i])) continue;
      // Asked while the object still exists; deleteRcp comes last for the same reason.
      if (a->isBoundTo()) bound.push_back(handles[i]);
      a->markDeleted();
      a->deleteRcp();
      rsp->UndefineResourcesResponse(&handles[i], nullptr);
      anyGone = true;
    }
  }
  rsp->ResponseComplete();
  reportUndefined(anyGone, bound);
}

// Answers errors at once and reads the remaining ids in a single call. For the ids 1, 1, 7 the
// first 1 is read, the second gets 0x18004 and 7 gets 0x18000.
void AssociationRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                              unsigned count) {
  // As the condition class: a repeat first, then the range.
  std::set<int> seen;
  std::vector<int> once;
  for (unsigned i = 0; i < count; ++i) {
    int id = ids[i];
    if (!seen.insert(id).second) {
      // An id out of range can be repeated too, so the name is looked up only for 0 and 1 and is
      // empty otherwise.
      ErrorHolder e(rx_error(0x18004, kMsgTwice, id >= 0 && id < 2 ? kRxClassAttrs[id].pName : ""));
      rsp->AttributeValueErrorResponse(id, e.e);
    } else if (id < 0 || id > 1) {
      ErrorHolder e(rx_error(0x18000, kMsgBadAttrId));
      rsp->AttributeValueErrorResponse(id, e.e);
    } else {
      once.push_back(id);
    }
  }
  try {
    if (!once.empty()) reportPersFromTable(nullptr, once.data(), static_cast<unsigned>(once.size()), rsp);
  } catch (const std::exception& e) {
    ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
    // The read covers all these ids together, so a failure is answered for each of them.
    for (int id : once) rsp->AttributeValueErrorResponse(id, m.e);
  }
  rsp->ResponseComplete();
}

// Stores nothing: ids 0 and 1 are answered as read-only and any other as a bad id, one answer for
// each value.
void AssociationRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                              unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    ErrorHolder e(id >= 0 && id < 2 ? rx_error(0x10005, kMsgReadOnly, kRxClassAttrs[id].pName)
                                    : rx_error(0x18000, kMsgBadAttrId));
    rsp->AttributeIdResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

// The class defines a single action, so one callback is enough. setActiveFlags sends results and
// errors but does not complete the response itself.
void AssociationRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* in) {
  answerClassAction(rsp, actionId, "ZEQ.Association", [&] { setActiveFlags(rsp, actionId, in); });
}

// Takes an array of association handles and a parallel array of flags. The first pass writes the
// changed flags and collects the conditions concerned; the second registers or unregisters those
// with the condition class. All of it runs under the class lock.
void AssociationRccp::setActiveFlags(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* in) {
  lockRccp l(this);
  // The array lengths are compared only when both types are right, because the value is read
  // according to its type. Three handles with two flags give the count error; wrong types with at
  // least two elements fall through to the type error below.
  if (!in || in->count < 2 || (in->elements[0].type == KZ_RSRC_HANDLE_PTR_ARRAY && in->elements[1].type == KZ_INT32_ARRAY &&
                               in->elements[0].value.ptr_array && in->elements[1].value.ptr_array &&
                               in->elements[0].value.ptr_array->count != in->elements[1].value.ptr_array->count)) {
    ErrorHolder e(rx_error(515, kMsgParamCount));
    rsp->ActionErrorResponse(actionId, e.e);
    return;
  }
  if (in->elements[0].type != KZ_RSRC_HANDLE_PTR_ARRAY || in->elements[1].type != KZ_INT32_ARRAY) {
    ErrorHolder e(rx_error(515, kMsgParamType));
    rsp->ActionErrorResponse(actionId, e.e);
    return;
  }
  const kz_array_t* hs = in->elements[0].value.ptr_array;
  const kz_array_t* fs = in->elements[1].value.ptr_array;
  // A null array counts as empty: the action then changes nothing and reports no error.
  std::uint32_t n = hs && fs ? hs->count : 0;
  std::vector<kz_resource_handle_t> start, stop;
  // Reports one association that was not processed: 1 when it is unknown or unreadable, 2 when it
  // is locked, 3 when the caller may not change it. The structure sits in a local buffer and
  // points at h, so it is valid only during the call.
  auto output = [&](std::int32_t result, const kz_resource_handle_t& h) {
    std::vector<unsigned char> b(KZ_SD_SIZE(2), 0);
    auto* sd = reinterpret_cast<kz_structured_data_t*>(b.data());
    sd->count = 2;
    sd->elements[0].type = KZ_INT32;
    sd->elements[0].value.val_int32 = result;
    sd->elements[1].type = KZ_RSRC_HANDLE_PTR;
    sd->elements[1].value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&h);
    rsp->ActionResponse(actionId, sd);
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    const kz_resource_handle_t* hp = hs->elements[i].ptr_rsrc_handle;
    kz_resource_handle_t h = hp ? *hp : kz_resource_handle_t{};
    // Any nonzero flag starts the association: ActiveFlag is stored as 1, the
    // one value that the start-up's registration reads as active.
    std::uint32_t flag = fs->elements[i].val_int32 != 0 ? 1 : 0;
    // A null entry is treated like an unknown handle and reported with an all-zero one.
    auto* a = static_cast<AssociationRcp*>(hp ? findRcpByHandle(hp) : nullptr);
    if (!a) {
      output(1, h);
      continue;
    }
    if (a->checkIsLocked()) {
      output(2, h);
      continue;
    }
    static const int kIds[] = {kAsActiveFlag, kAsConditionHandle, kAsEventResponseHandle};
    kz_value_t v[3] = {};
    if (!a->read(kIds, 3, v)) {
      output(1, h);
      continue;
    }
    // Copied out before free_read releases what v points to; cond and resp are still needed
    // further down.
    kz_resource_handle_t cond = v[1].ptr_rsrc_handle ? *v[1].ptr_rsrc_handle : kz_resource_handle_t{};
    kz_resource_handle_t resp = v[2].ptr_rsrc_handle ? *v[2].ptr_rsrc_handle : kz_resource_handle_t{};
    bool changed = v[0].val_uint32 != flag;
    free_read(KZ_RSRC_HANDLE_PTR, v[1]);
    free_read(KZ_RSRC_HANDLE_PTR, v[2]);
    // Starting or stopping is for root and the owner of the association and its response.
    if (!caller_owns(rsp, a) || !caller_owns(rsp, owner_in(responses(), resp))) {
      output(3, h);
      continue;
    }
    // Keeps a repeated start from registering the condition twice: a request of 5 becomes flag 1,
    // equals a stored 1 and ends here without any output. The owner check comes earlier, so a
    // caller without rights gets 3 even when nothing would change.
    if (!changed) continue;
    (flag ? start : stop).push_back(cond);
    rm_attribute_value w{kAsActiveFlag, KZ_UINT32, {}};
    w.rm_value.val_uint32 = flag;
    try {
      if (write_row(getResourceTable(), defs(), h, &w, 1)) {
        // The object's state and the change report follow only a row that was really written.
        a->setCondRegistered(flag != 0);
        a->reportConfigChanged(&w, 1);
      }
    } catch (const std::exception& e) {
      ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
      rx_trace_error("AssociationRccp::setActiveFlags", m.e);
    }
  }
  ConditionRccp* c = conditions();
  if (!c) return;
  // Starts go before stops, so a condition that one association takes up and another gives up in
  // the same call is registered before it is unregistered.
  for (const auto& h : start) {
    cu_error_t* e = nullptr;
    c->regCondRcp(h, &e);
    cu_rel_error_1(e);
  }
  for (const auto& h : stop) {
    cu_error_t* e = nullptr;
    c->unregCondRcp(h, &e);
    cu_rel_error_1(e);
  }
}

}  // namespace reaction
