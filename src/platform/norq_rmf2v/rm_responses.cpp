#include "platform/norq_rmf2v/rm_responses.h"

#include <cstring>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_internal.h"

namespace norq_rmf2v {

RMResponseFaults& rm_response_faults() {
  static RMResponseFaults f;
  return f;
}

rmp::ErrorArea rm_error_area(const cu_error_t* e) {
  rmp::ErrorArea a;
  if (!e) return a;
  a.code = static_cast<std::uint32_t>(e->cu_error_id);
  if (a.code == 0) a.code = RM_CERR_INTERNAL;  // an error object always fails its entry
  a.ffdc_id = e->cu_ffdc_id ? e->cu_ffdc_id : "";
  a.catalog = e->cu_msg_cat ? e->cu_msg_cat : "";
  a.set = static_cast<std::uint32_t>(e->cu_msg_set);
  a.number = static_cast<std::uint32_t>(e->cu_msg_num);
  a.dflt = e->cu_msg_default ? e->cu_msg_default : "";
  for (std::uint32_t i = 0; i < e->cu_arg_cnt && i < rmp::kMaxErrorArgs; ++i) {
    const cu_error_arg_t& g = e->cu_args[i];
    rmp::ErrorArgOut o;
    switch (g.cu_arg_type) {
      case CU_ERROR_ARG_INT: o.kind = 0; o.value = static_cast<std::uint32_t>(g.cu_arg_value.cu_arg_int); break;
      case CU_ERROR_ARG_LONG: o.kind = 2; o.value = static_cast<std::uint64_t>(g.cu_arg_value.cu_arg_long); break;
      case CU_ERROR_ARG_LONG_LONG:
        o.kind = 2;
        o.value = static_cast<std::uint64_t>(g.cu_arg_value.cu_arg_long_long);
        break;
      case CU_ERROR_ARG_CHAR_STR:
        o.kind = 5;
        o.text = g.cu_arg_value.cu_arg_char_str ? g.cu_arg_value.cu_arg_char_str : "";
        break;
      case CU_ERROR_ARG_DOUBLE: {
        o.kind = 3;
        std::memcpy(&o.value, &g.cu_arg_value.cu_arg_double, 8);
        break;
      }
      default: o.kind = 6; o.value = reinterpret_cast<std::uintptr_t>(g.cu_arg_value.cu_arg_void_ptr); break;
    }
    a.args.push_back(std::move(o));
  }
  return a;
}

namespace {
// Monitoring and caching answers allow only these entry errors.
void restrict_monitor_error(rmp::ErrorArea* a, bool resource) {
  if (a->code == 0 || a->code == rmp::kErrNotSupported || a->code == rmp::kErrOnOtherNode) return;
  if (resource && a->code == rmp::kErrNotMonitored) return;
  a->code = rmp::kErrNotSupported;
}
}  // namespace

RMResponse::RMResponse(const RMRequestContext& ctx) : ctx_(ctx) {}

RMResponse::~RMResponse() = default;

bool RMResponse::isComplete() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

int RMResponse::GetClientLocale(int, int, const char** locale) {
  if (locale) *locale = ctx_.locale.empty() ? "C" : ctx_.locale.c_str();
  return 0;
}

const char* RMResponse::GetSecurityInfo() const { return ctx_.has_identity ? ctx_.identity.network.c_str() : nullptr; }

const rmp::ClientIdentity* RMResponse::GetClientIdentity() const { return ctx_.has_identity ? &ctx_.identity : nullptr; }

bool RMResponse::ClientIsRoot() const { return ctx_.has_identity && ctx_.identity.is_root(); }

bool RMResponse::beginEnd() {
  std::lock_guard<std::mutex> lock(mu_);
  if (ended_) {
    ++rm_response_faults().endedTwice;
    rm_trace_fault("a response was ended twice", ctx_.header.code);
    return false;
  }
  ended_ = true;
  return true;
}

bool RMResponse::itemAllowed() {
  std::lock_guard<std::mutex> lock(mu_);
  if (ended_) {
    ++rm_response_faults().itemsAfterEnd;
    rm_trace_fault("an item was reported after the response ended", ctx_.header.code);
    return false;
  }
  return true;
}

void RMResponse::RedirectResponse(std::uint64_t nodeId) {
  if (!beginEnd()) return;
  redirect_ = nodeId ? nodeId : 1;
  if (ctx_.redirected) *ctx_.redirected = true;
  emit(nullptr);
}

void RMResponse::endIfOpen() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) return;
    ended_ = true;
  }
  ++rm_response_faults().neverEnded;
  rm_trace_fault("a request returned without ending its response", ctx_.header.code);
  cu_error_t* e = norq_rmf::RMPkgCommonError(RM_CERR_NOT_ANSWERED, "endIfOpen");
  emit(e);
  cu_rel_error_1(e);
}

