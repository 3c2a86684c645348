/*
 * Applies a client's change to one association as all or nothing. setAttributeValues first judges
 * each value by itself, then the request as a whole: the lock, the callers' ownership, and whether
 * the resulting condition and response pair is unique. When all of that passes it writes the row,
 * and after the write it moves the condition's monitoring registration to match the new flag and
 * condition. The association class's lock is held throughout, and every path answers each value
 * once and completes the response.
 */
#include "reactiond/association/association_rcp.h"

#include <cstring>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "reactiond/association/association_defs.h"
#include "reactiond/association/association_rccp.h"
#include "reactiond/condition/condition_rccp.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/condition/rx_owner.h"
#include "reactiond/core/reaction_messages.h"
#include "reactiond/eventresponse/eventresponse_rccp.h"

namespace reaction {

namespace {
const RMPersAttrDefs* defs() { return association_class_def()->persRsrcAttrs; }
// Has to take any id: the duplicate check comes before the range check, so an id of -1 given twice
// gets here and yields "".
const char* attr_name(int id) { return id >= 0 && id < kAsAttrCount ? defs()[id].pName : ""; }
}  // namespace

AssociationRcp::AssociationRcp(const kz_resource_handle_t* handle, AssociationRccp* rccp)
    : RxRcp(handle, rccp, defs(), kAsAttrCount, kAsLocked) {}

// The cast holds because the constructor accepts no other kind of class object.
AssociationRccp* AssociationRcp::associations() const { return static_cast<AssociationRccp*>(getRccp()); }

void AssociationRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                        unsigned count) {
  AssociationRccp* ac = associations();
  // Held until the return, so the stored pair read below cannot change under another holder of
  // this lock before the row is written.
  norq_rmf2v::lockRccp l(ac);
  if (deleted()) {
    ErrorHolder gone(rx_error(0x10008, kMsgNoHandle));
    for (unsigned i = 0; i < count; ++i) rsp->AttributeIdResponse(values[i].rm_attribute_id, gone.e);
    rsp->ResponseComplete();
    return;
  }
  // One slot per value, in request order; a null slot means no error so far. The slots are owned
  // here until answer() releases them.
  std::vector<cu_error_t*> errs(count, nullptr);
  std::set<int> seen;
  std::vector<rm_attribute_value> kept;
  bool failed = false, flagGiven = false, condGiven = false, respGiven = false;
  // -1 means that no acceptable Locked value came with the request; otherwise 0 or 1 as given.
  int lockTo = -1;
  std::uint32_t newFlag = 0;
  kz_resource_handle_t newCond{}, newResp{};
  ConditionRccp* c = ac->conditions();
  EventResponseRccp* er = ac->responses();
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    const kz_value_t& x = values[i].rm_value;
    cu_error_t*& e = errs[i];
    // The order of the tests matters: the range test guards the defs()[id] look-ups after it, the
    // type test comes before the value is read as that type, and a null handle pointer is caught
    // before it is dereferenced.
    if (!seen.insert(id).second) e = rx_error(0x18004, kMsgTwice, attr_name(id));
    else if (id < 0 || id >= kAsAttrCount) e = rx_error(0x18000, kMsgBadAttrId);
    else if (defs()[id].properties & 0x20) e = rx_error(0x10005, kMsgReadOnly, attr_name(id));
    else if (values[i].rm_data_type != defs()[id].dataType) e = rx_error(0x18005, kMsgWrongType, attr_name(id));
    else if (id == kAsActiveFlag && x.val_uint32 > 1) e = rx_error(0x1000f, kMsgActiveFlag);
    // A negative Locked is refused too, as message 112 says ("must be 0 or 1"):
    // stored, it would be a lock the answer called impossible, read as locked
    // by some checks and as unlocked by others.
    else if (id == kAsLocked && (x.val_int32 < 0 || x.val_int32 > 1)) e = rx_error(0x1000f, kMsgLocked);
    else if (id == kAsConditionHandle && !c) e = rx_error(512, kMsgNoConditionClass);
    else if (id == kAsConditionHandle && (!x.ptr_rsrc_handle || c->validateCondRH(*x.ptr_rsrc_handle)))
      e = rx_error(0x1000f, kMsgBadCondition);
    else if (id == kAsEventResponseHandle && !er) e = no_response_class();
    else if (id == kAsEventResponseHandle && (!x.ptr_rsrc_handle || er->ValidateERRH(*x.ptr_rsrc_handle)))
      e = rx_error(0x1000f, kMsgBadResponse);
    if (e) {
      failed = true;
      continue;
    }
    if (id == kAsActiveFlag) {
      flagGiven = true;
      newFlag = x.val_uint32;
    }
    if (id == kAsConditionHandle) {
      condGiven = true;
      newCond = *x.ptr_rsrc_handle;
    }
    if (id == kAsEventResponseHandle) {
      respGiven = true;
      newResp = *x.ptr_rsrc_handle;
    }
    if (id == kAsLocked) lockTo = x.val_int32;
    kept.push_back(values[i]);
  }
  // A request that fails writes nothing: its good values are answered "not
  // changed because of an error in another attribute" (0x18026, message 35),
  // as answering them with no error would tell the client they were set.
  auto answer = [&](bool written) {
    // Runs once per request, as it releases the slots without clearing them. With ActiveFlag 5 and
    // a good condition handle, the flag gets its own error and the handle gets 0x18026.
    ErrorHolder notDone(written ? nullptr : rx_error(0x18026, 35));
    for (unsigned i = 0; i < count; ++i) {
      rsp->AttributeIdResponse(values[i].rm_attribute_id, errs[i] ? errs[i] : written ? nullptr : notDone.e);
      cu_rel_error_1(errs[i]);
    }
    rsp->ResponseComplete();
  };
  // A valid Locked of 0 lets the whole request past the lock: {Locked 0, ActiveFlag 1} goes on,
  // while {ActiveFlag 1} alone, or Locked 1 again, is refused with every slot's earlier error
  // replaced.
  if (lockTo != 0 && checkIsLocked()) {
    for (unsigned i = 0; i < count; ++i) {
      cu_rel_error_1(errs[i]);
      errs[i] = rx_error(0x1000f, kMsgLockedChange);
    }
    return answer(false);
  }
  static const int kIds[] = {kAsActiveFlag, kAsConditionHandle, kAsEventResponseHandle};
  kz_value_t stored[3] = {};
  if (!read(kIds, 3, stored)) {
    for (unsigned i = 0; i < count; ++i)
      if (!errs[i]) errs[i] = rx_error(546, kMsgNoHandle);
    return answer(false);
  }
  // The handles are copied out before free_read takes the values they point to; a null pointer
  // becomes an all-zero handle.
  kz_resource_handle_t oldCond = stored[1].ptr_rsrc_handle ? *stored[1].ptr_rsrc_handle : kz_resource_handle_t{};
  kz_resource_handle_t oldResp = stored[2].ptr_rsrc_handle ? *stored[2].ptr_rsrc_handle : kz_resource_handle_t{};
  free_read(KZ_RSRC_HANDLE_PTR, stored[1]);
  free_read(KZ_RSRC_HANDLE_PTR, stored[2]);
  // Only root and the owner of the association and of its response change it;
  // a new pair must be one the caller could define.
  {
    cu_error_t* why = nullptr;
    // Ownership is tested even when a value has already failed, and its error then replaces the
    // more detailed ones. The new pair is tested just for requests that are still good.
    if (!caller_owns(rsp, this) || !caller_owns(rsp, owner_in(er, oldResp)))
      why = rx_error(0x18000, kMsgNotOwner);
    else if (!failed && (condGiven || respGiven))
      why = ac->ownersError(rsp, owner_of(this), condGiven ? newCond : oldCond, respGiven ? newResp : oldResp);
    if (why) {
      for (unsigned i = 0; i < count; ++i) {
        cu_rel_error_1(errs[i]);
        // Each slot needs a copy of its own, since answer() releases them one by one.
        errs[i] = norq_base::cu_copy_error(why);
      }
      cu_rel_error_1(why);
      return answer(false);
    }
  }
  if (!failed && (condGiven || respGiven)) {
    cu_error_t* e = nullptr;
    // Checks the pair as it would stand afterwards: an association of condition A and response R
    // that is given condition B alone is checked as B with R.
    if (ac->validateAssoUnique(condGiven ? newCond : oldCond, respGiven ? newResp : oldResp, &e,
                               getResourceHandle()) != 0) {
      for (unsigned i = 0; i < count; ++i)
        if (!errs[i] && (values[i].rm_attribute_id == kAsConditionHandle ||
                         values[i].rm_attribute_id == kAsEventResponseHandle))
          errs[i] = norq_base::cu_copy_error(e);
      failed = true;
    }
    cu_rel_error_1(e);
  }
  if (failed) return answer(false);
  // Nothing has failed by now, so kept holds every value of the request. Monitoring is touched
  // after this write, so a failed write leaves the registration as it was.
  if (!write_resource_row(this, defs(), kept.data(), static_cast<unsigned>(kept.size()),
                          "AssociationRcp::setAttributeValues", errs))
    return answer(false);
  std::uint32_t flag = flagGiven ? newFlag : stored[0].val_uint32;
  kz_resource_handle_t cond = condGiven ? newCond : oldCond;
  bool was = condRegistered();
  if (c) {
    cu_error_t* e = nullptr;
    if (!was && flag == 1) {
      c->regCondRcp(cond, &e);
      registered_ = true;
    } else if (was && flag == 0) {
      // The count is held on the old condition, so that one is released even if the request also
      // names a new one: flag 0 with condition B, on an association registered for A, unregisters
      // A and leaves B alone.
      c->unregCondRcp(oldCond, &e);
      registered_ = false;
    } else if (was && flag == 1 && condGiven && std::memcmp(&newCond, &oldCond, sizeof oldCond) != 0) {
      // Still active but on another condition: the new one is registered before the old one is let
      // go. Giving the same handle again changes nothing.
      c->regCondRcp(newCond, &e);
      cu_rel_error_1(e);
      e = nullptr;
      c->unregCondRcp(oldCond, &e);
    }
    cu_rel_error_1(e);
  }
  answer(true);
  reportConfigChanged(kept.data(), static_cast<unsigned>(kept.size()));
}

}  // namespace reaction
