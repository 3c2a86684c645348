/*
 * Implements a class handler whose class actions put the framework's request handling in different
 * situations, and whose single dynamic attribute, Ticks, is raised by a scheduled operation. The
 * constructor upgrades the definitions, registers them and opens the class table;
 * invokeClassAction() then dispatches on the action id. Later stores a schedule handle in
 * pending_, which tick(), Cancel and the destructor clear or remove under mu_. ticks_ is atomic
 * because it is read and changed without that lock.
 */
#include "tests/rmf_testmgr/widget.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace rmf_testmgr {

namespace {
// The values are the action ids that invokeClassAction() switches on, from kSlow as 0 to kWho as
// 6, so reordering the names changes which action an id runs.
enum : int { kSlow, kFail, kTwice, kNever, kLater, kCancel, kWho };

const kz_value_t kLabel = [] {
  kz_value_t v{};
  v.ptr_char = const_cast<char*>("widget");
  return v;
}();
const kz_value_t kLimit = [] {
  kz_value_t v{};
  v.val_int32 = 10;
  return v;
}();
// The older definition forms, without varieties (settable; no define bits).
const RMPersAttrDef kPersClass[] = {
    {"Label", KZ_CHAR_PTR, nullptr, &kLabel, 1, 0x03},
    {"Limit", KZ_INT32, nullptr, &kLimit, 1, 0x03},
};
const RMDynAttrDef kDynClass[] = {{"Ticks", KZ_UINT32, nullptr, TAV_STATE, 0x1}};

std::uint32_t millis_of(kz_structured_data_t* in) {
  if (in && in->count >= 1 && in->elements[0].type == KZ_UINT32) return in->elements[0].value.val_uint32;
  return 0;
}

kz_structured_data_t* one_uint32(std::uint32_t v) {
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
  sd->count = 1;
  sd->elements[0].type = KZ_UINT32;
  sd->elements[0].value.val_uint32 = v;
  return sd;
}
}  // namespace

WidgetRccp::WidgetRccp(norq_rmf2v::RMRmcp* rmcp, norq_rmf2v::RMSchedule* schedule)
    : RMRccp("ZEQ.TestWidget", RM_OBJECT_BASIC, rmcp), schedule_(schedule) {
  const RMPersAttrDefs* pers = norq_rmf::rm_upgrade_defs(kPersClass, 2);
  setAttributeDefs(pers, 2, nullptr, 0, norq_rmf::rm_upgrade_defs(kDynClass, 1), 1, nullptr, 0);
  norq_rmf::RMTree* tree = rmcp->getTree();
  tree->mountTree();
  table_ = norq_rmf::RMCreateClassTable(tree, "/ZEQ/TestWidget/Class", kPersClass, 2, "Variety");
  tree->unmountTree();
}

WidgetRccp::~WidgetRccp() {
  {
    // A pending operation holds a raw pointer to this object, so it is removed before the object
    // goes.
    std::lock_guard<std::mutex> lock(mu_);
    if (pending_) schedule_->removeOperation(pending_);
  }
  getRmcp()->getTree()->closeTable(table_);
}

void WidgetRccp::tick(void* self) {
  auto* w = static_cast<WidgetRccp*>(self);
  {
    std::lock_guard<std::mutex> lock(w->mu_);
    // The handle is cleared once its operation runs, so that Later, Cancel and the destructor do
    // not try to remove one already used.
    w->pending_ = 0;
  }
  std::uint32_t n = ++w->ticks_;
  if (w->testMonitoringFlag(0)) {
    rm_attribute_value v{0, KZ_UINT32, {}};
    v.rm_value.val_uint32 = n;
    w->notifyDynamicClassAttrsModified(&v, 1);
  }
}

void WidgetRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  switch (actionId) {
    case kSlow: {
      std::uint32_t ms = millis_of(input);
      // The wait is capped at one minute, but the answer repeats the number asked for: 90000
      // sleeps 60000 ms and returns 90000.
      std::this_thread::sleep_for(std::chrono::milliseconds(ms > 60000 ? 60000 : ms));
      kz_structured_data_t* out = one_uint32(ms);
      rsp->ActionResponse(actionId, out);
      std::free(out);
      rsp->ResponseComplete();
      return;
    }
    case kFail:
      throw norq_rmf::RMOperError("WidgetRccp::invokeClassAction", __LINE__, __FILE__, "Fail", 5);
    case kTwice:
      rsp->ResponseComplete();
      rsp->ResponseComplete();
      return;
    case kNever:
      return;
    case kLater: {
      // Holding mu_ over both calls keeps at most one operation pending. Even with a delay of 0,
      // tick() has to wait for the lock, so it cannot clear pending_ before the new handle is
      // stored.
      std::lock_guard<std::mutex> lock(mu_);
      if (pending_) schedule_->removeOperation(pending_);
      pending_ = schedule_->addOperation("WidgetTick", &WidgetRccp::tick, this,
                                         norq_rmf2v::RMSchedule::after(millis_of(input)));
      rsp->ResponseComplete();
      return;
    }
    case kCancel: {
      std::uint32_t removed = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The result is 1 only when a pending operation was actually removed; with nothing
        // pending, or after the tick has run, it is 0.
        if (pending_) removed = schedule_->removeOperation(pending_) == 0 ? 1 : 0;
        pending_ = 0;
      }
      kz_structured_data_t* out = one_uint32(removed);
      rsp->ActionResponse(actionId, out);
      std::free(out);
      rsp->ResponseComplete();
      return;
    }
    case kWho: {
      // Who the request says its client is: {network identity or none, uid, root}.
      auto* out = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(3)));
      out->count = 3;
      out->elements[0].type = KZ_CHAR_PTR;
      out->elements[0].value.ptr_char = const_cast<char*>(rsp->GetSecurityInfo());
      out->elements[1].type = KZ_UINT32;
      out->elements[1].value.val_uint32 = rsp->GetClientIdentity() ? rsp->GetClientIdentity()->uid : 0xFFFFFFFFu;
      out->elements[2].type = KZ_UINT32;
      out->elements[2].value.val_uint32 = rsp->ClientIsRoot() ? 1 : 0;
      rsp->ActionResponse(actionId, out);
      std::free(out);
      rsp->ResponseComplete();
      return;
    }
    default:
      RMRccp::invokeClassAction(rsp, actionId, input);
  }
}

void WidgetRccp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                          norq_rmf2v::RMAttributeValueResponse* rsp) {
  // With a response object the value goes back through it; without one it is sent out as a
  // notification. Ids other than 0 are passed over.
  for (unsigned i = 0; i < count; ++i)
    if (ids[i] == 0 && testMonitoringFlag(0)) {
      rm_attribute_value v{0, KZ_UINT32, {}};
      v.rm_value.val_uint32 = ticks_.load();
      if (rsp) rsp->AttributeValueResponse(&v, 1);
      else notifyDynamicClassAttrsModified(&v, 1);
      return;
    }
}

}  // namespace rmf_testmgr