void RMResponse::failOpen(const cu_error_t* err) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) return;
    ended_ = true;
  }
  emit(err);
}

rmp::ResponseHeader RMResponse::header(bool redirected) const {
  rmp::ResponseHeader h = ctx_.header;
  h.flags = rmp::kRspLast;
  if (redirected) {
    h.flags |= rmp::kRspRedirected;
    h.node_id = redirect_;
  }
  return h;
}

void RMResponse::send(rmp::Bytes message) { rm_send_response(ctx_, std::move(message)); }

// ---- simple

void RMSimpleResponse::SimpleResponse(const cu_error_t* error) {
  if (!beginEnd()) return;
  emit(error);
}

void RMSimpleResponse::emit(const cu_error_t* whole) {
  rmp::ErrorArea a = rm_error_area(whole);
  if (redirect_) a.code = rmp::kErrOnOtherNode;
  send(rmp::make_simple_rsp(header(redirect_ != 0), a.code ? &a : nullptr));
}

// ---- attribute values

RMAttributeValueResponse::~RMAttributeValueResponse() {
  for (auto& i : items_) norq_rmf::rm_free_value(i.type, i.value);
}

void RMAttributeValueResponse::AttributeValueResponse(const rm_attribute_value* values, unsigned count) {
  if (!itemAllowed()) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (unsigned i = 0; i < count; ++i) {
    Item it{values[i].rm_attribute_id, values[i].rm_data_type, {}, {}};
    if (!norq_rmf::rm_copy_value(values[i].rm_data_type, values[i].rm_value, &it.value)) {
      cu_error_t* e = norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, "AttributeValueResponse");
      it.type = KZ_NONE;
      it.value = kz_value_t{};
      it.error = rm_error_area(e);
      cu_rel_error_1(e);
    }
    items_.push_back(it);
  }
}

void RMAttributeValueResponse::AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t* error) {
  if (!itemAllowed()) return;
  std::lock_guard<std::mutex> lock(mu_);
  Item it{id, KZ_NONE, {}, rm_error_area(error)};
  if (!error) {
    cu_error_t* e = norq_rmf::RMPkgCommonError(RM_CERR_INTERNAL, "AttributeValueErrorResponse");
    it.error = rm_error_area(e);
    cu_rel_error_1(e);
  }
  items_.push_back(it);
}

void RMAttributeValueResponse::ResponseComplete() {
  if (!beginEnd()) return;
  emit(nullptr);
}

unsigned RMAttributeValueResponse::valueCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  unsigned n = 0;
  for (auto& i : items_) n += i.error.code == 0;
  return n;
}

