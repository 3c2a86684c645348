#include "reactiond/audit/er_audit_log.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_qdef.h"
#include "reactiond/core/audit_records.h"
#include "reactiond/core/last_error.h"
#include "reactiond/core/reaction_messages.h"

namespace reaction {

namespace {

void trace(const std::string& text) {
  if (ERAuditLog::tracer()) ERAuditLog::tracer()(text.c_str());
}

std::string last_error_or_default() {
  std::string s = last_error_text();
  return s.empty() ? "no errormsg in cumsg" : s;
}

mc_attribute_t attr(const char* name, kz_data_type_t t, kz_value_t v) {
  mc_attribute_t a{};
  a.mc_at_name = const_cast<char*>(name);
  a.mc_at_dtype = t;
  a.mc_at_value = v;
  return a;
}
kz_value_t text(const char* s) {
  kz_value_t v{};
  v.ptr_char = const_cast<char*>(s);
  return v;
}
kz_value_t u32(std::uint32_t x) {
  kz_value_t v{};
  v.val_uint32 = x;
  return v;
}

// The handles of a class's resources matching a selection; -1 when the call failed.
int enumerate(mc_sess_hndl_t s, const char* cls, const char* select, kz_resource_handle_t* first) {
  mc_enumerate_rsp_t* rsp = nullptr;
  std::uint32_t count = 0;
  int rc = mc_enumerate_resources_bp(s, &rsp, &count, cls, select);
  if (rc != 0) {
    trace(std::string("enumerate ") + cls + ": " + last_error_or_default());
    mc_free_response(rsp);
    return -1;
  }
  int n = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (n == 0 && rsp[i].mc_rsrc_handle_count && first) *first = rsp[i].mc_rsrc_handles[0];
    n += static_cast<int>(rsp[i].mc_rsrc_handle_count);
  }
  mc_free_response(rsp);
  return n;
}

bool define(mc_sess_hndl_t s, const char* cls, const std::vector<mc_attribute_t>& attrs) {
  mc_define_rsrc_rsp_t* rsp = nullptr;
  int rc = mc_define_resource_bp(s, &rsp, cls, attrs.data(), static_cast<std::uint32_t>(attrs.size()), nullptr);
  bool ok = rc == 0 && rsp && rsp->mc_error.mc_errnum == 0;
  if (!ok)
    trace(std::string("define ") + cls + ": " +
          (rc ? last_error_or_default() : rsp && rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "no errormsg"));
  mc_free_response(rsp);
  return ok;
}

}  // namespace

std::function<void(const char*)>& ERAuditLog::tracer() {
  static std::function<void(const char*)> t;
  return t;
}

ERAuditLog::ERAuditLog() = default;

void ERAuditLog::setSession(mc_sess_hndl_t s) {
  std::lock_guard<std::mutex> l(mu_);
  session_ = s;
  haveSession_ = true;
  handleKnown_ = false;
}

void ERAuditLog::clearSession() {
  std::lock_guard<std::mutex> l(mu_);
  haveSession_ = false;
  handleKnown_ = false;
}

mc_sess_hndl_t ERAuditLog::session() const {
  std::lock_guard<std::mutex> l(mu_);
  return session_;
}

bool ERAuditLog::hasSession() const {
  std::lock_guard<std::mutex> l(mu_);
  return haveSession_;
}

int ERAuditLog::defineAuditSS() {
  if (!hasSession()) return 1;
  mc_sess_hndl_t s = session();
  std::string select = std::string("Name == \"") + kAuditSubsystem + "\"";
  if (enumerate(s, "ZEQ.AuditLog", select.c_str(), nullptr) > 0) {
    subsystem_ = true;
    return 0;
  }
  std::vector<mc_attribute_t> a = {attr("Name", KZ_CHAR_PTR, text(kAuditSubsystem)),
                                   attr("MessageCatalog", KZ_CHAR_PTR, text(kCatalog)),
                                   attr("MessageSet", KZ_UINT32, u32(1)),
                                   attr("DescriptionId", KZ_UINT32, u32(kMsgSubsystemDescription))};
  if (!define(s, "ZEQ.AuditLog", a)) return 1;
  subsystem_ = true;
  return 0;
}

