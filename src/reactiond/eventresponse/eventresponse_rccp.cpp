#include "reactiond/eventresponse/eventresponse_rccp.h"

#include <clocale>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/kz_cu/cu_locale.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "reactiond/association/association_rccp.h"
#include "reactiond/condition/condition_rccp.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/condition/rx_owner.h"
#include "reactiond/core/actions.h"
#include "reactiond/core/reaction_messages.h"
#include "reactiond/eventresponse/eventresponse_defs.h"
#include "reactiond/eventresponse/eventresponse_rcp.h"

namespace reaction {

namespace {

const RMPersAttrDefs* defs() { return response_class_def()->persRsrcAttrs; }

}  // namespace

std::size_t queue_bound_setting(bool* bad) {
  *bad = false;
  const char* v = std::getenv("KZ_REACTION_QUEUE_MAX");
  if (!v) return 1024;
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (!*v || *end || errno || n < 1 || n > 1000000 || *v == '-') {
    *bad = true;
    return 1024;
  }
  return static_cast<std::size_t>(n);
}

const char* EventResponseRccp::word(int index) {
  const char* t = nullptr;
  if (texts_) texts_->getSysUtf8Msg(index, &t);
  return t;
}

EventResponseRccp::EventResponseRccp(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp)
    // An id out of range given twice is named ResourceType in the message.
    : RxRccp(response_class_def(), rmcp, "ResourceType"),
      queue_(std::make_unique<CommandQueue>(4, [] {
        bool bad;
        return queue_bound_setting(&bad);  // a bad value ended the start already
      }())),
      texts_(dynamic_cast<SysTexts*>(rmcp)) {
  setResourceAttrRules(rx_attr_rules(kErAttrCount, 1));
}

EventResponseRccp::~EventResponseRccp() { cancelCmdThreads(); }

ConditionRccp* EventResponseRccp::conditions() {
  if (!conditions_ && getRmcp())
    conditions_ = dynamic_cast<ConditionRccp*>(getRmcp()->findRccpByName("ZEQ.Condition"));
  return conditions_;
}

norq_rmf2v::RMRcp* EventResponseRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value*, unsigned) {
  return new EventResponseRcp(handle, this);
}

int EventResponseRccp::StartUp(AssociationRccp* associations) {
  queue_->start();
  conditions();
  if (!associations) return 512;
  return associations->StartUp();
}

void EventResponseRccp::cancelCmdThreads() {
  queue_->stop();
}

int EventResponseRccp::ValidateERRH(const kz_resource_handle_t& h) { return findRcpByHandle(&h) ? 0 : 1; }

int EventResponseRccp::validateResourceName(const char* name, cu_error_t** err, kz_resource_handle_t* handleOut) {
  if (!name) {
    *err = rx_error(0x18000, kMsgResponseName);
    return 0x18000;
  }
  std::size_t blanks = 0, n = std::strlen(name);
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (*p == '"') {
      *err = rx_error(0x18000, kMsgInvalid, name);
      return 0x18000;
    }
    if (std::isspace(c)) ++blanks;
  }
  if (blanks == n) {
    *err = rx_error(0x18000, kMsgResponseName);
    return 0x18000;
  }
  try {
    std::vector<kz_resource_handle_t> found = rows_where(getResourceTable(), "Name", name);
    if (!found.empty()) {
      *err = rx_error(0x18000, kMsgResponseExists, name);
      if (handleOut) *handleOut = found[0];
      return 1;
    }
  } catch (const std::exception& e) {
    *err = norq_rmf::RMMapExceptionToError(e);
    return 1;
  }
  return 0;
}

int EventResponseRccp::QueueEvent(std::shared_ptr<Event> event) {
  auto* r = static_cast<EventResponseRcp*>(findAndReserveRcp(&event->getEventResponseRH()));
  if (!r) {
    ErrorHolder e(rx_error(0x10008, kMsgNoHandle));
    rx_trace_error("EventResponseRccp::QueueEvent", e.e);
    return 0;
  }
  int id = kErName;
  kz_value_t v{};
  try {
    if (!r->readRow(&id, 1, &v)) {
      ErrorHolder e(rx_error(0x10008, kMsgNoHandle));
      rx_trace_error("EventResponseRccp::QueueEvent", e.e);
    } else {
      event->setEventResponseName(text_of(v));
      free_read(KZ_CHAR_PTR, v);
      int queued = 0;
      r->RunCommands(event, &queued);
    }
  } catch (const std::exception& ex) {
    ErrorHolder e(norq_rmf::RMMapExceptionToError(ex));
    rx_trace_error("EventResponseRccp::QueueEvent", e.e);
  }
  r->unreserve();
  return 0;
}

void EventResponseRccp::enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) {
  std::shared_lock<std::shared_mutex> l(rsrc_lock_);
  RxRccp::enumerateResources(rsp);
}

void EventResponseRccp::validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                                                kz_resource_handle_t* handles, unsigned count) {
  std::shared_lock<std::shared_mutex> l(rsrc_lock_);
  RxRccp::validateResourceHandles(rsp, handles, count);
}

// ---------------------------------------------------------------- define and undefine

void EventResponseRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                       rm_attribute_value* values, unsigned count) {
  std::unique_lock<std::shared_mutex> l(rsrc_lock_);
  std::uint64_t nodeId = getRmcp() ? getRmcp()->getNodeId() : 0;
  std::set<int> given;
  // A response's commands run as the super-user: only the super-user defines one.
  cu_error_t* err = caller_is_root(rsp) ? nullptr : rx_error(0x18000, kMsgRootOnly);
  // An attribute given twice is refused with 0x18000 here.
  const DefineRules rules{defs(), kErAttrCount, response_required, response_not_at_define, kErNodeIDs, kErLocked,
                          0x18000};
  for (unsigned i = 0; i < count && !err; ++i) {
    int id = values[i].rm_attribute_id;
    const kz_value_t& x = values[i].rm_value;
    if ((err = defineValueError(rules, values[i], given, nodeId))) break;
    if (id == kErName) {
      if (validateResourceName(x.ptr_char, &err, nullptr) == 0) {
        cu_rel_error_1(err);
        err = nullptr;
      }
    } else if (id == kErActions && !no_actions(x.ptr_array)) {
      err = validate_actions(x.ptr_array);
    }
  }
  if (!err) err = missingRequired(rules, given);
  if (err) return refuseDefine(rsp, "EventResponseRccp::defineResource", err);
  kz_resource_handle_t h{};
  if (!addResource(rsp, "EventResponseRccp::defineResource", defs(), values, count, {},
                   given.count(kErNodeIDs) ? -1 : kErNodeIDs, nodeId,
                   [this](const kz_resource_handle_t* handle) { return new EventResponseRcp(handle, this); }, &h,
                   nullptr))
    return;
  answerDefined(rsp, h);
}

void EventResponseRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                          kz_resource_handle_t* handles, unsigned count) {
  std::vector<kz_resource_handle_t> bound;
  bool anyGone = false;
  {
    std::unique_lock<std::shared_mutex> l(rsrc_lock_);
    AssociationRccp* assoc =
        getRmcp() ? dynamic_cast<AssociationRccp*>(getRmcp()->findRccpByName("ZEQ.Association")) : nullptr;
    for (unsigned i = 0; i < count; ++i) {
      auto* r = static_cast<EventResponseRcp*>(findRcpByHandle(&handles[i]));
      if (!r) {
        refuseUndefine(rsp, handles[i], 0x10008, kMsgNoHandle);
        continue;
      }
      if (!caller_owns(rsp, r)) {
        refuseUndefine(rsp, handles[i], 0x18000, kMsgNotOwner);
        continue;
      }
      if (r->checkIsLocked()) {
        refuseUndefine(rsp, handles[i], 0x1000f, kMsgLockedUndefine);
        continue;
      }
      if (!deleteRow(rsp, handles[i])) continue;
      rsp->UndefineResourcesResponse(&handles[i], nullptr);
      anyGone = true;
      if (r->isBoundTo()) bound.push_back(handles[i]);
      if (assoc) assoc->deleteRHfromTable(2, handles[i]);
      r->deleteRcp();
    }
  }
  rsp->ResponseComplete();
  reportUndefined(anyGone, bound);
}

// ---------------------------------------------------------------- class attributes and action

void EventResponseRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* in) {
  answerClassAction(rsp, actionId, "ZEQ.EventResponse", [&] { runEventResponse(rsp, actionId, in); });
}

void EventResponseRccp::runEventResponse(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* in) {
  auto fail = [&](cu_error_t* e) {
    rx_trace_error("EventResponseRccp::runEventResponse", e);
    rsp->ActionErrorResponse(actionId, e);
    cu_rel_error_1(e);
  };
  if (!in || in->count <= 4) return fail(rx_error(0x300, kMsgParamCount));
  const kz_sd_element_t* e = in->elements;
  if (e[0].type != KZ_CHAR_PTR || e[1].type != KZ_CHAR_PTR || e[2].type != KZ_INT32 || e[3].type != KZ_INT32_ARRAY ||
      e[4].type != KZ_CHAR_PTR_ARRAY)
    return fail(rx_error(0x300, kMsgParamType));
  // The commands run as the super-user with the environment given here.
  if (!caller_is_root(rsp)) return fail(rx_error(0x300, kMsgRootOnly));
  cu_error_t* err = nullptr;
  kz_resource_handle_t h{};
  int rc = validateResourceName(e[0].value.ptr_char, &err, &h);
  if (rc == 0x18000) return fail(err);
  // A 1 with another message than "already exists" is a registry failure: it
  // is what the caller must hear, not that no response has the name.
  if (rc == 1 && err && err->cu_msg_num != kMsgResponseExists) return fail(err);
  cu_rel_error_1(err);
  if (rc != 1) return fail(rx_error(0x300, kMsgParamType));
  std::vector<std::string> env;
  const kz_array_t* given = e[4].value.ptr_array;
  for (std::uint32_t i = 0; given && i < given->count; ++i)
    if (given->elements[i].ptr_char) env.push_back(given->elements[i].ptr_char);
  auto* r = static_cast<EventResponseRcp*>(findAndReserveRcp(&h));
  if (!r) return fail(rx_error(0x10008, kMsgNoHandle));
  const kz_array_t* t = e[3].value.ptr_array;
  std::int32_t sec = t && t->count > 0 ? t->elements[0].val_int32 : 0;
  std::int32_t usec = t && t->count > 1 ? t->elements[1].val_int32 : 0;
  auto event = std::make_shared<Event>(e[0].value.ptr_char, e[1].value.ptr_char ? e[1].value.ptr_char : "",
                                       static_cast<std::uint32_t>(e[2].value.val_int32), sec, usec, std::move(env));
  int queued = 0;
  r->RunCommands(event, &queued);
  r->unreserve();
}

}  // namespace reaction
