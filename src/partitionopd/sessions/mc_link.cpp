#include "partitionopd/sessions/mc_link.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "partitionopd/messages/partop_messages.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "platform/kz_mc/mc_rsrc_calls.h"

namespace partop {

namespace {

constexpr const char* kManagedNode = "ZEQ.ManagedNode";

std::string text_attr(const mc_attribute_t& a) {
  return a.mc_at_dtype == KZ_CHAR_PTR && a.mc_at_value.ptr_char ? a.mc_at_value.ptr_char : "";
}

SdValue value_of(const kz_sd_element_t& e) {
  SdValue v;
  v.type = static_cast<kz_data_type_t>(e.type);
  switch (e.type) {
    case KZ_INT32: v.i = e.value.val_int32, v.u = static_cast<std::uint32_t>(e.value.val_int32); break;
    case KZ_UINT32: v.u = e.value.val_uint32, v.i = e.value.val_uint32; break;
    case KZ_INT64: v.i = e.value.val_int64, v.u = static_cast<std::uint64_t>(e.value.val_int64); break;
    case KZ_UINT64: v.u = e.value.val_uint64, v.i = static_cast<std::int64_t>(e.value.val_uint64); break;
    case KZ_CHAR_PTR: v.text = e.value.ptr_char ? e.value.ptr_char : ""; break;
    case KZ_INT32_ARRAY:
      if (e.value.ptr_array)
        for (std::uint32_t k = 0; k < e.value.ptr_array->count; ++k) v.ints.push_back(e.value.ptr_array->elements[k].val_int32);
      break;
    default: break;
  }
  return v;
}

class McLink : public MonitorLink {
 public:
  ~McLink() override {
    end(Session::kLocal);
    end(Session::kDomain);
  }
  int start(Session s) override {
    mc_sess_hndl_t h = 0;
    int rc = mc_start_session(nullptr, 0, s == Session::kLocal ? 1 : 4, &h);
    if (rc == 0) slot(s) = h;
    return rc;
  }
  void end(Session s) override {
    mc_sess_hndl_t h = slot(s).exchange(0);
    if (h && mc_end_session(h) != 0) __VWarning("mc end_session fails");
  }
  bool active(Session s) const override { return slot(s) != 0; }
  int dispatch(Session s) override {
    mc_sess_hndl_t h = slot(s);
    return h ? mc_dispatch(h, MC_DISPATCH_OPTS_ASSIGN) : MC_ENOSESSION;
  }

  int managedNodes(std::vector<ManagedNodeRow>* out) override {
    out->clear();
    const char* names[] = {"Hostname", "ResourceHandle"};
    mc_query_rsp_t* r = nullptr;
    std::uint32_t n = 0;
    int rc = mc_query_p_select_bp(local(), &r, &n, kManagedNode, nullptr, names, 2);
    if (rc != 0) return rc;
    for (std::uint32_t i = 0; i < n; ++i) {
      ManagedNodeRow row;
      row.handle = r[i].mc_rsrc_hndl;
      bool host = false;
      for (std::uint32_t k = 0; k < r[i].mc_attr_count; ++k) {
        const mc_attribute_t& a = r[i].mc_attrs[k];
        if (a.mc_at_name && std::strcmp(a.mc_at_name, "Hostname") == 0) row.hostname = text_attr(a), host = true;
      }
      row.ok = r[i].mc_error.mc_errnum == 0 && host;
      out->push_back(row);
    }
    mc_free_response(r);
    return 0;
  }

  int nodeInfo(const kz_resource_handle_t& h, ManagedNodeInfo* out) override {
    const char* names[] = {"Name", "HWType", "HWModel", "HWSerialNum", "LParID", "DVXVersion"};
    mc_query_rsp_t* r = nullptr;
    int rc = mc_query_p_handle_bp(local(), &r, &h, names, 6);
    if (rc != 0) return rc;
    if (r && r->mc_error.mc_errnum) rc = static_cast<int>(r->mc_error.mc_errnum);
    for (std::uint32_t k = 0; r && k < r->mc_attr_count; ++k) {
      const mc_attribute_t& a = r->mc_attrs[k];
      std::string n = a.mc_at_name ? a.mc_at_name : "";
      std::string v = text_attr(a);
      if (n == "Name") out->name = v;
      else if (n == "HWType") out->hwType = v;
      else if (n == "HWModel") out->hwModel = v;
      else if (n == "HWSerialNum") out->hwSerial = v;
      else if (n == "LParID") out->lparId = v;
      else if (n == "DVXVersion") out->dvxVersion = v;
    }
    mc_free_response(r);
    return rc;
  }

