// libkz_mc requests that a resource manager answers through the daemon: queries of
// persistent and dynamic attributes, define and undefine, set, class and resource
// actions, online, offline, reset, refresh and handle validation; and command
// groups that send several requests at once (ordered groups run all or nothing).
//
// "bp" calls block until the last answer element of their command and return the
// elements as one array (texts and values in the same allocation) with their count,
// freed with mc_free_response. "bc" calls hand each element to the callback, on the
// calling thread, before they return; the callback frees what it is given. "ap" and
// "ac" calls put a request into a command group; mc_send_cmd_grp_wait_1 sends the
// group, waits for every answer and fills the responses (calls the callbacks) in
// the order the requests were added. An element whose own error is not 0 is still
// returned (its mc_error says why); a call fails only when the request could not be
// made (MC_EINVAL, a session code) or the daemon's answer was not a well-formed
// response (MC_EPROTO).
//
// Values given (define, set, action input) are kz_value_t of their type; pointer
// values are read until the call returns.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_rsp.h"

// An attribute: in an answer its name, id, type and value; given to define and
// set, its name, type and value (the id is not read).
typedef struct {
  char* mc_at_name;
  std::int32_t mc_at_id;
  kz_data_type_t mc_at_dtype;  // KZ_NONE: no value
  kz_value_t mc_at_value;
} mc_attribute_t;

// A query answer: one resource's (or the class's) attributes.
typedef struct {
  mc_errnum_t mc_error;
  kz_resource_handle_t mc_rsrc_hndl;
  char* mc_class_name;
  char* mc_node_name;          // none: a query's answer names no node
  char* mc_peer_domain_name;   // class queries of version 0x14
  mc_attribute_t* mc_attrs;
  std::uint32_t mc_attr_count;
} mc_query_rsp_t;
typedef mc_query_rsp_t mc_class_query_rsp_3_t;

typedef struct {
  mc_errnum_t mc_error;
  char* mc_class_name;
  kz_resource_handle_t mc_rsrc_hndl;  // the resource defined or undefined
} mc_define_rsrc_rsp_t;
typedef mc_define_rsrc_rsp_t mc_undefine_rsrc_rsp_t;

// An attribute the manager refused to set, with its error.
typedef struct {
  std::uint32_t mc_errnum;
  char* mc_error_msg;
  char* mc_at_name;
} mc_error_attr_t;

typedef struct {
  mc_errnum_t mc_error;
  kz_resource_handle_t mc_rsrc_hndl;
  char* mc_class_name;
  char* mc_peer_domain_name;
  mc_error_attr_t* mc_err_attrs;
  std::uint32_t mc_err_attr_count;
} mc_set_rsp_t;
typedef mc_set_rsp_t mc_class_set_rsp_3_t;

typedef struct {
  mc_errnum_t mc_error;
  kz_resource_handle_t mc_rsrc_hndl;
} mc_rsrc_hndl_rsp_t;

typedef struct {
  mc_errnum_t mc_error;
  char* mc_class_name;
} mc_class_name_rsp_t;

typedef struct {
  mc_errnum_t mc_error;
  kz_resource_handle_t mc_rsrc_hndl;  // the class's handle for a class action
  char* mc_class_name;
  kz_structured_data_t* mc_data;      // the action's result, none when it has none
  std::uint32_t mc_count;             // 1 with a result, else 0
} mc_action_rsp_t;

typedef void (*mc_action_cb_t)(mc_sess_hndl_t session, mc_action_rsp_t* response, void* arg);

// ---- queries
int mc_query_p_select_bp(mc_sess_hndl_t s, mc_query_rsp_t** rsp, std::uint32_t* count, const char* class_name,
                         const char* select, const char* const* names, std::uint32_t name_count);
int mc_query_d_select_bp(mc_sess_hndl_t s, mc_query_rsp_t** rsp, std::uint32_t* count, const char* class_name,
                         const char* select, const char* const* names, std::uint32_t name_count);
int mc_query_p_handle_bp(mc_sess_hndl_t s, mc_query_rsp_t** rsp, const kz_resource_handle_t* handle,
                         const char* const* names, std::uint32_t name_count);
int mc_query_d_handle_bp(mc_sess_hndl_t s, mc_query_rsp_t** rsp, const kz_resource_handle_t* handle,
                         const char* const* names, std::uint32_t name_count);
// The class's own attributes.
int mc_class_query_p_bp(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                        const char* const* names, std::uint32_t name_count);
int mc_class_query_d_bp(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                        const char* const* names, std::uint32_t name_count);

