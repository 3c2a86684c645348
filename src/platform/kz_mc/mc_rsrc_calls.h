// libkz_mc: the resource calls the resource commands make (queries, define
// and undefine, attribute changes, actions, online, offline, reset,
// refresh, command groups) with the response records they read.
//
// This block stands apart from the rest of the library on purpose: the
// definitions in mc_rsrc_calls_pending.cpp answer every call with
// MC_ENOTBUILT (and the thread's error object says so) until the library's
// own resource calls replace them; the declarations here are the ones the
// commands are written against.
#pragma once

#include <cstdint>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_rsp.h"

// The code of a call that this build does not carry yet.
#define MC_ENOTBUILT 10

typedef std::uint32_t mc_cmdgrp_hndl_t;
#define MC_CMD_GRP_OPTS_NONE 0

// How the names of a class action are meant: 0 node names, 1 peer domains.
typedef enum { MC_LIST_USAGE_NODES = 0, MC_LIST_USAGE_PEER_DOMAINS = 1 } mc_list_usage_t;
// Offline option: 1 asks for the offline the resource manager calls forced.
typedef std::uint32_t mc_offline_opts_t;

typedef struct {
  char* mc_at_name;
  std::int32_t mc_at_id;
  kz_data_type_t mc_at_dtype;
  kz_value_t mc_at_value;
} mc_attribute_t;

typedef struct {
  mc_errnum_t mc_error;
  kz_resource_handle_t mc_rsrc_hndl;
  mc_attribute_t* mc_attrs;
  std::uint32_t mc_attr_count;
} mc_query_rsp_t;

typedef struct {
  mc_errnum_t mc_error;
  char* mc_class_name;
  char* mc_peer_domain_name;
  mc_attribute_t* mc_attrs;
  std::uint32_t mc_attr_count;
} mc_class_query_rsp_3_t;

typedef struct {
  mc_errnum_t mc_error;
  char* mc_class_name;
  kz_resource_handle_t mc_rsrc_hndl;
} mc_define_rsrc_rsp_t;

typedef mc_define_rsrc_rsp_t mc_undefine_rsrc_rsp_t;

typedef struct {
  mc_errnum_t mc_error;
  char* mc_at_name;
} mc_error_attr_t;

typedef struct {
  mc_errnum_t mc_error;
  kz_resource_handle_t mc_rsrc_hndl;
  mc_error_attr_t* mc_err_attrs;
  std::uint32_t mc_err_attr_count;
} mc_set_rsp_t;

typedef struct {
  mc_errnum_t mc_error;
  char* mc_class_name;
  char* mc_peer_domain_name;
  mc_error_attr_t* mc_err_attrs;
  std::uint32_t mc_err_attr_count;
} mc_class_set_rsp_3_t;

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
  kz_resource_handle_t mc_rsrc_hndl;
  kz_structured_data_t** mc_data;
  std::uint32_t mc_count;
} mc_action_rsp_t;

typedef struct {
  mc_errnum_t mc_error;
  char* mc_class_name;
  char* mc_node_name;
  char* mc_peer_domain_name;
  kz_structured_data_t** mc_data;
  std::uint32_t mc_count;
} mc_class_action_rsp_3_t;

typedef void mc_action_cb_t(mc_sess_hndl_t session, mc_action_rsp_t* response, void* arg);
typedef void mc_class_action_cb_3_t(mc_sess_hndl_t session, mc_class_action_rsp_3_t* response, void* arg);

int mc_query_p_handle_bp_1(mc_sess_hndl_t s, mc_query_rsp_t** rsp, kz_resource_handle_t handle,
                           const char* const* names, std::uint32_t name_count);
int mc_query_d_handle_bp_1(mc_sess_hndl_t s, mc_query_rsp_t** rsp, kz_resource_handle_t handle,
                           const char* const* names, std::uint32_t name_count);
int mc_class_query_p_bp_3(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count,
                          const char* class_name, const char* const* peer_domains, std::uint32_t pd_count,
                          const char* const* names, std::uint32_t name_count);
int mc_class_query_d_bp_3(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count,
                          const char* class_name, const char* const* peer_domains, std::uint32_t pd_count,
                          const char* const* names, std::uint32_t name_count);
int mc_define_resource_bp_1(mc_sess_hndl_t s, mc_define_rsrc_rsp_t** rsp, const char* class_name,
                            const mc_attribute_t* attrs, std::uint32_t attr_count,
                            const kz_structured_data_t* define_args);
int mc_start_cmd_grp_1(mc_sess_hndl_t s, std::uint32_t options, mc_cmdgrp_hndl_t* group);
int mc_undefine_resource_ap_1(mc_cmdgrp_hndl_t group, mc_undefine_rsrc_rsp_t** rsp, kz_resource_handle_t handle,
                              const kz_structured_data_t* undefine_args);
int mc_send_cmd_grp_wait_1(mc_cmdgrp_hndl_t group);
int mc_cancel_cmd_grp_1(mc_cmdgrp_hndl_t group);
int mc_set_handle_bp_1(mc_sess_hndl_t s, mc_set_rsp_t** rsp, kz_resource_handle_t handle,
                       const mc_attribute_t* attrs, std::uint32_t attr_count);
int mc_class_set_bp_3(mc_sess_hndl_t s, mc_class_set_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                      const char* const* peer_domains, std::uint32_t pd_count, const mc_attribute_t* attrs,
                      std::uint32_t attr_count);
int mc_invoke_class_action_bc_3(mc_sess_hndl_t s, mc_class_action_cb_3_t* callback, void* arg,
                                const char* class_name, const char* action_name, const char* const* names,
                                std::uint32_t name_count, mc_list_usage_t list_usage,
                                const kz_structured_data_t* input);
int mc_invoke_action_bc_1(mc_sess_hndl_t s, mc_action_cb_t* callback, void* arg, kz_resource_handle_t handle,
                          const char* action_name, const kz_structured_data_t* input);
int mc_online_bp_2(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, kz_resource_handle_t handle,
                   const char* const* nodes, std::uint32_t node_count, const kz_structured_data_t* args);
int mc_offline_bp_2(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, mc_offline_opts_t options,
                    kz_resource_handle_t handle, const kz_structured_data_t* args);
int mc_reset_bp_2(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, kz_resource_handle_t handle,
                  const kz_structured_data_t* args);
int mc_refresh_config_bp_1(mc_sess_hndl_t s, mc_class_name_rsp_t** rsp, std::uint32_t* count,
                           const char* class_name);