void RMAttributeValueResponse::emit(const cu_error_t* whole) {
  std::uint16_t code = ctx_.header.code;
  bool resource = ctx_.header.target_kind == rmp::kTargetResource;
  std::vector<Item> items;
  {
    std::lock_guard<std::mutex> lock(mu_);
    items = items_;
  }
  bool monitor = code == rmp::kCmdStartMonitor, caching = code == rmp::kCmdEnablePattrNot;
  if (whole && items.empty()) {
    // The whole request failed: every id asked for gets the error.
    for (rm_attribute_id_t id : rm_request_ids(ctx_)) items.push_back(Item{id, KZ_NONE, {}, rm_error_area(whole)});
  }
  if (redirect_) {
    items.clear();
    for (rm_attribute_id_t id : rm_request_ids(ctx_)) {
      Item it{id, KZ_NONE, {}, {}};
      it.error.code = rmp::kErrOnOtherNode;
      items.push_back(it);
    }
  }
  if (monitor) {
    std::vector<rmp::MonitorRspOut> out;
    for (auto& i : items) {
      rmp::MonitorRspOut o;
      o.id = i.id;
      o.type = i.type;
      o.value = i.value;
      o.error = i.error;
      restrict_monitor_error(&o.error, resource);
      if (o.error.code == 0) rm_place_monitored_value(ctx_, i.id, i.type, i.value, &o.shm_offset, &o.flags);
      out.push_back(std::move(o));
    }
    if (out.empty()) {
      // Every id was taken already: the daemon still needs one entry per id.
      for (rm_attribute_id_t id : rm_request_ids(ctx_)) {
        rmp::MonitorRspOut o;
        o.id = id;
        o.flags = rmp::kMonValueLater;
        out.push_back(o);
      }
    }
    send(rmp::make_start_monitor_rsp(header(redirect_ != 0), out));
    return;
  }
  std::vector<rmp::ValueRspOut> out;
  for (auto& i : items) {
    rmp::ValueRspOut o;
    o.id = i.id;
    o.type = i.type;
    o.value = i.value;
    o.error = i.error;
    if (caching) restrict_monitor_error(&o.error, resource);
    out.push_back(std::move(o));
  }
  if (caching && out.empty()) {
    for (rm_attribute_id_t id : rm_request_ids(ctx_)) {
      rmp::ValueRspOut o;
      o.id = id;
      o.type = KZ_NONE;
      out.push_back(o);
    }
  }
  send(rmp::make_value_rsp(header(redirect_ != 0), out));
}

// ---- attribute ids

void RMAttributeIdResponse::AttributeIdResponse(rm_attribute_id_t id, const cu_error_t* error) {
  if (!itemAllowed()) return;
  std::lock_guard<std::mutex> lock(mu_);
  rmp::IndexOut o;
  o.id = static_cast<std::uint32_t>(id);
  o.error = rm_error_area(error);
  items_.push_back(std::move(o));
}

void RMAttributeIdResponse::ResponseComplete() {
  if (!beginEnd()) return;
  emit(nullptr);
}

void RMAttributeIdResponse::emit(const cu_error_t* whole) {
  std::vector<rmp::IndexOut> items;
  {
    std::lock_guard<std::mutex> lock(mu_);
    items = items_;
  }
  std::uint16_t code = ctx_.header.code;
  bool resource = ctx_.header.target_kind == rmp::kTargetResource;
  if (redirect_ || (whole && items.empty())) {
    items.clear();
    for (rm_attribute_id_t id : rm_request_ids(ctx_)) {
      rmp::IndexOut o;
      o.id = static_cast<std::uint32_t>(id);
      o.error = rm_error_area(whole);
      if (redirect_) o.error.code = rmp::kErrOnOtherNode;
      items.push_back(std::move(o));
    }
  }
  if (code == rmp::kCmdStopMonitor) rm_free_monitored_values(ctx_);
  if (code == rmp::kCmdDisablePattrNot || code == rmp::kCmdStopMonitor) {
    // Only "not monitored" (resources) is an accepted error here.
    for (auto& o : items)
      if (o.error.code != 0 && !(resource && o.error.code == rmp::kErrNotMonitored)) o.error = rmp::ErrorArea{};
    if (items.empty())
      for (rm_attribute_id_t id : rm_request_ids(ctx_)) {
        rmp::IndexOut o;
        o.id = static_cast<std::uint32_t>(id);
        items.push_back(o);
      }
  }
  send(rmp::make_index_rsp(header(redirect_ != 0), items));
}