// ---- changes
int mc_define_resource_bp(mc_sess_hndl_t s, mc_define_rsrc_rsp_t** rsp, const char* class_name,
                          const mc_attribute_t* attrs, std::uint32_t count, const kz_structured_data_t* define_args);
int mc_undefine_resource_bp(mc_sess_hndl_t s, mc_undefine_rsrc_rsp_t** rsp, const kz_resource_handle_t* handle,
                            const kz_structured_data_t* args);
int mc_set_handle_bp(mc_sess_hndl_t s, mc_set_rsp_t** rsp, const kz_resource_handle_t* handle,
                     const mc_attribute_t* attrs, std::uint32_t count);
int mc_set_select_bp(mc_sess_hndl_t s, mc_set_rsp_t** rsp, std::uint32_t* rsp_count, const char* class_name,
                     const char* select, const mc_attribute_t* attrs, std::uint32_t count);
int mc_class_set_bp(mc_sess_hndl_t s, mc_class_set_rsp_3_t** rsp, std::uint32_t* rsp_count, const char* class_name,
                    const mc_attribute_t* attrs, std::uint32_t count);
int mc_online_bp(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, const kz_resource_handle_t* handle,
                 const kz_structured_data_t* args);
int mc_offline_bp(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, std::uint32_t options, const kz_resource_handle_t* handle,
                  const kz_structured_data_t* args);
int mc_reset_bp(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, const kz_resource_handle_t* handle,
                const kz_structured_data_t* args);
int mc_refresh_config_bp(mc_sess_hndl_t s, mc_class_name_rsp_t** rsp, std::uint32_t* count, const char* class_name);
// One element per handle: its error 0 when the handle names a resource.
int mc_validate_rsrc_hndl_bp(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, std::uint32_t* count,
                             const kz_resource_handle_t* handles, std::uint32_t handle_count);

// ---- actions
int mc_invoke_action_bp(mc_sess_hndl_t s, mc_action_rsp_t** rsp, std::uint32_t* count,
                        const kz_resource_handle_t* handle, const char* action, const kz_structured_data_t* input);
int mc_invoke_action_bc(mc_sess_hndl_t s, mc_action_cb_t cb, void* arg, const kz_resource_handle_t* handle,
                        const char* action, const kz_structured_data_t* input);
int mc_invoke_class_action_bp(mc_sess_hndl_t s, mc_action_rsp_t** rsp, std::uint32_t* count, const char* class_name,
                              const char* action, const kz_structured_data_t* input);
int mc_invoke_class_action_bc(mc_sess_hndl_t s, mc_action_cb_t cb, void* arg, const char* class_name,
                              const char* action, const kz_structured_data_t* input);

// ---- command groups
typedef std::uint32_t mc_cmdgrp_hndl_t;
#define MC_CMD_GRP_OPTS_NONE 0
#define MC_CMD_GRP_OPTS_ORDERED 1  // all commands as one, all or nothing

int mc_start_cmd_grp_1(mc_sess_hndl_t s, unsigned options, mc_cmdgrp_hndl_t* group);
// The response pointers are filled by mc_send_cmd_grp_wait_1.
int mc_query_p_handle_ap_1(mc_cmdgrp_hndl_t g, mc_query_rsp_t** rsp, const kz_resource_handle_t* handle,
                           const char* const* names, std::uint32_t name_count);
int mc_set_handle_ap_1(mc_cmdgrp_hndl_t g, mc_set_rsp_t** rsp, const kz_resource_handle_t* handle,
                       const mc_attribute_t* attrs, std::uint32_t count);
int mc_online_ap_1(mc_cmdgrp_hndl_t g, mc_rsrc_hndl_rsp_t** rsp, const kz_resource_handle_t* handle,
                   const kz_structured_data_t* args);
int mc_undefine_resource_ap_1(mc_cmdgrp_hndl_t g, mc_undefine_rsrc_rsp_t** rsp, const kz_resource_handle_t* handle,
                              const kz_structured_data_t* args);
int mc_invoke_action_ac_1(mc_cmdgrp_hndl_t g, mc_action_cb_t cb, void* arg, const kz_resource_handle_t* handle,
                          const char* action, const kz_structured_data_t* input);
int mc_send_cmd_grp_wait_1(mc_cmdgrp_hndl_t g);
int mc_cancel_cmd_grp_1(mc_cmdgrp_hndl_t g);

namespace kzmc {
// The decoders of the answers above, from response records in host order; false
// when a record is not a well-formed answer (tests and the fuzz target).
bool decode_query(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_define(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_set(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_handle_rsp(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_class_name(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_action(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
}  // namespace kzmc