  int nodeStatus(const kz_resource_handle_t& h, unsigned* errnum, unsigned* attrCount) override {
    const char* names[] = {"Status"};
    mc_query_rsp_t* r = nullptr;
    *errnum = *attrCount = 0;
    if (mc_query_d_handle_bp(local(), &r, &h, names, 1) != 0 || !r) return -1;
    *errnum = r->mc_error.mc_errnum;
    *attrCount = r->mc_attr_count;
    int status = -1;
    if (r->mc_error.mc_errnum == 0 && r->mc_attr_count == 1)
      status = r->mc_attrs[0].mc_at_dtype == KZ_INT32 ? r->mc_attrs[0].mc_at_value.val_int32
                                                       : static_cast<int>(r->mc_attrs[0].mc_at_value.val_uint32);
    mc_free_response(r);
    return status;
  }

  int registerEvents(EventSink* sink) override {
    sink_ = sink;
    mc_reg_rsp_t* r = nullptr;
    int first = 0;
    if (int rc = mc_reg_class_event_bp(local(), &r, 0, kManagedNode, nullptr, 0, "ResourceDefined", nullptr, class_cb,
                                       &defined_);
        rc != 0)
      __VError("rc_reg_class_event_bp fails.1 rc=%d!", first = rc);
    else if (r && r->mc_error.mc_errnum)
      __VError("mc_reg_class_select_bp.1 failed errnum=%u, msg=%s", r->mc_error.mc_errnum,
               r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
    mc_free_response(r);
    r = nullptr;
    if (int rc = mc_reg_class_event_bp(local(), &r, 0, kManagedNode, nullptr, 0, "ResourceUndefined", nullptr, class_cb,
                                       &undefined_);
        rc != 0)
      __VError("rc_reg_class_event fails.2 rc=%d!", rc);
    else if (r && r->mc_error.mc_errnum)
      __VError("mc_reg_class_select_bp.2 failed errnum=%u, msg=%s", r->mc_error.mc_errnum,
               r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
    mc_free_response(r);
    const char* names[] = {"ResourceHandle", "Hostname", "HWType", "HWModel", "HWSerialNum", "LParID"};
    r = nullptr;
    if (int rc = mc_reg_event_select_bp(local(), &r, 0, kManagedNode, nullptr, names, 6, "ConfigChanged", nullptr,
                                        node_cb, &config_);
        rc != 0)
      __VWarning("mc_reg_event_select_bp fails.3 rc=%d!", rc);
    mc_free_response(r);
    r = nullptr;
    if (int rc = mc_reg_event_select_bp(local(), &r, 0, kManagedNode, nullptr, names, 6,
                                        "(Status == 1) || (Status == 0) || (Status == 127)", nullptr, node_cb, &config_);
        rc != 0)
      __VError("\tmc_reg_event_select_bp fails.4 rc=%d!", rc);
    mc_free_response(r);
    return first;
  }

  int fleetSensitivity(int* value) override {
    int rc = fleetHandle(&fleet_);
    if (rc != 0) return rc;
    const char* names[] = {"Sensitivity"};
    mc_query_rsp_t* r = nullptr;
    rc = mc_query_p_handle_bp(local(), &r, &fleet_, names, 1);
    if (rc != 0) return rc;
    if (!r || r->mc_error.mc_errnum || r->mc_attr_count != 1) rc = -1;
    else {
      fleet_type_ = r->mc_attrs[0].mc_at_dtype;
      *value = fleet_type_ == KZ_UINT32 ? static_cast<int>(r->mc_attrs[0].mc_at_value.val_uint32)
                                        : r->mc_attrs[0].mc_at_value.val_int32;
    }
    mc_free_response(r);
    return rc;
  }

  int setFleetSensitivity(int value) override {
    mc_attribute_t a{};
    a.mc_at_name = const_cast<char*>("Sensitivity");
    a.mc_at_dtype = fleet_type_ == KZ_UINT32 ? KZ_UINT32 : KZ_INT32;
    if (a.mc_at_dtype == KZ_UINT32) a.mc_at_value.val_uint32 = static_cast<std::uint32_t>(value);
    else a.mc_at_value.val_int32 = value;
    mc_set_rsp_t* r = nullptr;
    int rc = mc_set_handle_bp(local(), &r, &fleet_, &a, 1);
    if (rc == 0 && r && r->mc_error.mc_errnum) rc = static_cast<int>(r->mc_error.mc_errnum);
    mc_free_response(r);
    return rc;
  }

  HostInfo hostInfo(const std::string& node) override {
    HostInfo h;
    const char* names[] = {"OSName", "KernelVersion", "DistributionName"};
    // The name comes from the console's partition list: quoted, so that a
    // quote or backslash in it cannot change what the selection asks.
    std::string select = "NodeNameList='";
    for (char c : node) {
      if (c == '\'' || c == '\\') select += '\\';
      select += c;
    }
    select += '\'';
    mc_query_rsp_t* r = nullptr;
    std::uint32_t n = 0;
    h.rc = mc_query_p_select_bp(domain(), &r, &n, "ZEQ.Host", select.c_str(), names, 3);
    if (h.rc != 0) return h;
    for (std::uint32_t i = 0; i < n; ++i) {
      h.answered = true;
      h.errnum = r[i].mc_error.mc_errnum;
      for (std::uint32_t k = 0; k < r[i].mc_attr_count; ++k) {
        std::string an = r[i].mc_attrs[k].mc_at_name ? r[i].mc_attrs[k].mc_at_name : "";
        if (an == "OSName") h.osName = text_attr(r[i].mc_attrs[k]);
        if (an == "KernelVersion") h.kernelVersion = text_attr(r[i].mc_attrs[k]);
      }
    }
    mc_free_response(r);
    return h;
  }

  DrmAnswer drmAction(const std::string& node, const char* action, const std::vector<SdValue>& input) override {
    DrmAnswer a;
    std::vector<unsigned char> buf(KZ_SD_SIZE(input.size()));
    auto* sd = reinterpret_cast<kz_structured_data_t*>(buf.data());
    sd->count = static_cast<std::uint32_t>(input.size());
    std::vector<std::vector<unsigned char>> arrays;
    std::vector<std::vector<char*>> words;
    for (std::size_t i = 0; i < input.size(); ++i) {
      kz_sd_element_t& e = sd->elements[i];
      e.type = input[i].type;
      if (input[i].type == KZ_CHAR_PTR) e.value.ptr_char = const_cast<char*>(input[i].text.c_str());
      else if (input[i].type == KZ_INT32) e.value.val_int32 = static_cast<std::int32_t>(input[i].i);
      else if (input[i].type == KZ_CHAR_PTR_ARRAY) {
        arrays.emplace_back(KZ_ARRAY_SIZE(input[i].words.size()));
        auto* arr = reinterpret_cast<kz_array_t*>(arrays.back().data());
        arr->count = static_cast<std::uint32_t>(input[i].words.size());
        for (std::size_t k = 0; k < input[i].words.size(); ++k)
          arr->elements[k].ptr_char = const_cast<char*>(input[i].words[k].c_str());
        e.value.ptr_array = arr;
      }
    }
    // The partition's own daemon runs it: the action names the partition's node.
    const char* names[] = {node.c_str()};
    a.rc = mc_invoke_class_action_bc_3(domain(), drm_answer, &a, "ZEQ.DRM", action, node.empty() ? nullptr : names,
                                       node.empty() ? 0 : 1, MC_LIST_USAGE_NODES, sd);
    return a;
  }

 private:
  // The first answer of the partition is the action's answer.
  static void drm_answer(mc_sess_hndl_t, mc_class_action_rsp_3_t* r, void* arg) {
    auto* a = static_cast<DrmAnswer*>(arg);
    if (!a->response) {
      a->response = true;
      a->errnum = r->mc_error.mc_errnum;
      if (r->mc_error.mc_error_msg) a->errmsg = r->mc_error.mc_error_msg;
      if (r->mc_data && r->mc_count) {
        a->data = true;
        a->elements = sd_values(r->mc_data);
      }
    }
    mc_free_response_1(r);
  }
  struct Reg {
    McLink* link;
    int kind;
  };
  static void class_cb(mc_sess_hndl_t, mc_event_2_t* e, void* arg) {
    auto* reg = static_cast<Reg*>(arg);
    mc_free_response(e);
    if (reg->link->sink_) reg->link->sink_->classEvent(reg->kind);
  }
  static void node_cb(mc_sess_hndl_t, mc_event_2_t* e, void* arg) {
    auto* reg = static_cast<Reg*>(arg);
    ManagedNodeEvent ev;
    ev.kind = reg->kind;
    ev.errnum = e->mc_error.mc_errnum;
    ev.flags = e->mc_event_flags;
    ev.attrCount = e->mc_attr_count;
    ev.handle = e->mc_rsrc_hndl;
    for (std::uint32_t k = 0; k < e->mc_attr_count; ++k) {
      const mc_attribute_t& a = e->mc_attrs[k];
      std::string n = a.mc_at_name ? a.mc_at_name : "";
      if (n == "Hostname") ev.hostname = text_attr(a);
      else if (n == "HWModel") ev.hwModel = text_attr(a);
      else if (n == "HWSerialNum") ev.hwSerial = text_attr(a);
      else if (n == "LParID") ev.lparId = text_attr(a);
      else if (n == "ResourceHandle" && a.mc_at_dtype == KZ_RSRC_HANDLE_PTR && a.mc_at_value.ptr_rsrc_handle)
        ev.handle = *a.mc_at_value.ptr_rsrc_handle;
      else if (n == "Status")
        ev.status = a.mc_at_dtype == KZ_INT32 ? a.mc_at_value.val_int32 : static_cast<int>(a.mc_at_value.val_uint32);
    }
    mc_free_response(e);
    if (reg->link->sink_) reg->link->sink_->nodeEvent(ev);
  }
  int fleetHandle(kz_resource_handle_t* out) {
    mc_enumerate_rsp_t* r = nullptr;
    std::uint32_t n = 0;
    int rc = mc_enumerate_resources_bp(local(), &r, &n, "ZEQ.FleetCtrl", "NodeNameList!='*'");
    if (rc != 0) {
      __VError("mc_enumerate_resources_bp fail rc=%d", rc);
      return rc;
    }
    std::uint32_t total = 0;
    rc = -1;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (r[i].mc_error.mc_errnum) {
        __VError("Can't get ZEQ.FleetCtrl i=%u 0x%x", i, r[i].mc_error.mc_errnum);
        rc = static_cast<int>(r[i].mc_error.mc_errnum);
        break;
      }
      for (std::uint32_t k = 0; k < r[i].mc_rsrc_handle_count; ++k, ++total) {
        *out = r[i].mc_rsrc_handles[k];
        rc = 0;
      }
    }
    if (total > 1) __VWarning("There are more than 1 FleetCtrl resource (%u)!", total);
    mc_free_response(r);
    return rc;
  }
  std::atomic<mc_sess_hndl_t>& slot(Session s) { return s == Session::kLocal ? local_ : domain_; }
  const std::atomic<mc_sess_hndl_t>& slot(Session s) const { return s == Session::kLocal ? local_ : domain_; }
  mc_sess_hndl_t local() const { return local_; }
  mc_sess_hndl_t domain() const { return domain_; }

  std::atomic<mc_sess_hndl_t> local_{0}, domain_{0};
  EventSink* sink_ = nullptr;
  Reg defined_{this, 1}, undefined_{this, 2}, config_{this, 3};
  kz_resource_handle_t fleet_{};
  kz_data_type_t fleet_type_ = KZ_INT32;
};

}  // namespace

std::unique_ptr<MonitorLink> make_mc_link() { return std::make_unique<McLink>(); }

std::vector<SdValue> sd_values(const kz_structured_data_t* sd) {
  std::vector<SdValue> out;
  for (std::uint32_t k = 0; sd && k < sd->count; ++k) out.push_back(value_of(sd->elements[k]));
  return out;
}

}  // namespace partop