// ---- enumerate

void RMEnumResourcesResponse::EnumerateResourcesResponse(const kz_resource_handle_t* handle) {
  if (!handle || !itemAllowed()) return;
  std::lock_guard<std::mutex> lock(mu_);
  handles_.push_back(*handle);
}

void RMEnumResourcesResponse::ResponseComplete() {
  if (!beginEnd()) return;
  emit(nullptr);
}

void RMEnumResourcesResponse::ResponseCompleteError(const cu_error_t* error) {
  if (!beginEnd()) return;
  cu_error_t* fallback = error ? nullptr : norq_rmf::RMPkgCommonError(RM_CERR_INTERNAL, "ResponseCompleteError");
  emit(error ? error : fallback);
  cu_rel_error_1(fallback);
}

void RMEnumResourcesResponse::emit(const cu_error_t* whole) {
  std::vector<kz_resource_handle_t> handles;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handles = handles_;
  }
  rmp::ErrorArea a = rm_error_area(whole);
  if (redirect_) a.code = rmp::kErrOnOtherNode;
  // An error together with handles is refused by the daemon.
  if (a.code) handles.clear();
  send(rmp::make_handles_rsp(header(redirect_ != 0), a.code ? &a : nullptr, handles));
}

// ---- validate

void RMValidateResourceHandlesResponse::ValidateResourceHandlesResponse(const kz_resource_handle_t* handle,
                                                                        const cu_error_t* error) {
  if (!handle || !itemAllowed()) return;
  std::lock_guard<std::mutex> lock(mu_);
  rmp::ValidateOut o;
  o.handle = *handle;
  o.error = rm_error_area(error);
  items_.push_back(std::move(o));
}

void RMValidateResourceHandlesResponse::ResponseComplete() {
  if (!beginEnd()) return;
  emit(nullptr);
}

void RMValidateResourceHandlesResponse::emit(const cu_error_t* whole) {
  std::vector<rmp::ValidateOut> items;
  {
    std::lock_guard<std::mutex> lock(mu_);
    items = items_;
  }
  if (whole || redirect_) {
    items.clear();
    for (const auto& h : rm_request_handles(ctx_)) {
      rmp::ValidateOut o;
      o.handle = h;
      o.error = rm_error_area(whole);
      if (redirect_) o.error.code = rmp::kErrOnOtherNode;
      items.push_back(std::move(o));
    }
  }
  send(rmp::make_validate_rsp(header(redirect_ != 0), items));
}

// ---- define and undefine

void RMDefineResourceResponse::DefineResourceResponse(const kz_resource_handle_t* handle, const cu_error_t* error) {
  if (!beginEnd()) return;
  if (handle) handle_ = *handle;
  cu_error_t* fallback = !handle && !error ? norq_rmf::RMPkgCommonError(RM_CERR_INTERNAL, "DefineResourceResponse") : nullptr;
  emit(error ? error : fallback);
  cu_rel_error_1(fallback);
}

void RMDefineResourceResponse::emit(const cu_error_t* whole) {
  rmp::ErrorArea a = rm_error_area(whole);
  if (redirect_) a.code = rmp::kErrOnOtherNode;
  send(rmp::make_define_rsp(header(redirect_ != 0), handle_, a.code ? &a : nullptr));
}

void RMUndefineResourcesResponse::UndefineResourcesResponse(const kz_resource_handle_t* handle,
                                                            const cu_error_t* error) {
  if (!itemAllowed()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (handle) handle_ = *handle;
  // The daemon sends one handle per command: the first error is kept.
  if (!has_ || error_.code == 0) error_ = rm_error_area(error);
  has_ = true;
}

void RMUndefineResourcesResponse::ResponseComplete() {
  if (!beginEnd()) return;
  emit(nullptr);
}

void RMUndefineResourcesResponse::emit(const cu_error_t* whole) {
  rmp::ErrorArea a;
  kz_resource_handle_t h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    a = whole ? rm_error_area(whole) : error_;
    h = handle_;
  }
  if (redirect_) a.code = rmp::kErrOnOtherNode;
  auto hs = rm_request_handles(ctx_);
  if (!hs.empty() && h.header == 0 && h.id1 == 0 && h.id3 == 0) h = hs[0];
  send(rmp::make_define_rsp(header(redirect_ != 0), h, a.code ? &a : nullptr));
}