int ERAuditLog::defineAuditTP() {
  if (!hasSession()) return 1;
  mc_sess_hndl_t s = session();
  std::string select = std::string("Subsystem == \"") + kAuditSubsystem + "\" && TemplateId <= " +
                       std::to_string(kLastTemplate);
  if (enumerate(s, "ZEQ.AuditLogTemplate", select.c_str(), nullptr) >= static_cast<int>(kLastTemplate)) {
    templates_ = true;
    return 0;
  }
  int done = 0;
  for (const TemplateDefinition& t : template_definitions()) {
    // The field definitions: seven elements each.
    std::vector<std::vector<kz_sd_element_t>> elems;
    std::vector<std::vector<unsigned char>> blocks;
    for (int f : t.fields) {
      const FieldDefinition& d = field_definition(f);
      std::vector<unsigned char> b(KZ_SD_SIZE(7), 0);
      auto* sd = reinterpret_cast<kz_structured_data_t*>(b.data());
      sd->count = 7;
      sd->elements[0].type = KZ_CHAR_PTR;
      sd->elements[0].value.ptr_char = const_cast<char*>(d.name);
      sd->elements[1].type = KZ_UINT32;
      sd->elements[1].value.val_uint32 = d.type;
      sd->elements[2].type = KZ_UINT32;
      sd->elements[2].value.val_uint32 = d.displayMsg;
      sd->elements[3].type = KZ_CHAR_PTR;
      sd->elements[3].value.ptr_char = const_cast<char*>(rx_text(static_cast<int>(d.displayMsg)));
      sd->elements[4].type = KZ_UINT32;
      sd->elements[4].value.val_uint32 = d.descriptionMsg;
      sd->elements[5].type = KZ_CHAR_PTR;
      sd->elements[5].value.ptr_char = const_cast<char*>(rx_text(static_cast<int>(d.descriptionMsg)));
      sd->elements[6].type = KZ_UINT32;
      sd->elements[6].value.val_uint32 = d.properties;
      blocks.push_back(std::move(b));
    }
    std::vector<unsigned char> arr(KZ_ARRAY_SIZE(blocks.size()), 0);
    auto* a = reinterpret_cast<kz_array_t*>(arr.data());
    a->count = static_cast<std::uint32_t>(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
      a->elements[i].ptr_sd = reinterpret_cast<kz_structured_data_t*>(blocks[i].data());
    kz_value_t fd{};
    fd.ptr_array = a;
    std::vector<mc_attribute_t> attrs = {attr("TemplateId", KZ_UINT32, u32(t.id)),
                                         attr("Subsystem", KZ_CHAR_PTR, text(kAuditSubsystem)),
                                         attr("FieldDefinitions", KZ_SD_PTR_ARRAY, fd),
                                         attr("FormatMessageId", KZ_UINT32, u32(t.formatMsg)),
                                         attr("FormatMessageText", KZ_CHAR_PTR,
                                              text(rx_text(static_cast<int>(t.formatMsg))))};
    if (define(s, "ZEQ.AuditLogTemplate", attrs)) ++done;
  }
  if (done == static_cast<int>(template_definitions().size())) {
    templates_ = true;
    return 0;
  }
  // Templates that existed already were refused: count what is there now.
  if (enumerate(s, "ZEQ.AuditLogTemplate", select.c_str(), nullptr) >= static_cast<int>(kLastTemplate)) {
    templates_ = true;
    return 0;
  }
  return 1;
}

bool ERAuditLog::subsystemHandle(kz_resource_handle_t* h, bool refresh) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!haveSession_) return false;
    if (handleKnown_ && !refresh) {
      *h = handle_;
      return true;
    }
  }
  std::string select = std::string("Name == \"") + kAuditSubsystem + "\"";
  kz_resource_handle_t found{};
  if (enumerate(session(), "ZEQ.AuditLog", select.c_str(), &found) <= 0) {
    trace("Cannot get REACTION resource handle");
    return false;
  }
  std::lock_guard<std::mutex> l(mu_);
  handle_ = found;
  handleKnown_ = true;
  *h = found;
  return true;
}

void ERAuditLog::write(AuditRecord& record) {
  if (!hasSession()) {
    trace("audit record dropped: no session");
    return;
  }
  kz_resource_handle_t h{};
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!subsystemHandle(&h, attempt > 0)) return;
    mc_action_rsp_t* rsp = nullptr;
    std::uint32_t count = 0;
    int rc = mc_invoke_action_bp(session(), &rsp, &count, &h, "AddRecord", record.sd());
    std::uint32_t err = rc == 0 && count ? rsp[0].mc_error.mc_errnum : 0;
    std::string msg = rc ? last_error_or_default()
                         : err && rsp[0].mc_error.mc_error_msg ? rsp[0].mc_error.mc_error_msg : "";
    mc_free_response(rsp);
    if (rc == 0 && err == 0) return;
    trace("Error in addAuditRecord_cb: " + msg);
    // The subsystem may have been defined again: look its handle up once more.
    if (rc != 0) return;
  }
}

}  // namespace reaction
