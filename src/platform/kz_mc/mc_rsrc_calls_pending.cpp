// Stand-ins for the resource calls of mc_rsrc_calls.h until the library's
// own implementations arrive: each checks its session and answers
// MC_ENOTBUILT with an error object that says so, so that a command reports
// a clear error instead of failing to link.
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc_rsrc_calls.h"
#include "platform/kz_mc/mc_session.h"

namespace {
// Common end of the calls below. A handle that is not 0 must name a known session; 0 skips that
// lookup, for a call that has no session handle to give.
int not_built(mc_sess_hndl_t s, const char* fn) {
  if (s != 0 && !kzmc::find_session(s)) return MC_ENOSESSION;
  return cu_set_error_1(MC_ENOTBUILT, nullptr, nullptr, 0, 0, "%1$s: this request is not available in this build.",
                        fn);
}
}  // namespace

int mc_query_p_handle_bp_1(mc_sess_hndl_t s, mc_query_rsp_t** rsp, kz_resource_handle_t, const char* const*,
                           std::uint32_t) {
  // The response is cleared before the session is looked up, so the caller finds null even when
  // the handle is unknown. The pointer itself may be null.
  if (rsp) *rsp = nullptr;
  // The name in the message goes without the numeric suffix of the function, here and in the calls
  // below.
  return not_built(s, "mc_query_p_handle_bp");
}
int mc_query_d_handle_bp_1(mc_sess_hndl_t s, mc_query_rsp_t** rsp, kz_resource_handle_t, const char* const*,
                           std::uint32_t) {
  if (rsp) *rsp = nullptr;
  return not_built(s, "mc_query_d_handle_bp");
}
int mc_class_query_p_bp_3(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count, const char*,
                          const char* const*, std::uint32_t, const char* const*, std::uint32_t) {
  // Response and count are cleared together, so a loop over the count runs zero times after the
  // failure.
  if (rsp) *rsp = nullptr;
  if (count) *count = 0;
  return not_built(s, "mc_class_query_p_bp");
}
int mc_class_query_d_bp_3(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count, const char*,
                          const char* const*, std::uint32_t, const char* const*, std::uint32_t) {
  if (rsp) *rsp = nullptr;
  if (count) *count = 0;
  return not_built(s, "mc_class_query_d_bp");
}
int mc_define_resource_bp_1(mc_sess_hndl_t s, mc_define_rsrc_rsp_t** rsp, const char*, const mc_attribute_t*,
                            std::uint32_t, const kz_structured_data_t*) {
  if (rsp) *rsp = nullptr;
  return not_built(s, "mc_define_resource_bp");
}
// mc_start_cmd_grp_1, mc_send_cmd_grp_wait_1 and mc_cancel_cmd_grp_1 are the
// library's own (mc_cmds.cpp).
int mc_undefine_resource_ap_1(mc_cmdgrp_hndl_t, mc_undefine_rsrc_rsp_t** rsp, kz_resource_handle_t,
                              const kz_structured_data_t*) {
  // This call gets a command-group handle and not a session, so 0 is passed below and no session
  // is checked. The group handle is not looked at.
  if (rsp) *rsp = nullptr;
  return not_built(0, "mc_undefine_resource_ap");
}
int mc_set_handle_bp_1(mc_sess_hndl_t s, mc_set_rsp_t** rsp, kz_resource_handle_t, const mc_attribute_t*,
                       std::uint32_t) {
  if (rsp) *rsp = nullptr;
  return not_built(s, "mc_set_handle_bp");
}
int mc_class_set_bp_3(mc_sess_hndl_t s, mc_class_set_rsp_3_t** rsp, std::uint32_t* count, const char*,
                      const char* const*, std::uint32_t, const mc_attribute_t*, std::uint32_t) {
  // The class name, peer domains and attributes are not examined, so bad arguments give the same
  // answer as good ones.
  if (rsp) *rsp = nullptr;
  if (count) *count = 0;
  return not_built(s, "mc_class_set_bp");
}
int mc_invoke_class_action_bc_3(mc_sess_hndl_t s, mc_class_action_cb_3_t*, void*, const char*, const char*,
                                const char* const*, std::uint32_t, mc_list_usage_t, const kz_structured_data_t*) {
  // The callback is not called: the return value and the error object are the whole answer, and a
  // caller must not wait for a response element.
  return not_built(s, "mc_invoke_class_action_bc");
}
int mc_invoke_action_bc_1(mc_sess_hndl_t s, mc_action_cb_t*, void*, kz_resource_handle_t, const char*,
                          const kz_structured_data_t*) {
  // As with the class action, nothing reaches the callback.
  return not_built(s, "mc_invoke_action_bc");
}
int mc_online_bp_2(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, kz_resource_handle_t, const char* const*,
                   std::uint32_t, const kz_structured_data_t*) {
  if (rsp) *rsp = nullptr;
  return not_built(s, "mc_online_bp");
}
int mc_offline_bp_2(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, mc_offline_opts_t, kz_resource_handle_t,
                    const kz_structured_data_t*) {
  // The options and the handle are ignored; only the response pointer is touched, and nothing goes
  // offline.
  if (rsp) *rsp = nullptr;
  return not_built(s, "mc_offline_bp");
}
int mc_reset_bp_2(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, kz_resource_handle_t, const kz_structured_data_t*) {
  if (rsp) *rsp = nullptr;
  return not_built(s, "mc_reset_bp");
}
int mc_refresh_config_bp_1(mc_sess_hndl_t s, mc_class_name_rsp_t** rsp, std::uint32_t* count, const char*) {
  // Both outputs may be null, so each is tested on its own before it is cleared.
  if (rsp) *rsp = nullptr;
  if (count) *count = 0;
  return not_built(s, "mc_refresh_config_bp");
}