// ---- actions

RMActionResponse::~RMActionResponse() {
  for (auto& i : items_)
    if (i.output) {
      kz_value_t v{};
      v.ptr_sd = i.output;
      norq_rmf::rm_free_value(KZ_SD_PTR, v);
    }
}

void RMActionResponse::ActionResponse(int actionId, const kz_structured_data_t* output) {
  if (!itemAllowed()) return;
  kz_value_t in{}, copy{};
  in.ptr_sd = const_cast<kz_structured_data_t*>(output);
  Item it{actionId, nullptr, {}};
  if (output && norq_rmf::rm_copy_value(KZ_SD_PTR, in, &copy)) it.output = copy.ptr_sd;
  if (!it.output) {
    // An answer without output is an empty record.
    static kz_structured_data_t empty{};
    kz_value_t e{};
    e.ptr_sd = &empty;
    norq_rmf::rm_copy_value(KZ_SD_PTR, e, &copy);
    it.output = copy.ptr_sd;
  }
  std::lock_guard<std::mutex> lock(mu_);
  items_.push_back(it);
}

void RMActionResponse::ActionErrorResponse(int actionId, const cu_error_t* error) {
  if (!itemAllowed()) return;
  std::lock_guard<std::mutex> lock(mu_);
  Item it{actionId, nullptr, rm_error_area(error)};
  if (it.error.code == 0) it.error.code = RM_CERR_INTERNAL;
  items_.push_back(it);
}

void RMActionResponse::SendResponse() {
  std::vector<Item> part;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_ || items_.size() < 2) return;
    part.assign(items_.begin(), items_.end() - 1);
    items_.erase(items_.begin(), items_.end() - 1);
    for (const Item& i : part) sentResults_ |= i.output != nullptr;
  }
  std::vector<rmp::ActionOut> out;
  for (const Item& i : part) {
    rmp::ActionOut o;
    o.w0 = static_cast<std::uint32_t>(i.actionId);
    o.has_result = i.output != nullptr;
    if (i.output) o.result.ptr_sd = i.output;
    o.error = i.error;
    out.push_back(std::move(o));
  }
  rmp::ResponseHeader h = header(false);
  h.flags = static_cast<std::uint16_t>(h.flags & ~rmp::kRspLast);
  send(rmp::make_action_rsp(h, nullptr, out));
  for (const Item& i : part)
    if (i.output) {
      kz_value_t v{};
      v.ptr_sd = i.output;
      norq_rmf::rm_free_value(KZ_SD_PTR, v);
    }
}

void RMActionResponse::ResponseComplete() {
  if (!beginEnd()) return;
  emit(nullptr);
}

void RMActionResponse::emit(const cu_error_t* whole) {
  std::vector<rmp::ActionOut> out;
  rmp::ErrorArea a = rm_error_area(whole);
  if (redirect_) a.code = rmp::kErrOnOtherNode;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!a.code) {
      for (auto& i : items_) {
        rmp::ActionOut o;
        o.w0 = static_cast<std::uint32_t>(i.actionId);
        o.has_result = i.output != nullptr;
        if (i.output) o.result.ptr_sd = i.output;
        o.error = i.error;
        out.push_back(std::move(o));
      }
      // A request whose only answers are errors fails as a whole with the first.
      bool any_ok = sentResults_;
      for (auto& o : out) any_ok |= o.has_result;
      if (!out.empty() && !any_ok) a = out.front().error;
    }
  }
  send(rmp::make_action_rsp(header(redirect_ != 0), a.code ? &a : nullptr, out));
}

}  // namespace norq_rmf2v
