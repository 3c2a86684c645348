// libkz_mc event registrations: an event expression (and a re-arm expression) on
// an attribute of the resources a select string chooses, of one resource, or of
// the class; the callback that gets each event on the session's mc_dispatch
// thread; unregistration and the query of a registration's current state.
//
// Registration ids are chosen by the library, unique per session. A registration
// by select string follows its selection: resources that come to match are added
// and those that no longer match leave it (their last event carries
// MC_EVENT_UNASSIGN). The callback owns the event it is given and frees it with
// mc_free_response.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_mc/mc_cmds.h"

#define MC_REG_OPTS_NO_REG 1       // validate only: the answer's error is 0x30026
#define MC_REG_OPTS_IMMED_EVAL 2   // evaluate at once: an event even when the expression is false
#define MC_REG_OPTS_REARM_EVENT 4  // an event when the re-arm expression becomes true too

// Event flags (the daemon's bits).
#define MC_EVENT_RE_ARM 0x001       // the re-arm expression was true
#define MC_EVENT_EXPR_FALSE 0x002   // the expression was false (first or immediate evaluation)
#define MC_EVENT_IMMED_EVAL 0x004
#define MC_EVENT_REFRESH 0x008
#define MC_EVENT_ATTR_UNSUPPORTED 0x010
#define MC_EVENT_UNASSIGN 0x020     // the resource left the registration
#define MC_EVENT_UNASSIGN_NO_MATCH 0x080
#define MC_EVENT_UNASSIGN_NO_GROUP 0x100
#define MC_EVENT_QUERY_EVENT 0x200  // the event answers mc_query_event_bp (a first evaluation)

typedef struct {
  mc_errnum_t mc_error;  // an error event: why the registration cannot watch the resource
  std::uint32_t mc_registration_id;
  std::uint32_t mc_event_flags;
  std::int64_t mc_tv_sec;
  std::int32_t mc_tv_usec;
  kz_resource_handle_t mc_rsrc_hndl;
  char* mc_class_name;
  char* mc_node_name;
  mc_attribute_t* mc_attrs;  // the registered attribute first, then the extra ones
  std::uint32_t mc_attr_count;
} mc_event_2_t;

typedef void (*mc_event_cb_t)(mc_sess_hndl_t session, mc_event_2_t* event, void* arg);

typedef struct {
  mc_errnum_t mc_error;
  std::uint32_t mc_registration_id;
} mc_reg_rsp_t;

typedef struct {
  mc_errnum_t mc_error;
  std::uint32_t mc_registration_id;
  std::uint32_t mc_event_sent;  // the evaluation sent an event for this resource
} mc_query_event_rsp_t;

// `names`: extra persistent attributes each event carries.
int mc_reg_event_select_bp(mc_sess_hndl_t s, mc_reg_rsp_t** rsp, unsigned options, const char* class_name,
                           const char* select, const char* const* names, std::uint32_t name_count, const char* expr,
                           const char* rearm, mc_event_cb_t cb, void* arg);
int mc_reg_event_select_bp_2(mc_sess_hndl_t s, mc_reg_rsp_t** rsp, unsigned options, const char* class_name,
                             const char* select, const char* const* names, std::uint32_t name_count, const char* expr,
                             const char* rearm, mc_event_cb_t cb, void* arg);
int mc_reg_event_handle_bp(mc_sess_hndl_t s, mc_reg_rsp_t** rsp, unsigned options, const kz_resource_handle_t* handle,
                           const char* const* names, std::uint32_t name_count, const char* expr, const char* rearm,
                           mc_event_cb_t cb, void* arg);
int mc_reg_class_event_bp(mc_sess_hndl_t s, mc_reg_rsp_t** rsp, unsigned options, const char* class_name,
                          const char* const* names, std::uint32_t name_count, const char* expr, const char* rearm,
                          mc_event_cb_t cb, void* arg);
int mc_unreg_event_bp(mc_sess_hndl_t s, mc_reg_rsp_t** rsp, std::uint32_t reg_id);
// One element per resource of the registration; each evaluation that sends an event
// delivers it to the registration's callback.
int mc_query_event_bp(mc_sess_hndl_t s, mc_query_event_rsp_t** rsp, std::uint32_t* count, std::uint32_t reg_id);

namespace kzmc {
bool decode_event(const std::vector<std::uint8_t>& record, void** out);
bool decode_reg(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_query_event(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
}  // namespace kzmc
