#include "reactiond/eventresponse/eventresponse_rcp.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "reactiond/condition/condition_rccp.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/condition/rx_owner.h"
#include "reactiond/core/actions.h"
#include "reactiond/core/command_job.h"
#include "reactiond/core/reaction_messages.h"
#include "reactiond/eventresponse/eventresponse_defs.h"
#include "reactiond/eventresponse/eventresponse_rccp.h"

namespace reaction {

namespace {

const RMPersAttrDefs* defs() { return response_class_def()->persRsrcAttrs; }
const char* attr_name(int id) { return id >= 0 && id < kErAttrCount ? defs()[id].pName : ""; }

}  // namespace

EventResponseRcp::EventResponseRcp(const kz_resource_handle_t* handle, EventResponseRccp* rccp)
    : RxRcp(handle, rccp, defs(), kErAttrCount, kErLocked) {}

EventResponseRccp* EventResponseRcp::responses() const { return static_cast<EventResponseRccp*>(getRccp()); }

void EventResponseRcp::RunCommands(const std::shared_ptr<Event>& event, int* queued) {
  int id = kErActions;
  kz_value_t v{};
  if (!read(&id, 1, &v)) return;
  std::vector<Action> actions = read_actions(v.ptr_array);
  free_read(KZ_SD_PTR_ARRAY, v);
  std::time_t t = event->getTimeSec();
  std::tm local{};
  localtime_r(&t, &local);
  EventResponseRccp* er = responses();
  ConditionRccp* c = er->conditions();
  std::shared_ptr<AuditSink> audit = c ? std::shared_ptr<AuditSink>(c->auditLog()) : nullptr;
  for (const Action& a : actions) {
    if (!action_matches(a, event->getEventFlags(), local)) continue;
    JobSetup setup;
    setup.command = a.command;
    setup.checkReturnCode = a.checkReturnCode;
    setup.expectedReturnCode = a.returnCode;
    setup.envList = a.envList;
    setup.captureFlags = kCaptureStderr | (a.standardOutFlag ? kCaptureStdout : 0);
    auto job = std::make_unique<RunCommand>(audit, event, std::move(setup));
    if (er->queue().add(job)) {
      ++*queued;
    } else {
      job->writeNotQueued(static_cast<std::uint32_t>(er->queue().waiting()));
      rx_trace_info("a command of %s was not queued: the queue is full", event->getEventResponseName().c_str());
    }
  }
}

void EventResponseRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                          unsigned count) {
  EventResponseRccp* er = responses();
  std::vector<rm_attribute_value> written;
  {
    std::unique_lock<std::shared_mutex> l(er->rsrcLock());
    std::vector<cu_error_t*> errs(count, nullptr);
    std::set<int> seen;
    std::vector<unsigned> kept;
    bool unlocked = false;
    // The response's commands run as root: nobody else changes what its owner made.
    const bool owns = caller_owns(rsp, this);
    for (unsigned i = 0; i < count; ++i) {
      int id = values[i].rm_attribute_id;
      const kz_value_t& x = values[i].rm_value;
      cu_error_t*& e = errs[i];
      if (!owns) e = rx_error(0x18000, kMsgNotOwner);
      else if (id < 0 || id >= kErAttrCount) e = rx_error(0x18000, kMsgBadAttrId);
      else if (!seen.insert(id).second) e = rx_error(0x18004, kMsgTwice, attr_name(id));
      else if (defs()[id].properties & 0x20) e = rx_error(0x10005, kMsgReadOnly, attr_name(id));
      else if (values[i].rm_data_type != defs()[id].dataType) e = rx_error(0x18005, kMsgWrongType, attr_name(id));
      else if (id == kErName) {
        if (er->validateResourceName(x.ptr_char, &e, nullptr) == 0) {
          cu_rel_error_1(e);
          e = nullptr;
        }
      } else if (id == kErActions && !caller_is_root(rsp)) {
        // The actions' commands run as the super-user.
        e = rx_error(0x18000, kMsgRootOnly);
      } else if (id == kErActions && !no_actions(x.ptr_array)) {
        e = validate_actions(x.ptr_array);
      } else if (id == kErLocked) {
        // A negative Locked is refused too, as message 112 says ("must be 0 or 1"):
        // stored, it would be a lock the answer called impossible, read as locked
        // by some checks and as unlocked by others.
        if (x.val_int32 < 0 || x.val_int32 > 1) e = rx_error(0x1000f, kMsgLocked);
        else if (x.val_int32 == 0) unlocked = true;
      }
      // A locked response refuses every change until a value of this request unlocks it.
      if (owns && !unlocked && checkIsLocked()) {
        cu_rel_error_1(e);
        e = rx_error(0x1000f, kMsgLockedChange);
      }
      if (!e) kept.push_back(i);
    }
    std::vector<rm_attribute_value> write;
    for (unsigned i : kept) write.push_back(values[i]);
    // The values refused already keep their own errors.
    if (write.empty() || write_resource_row(this, defs(), write.data(), static_cast<unsigned>(write.size()),
                                            "EventResponseRcp::setAttributeValues", errs))
      written = write;
    for (unsigned i = 0; i < count; ++i) {
      rsp->AttributeIdResponse(values[i].rm_attribute_id, errs[i]);
      cu_rel_error_1(errs[i]);
    }
  }
  rsp->ResponseComplete();
  if (!written.empty()) reportConfigChanged(written.data(), static_cast<unsigned>(written.size()));
}

}  // namespace reaction
