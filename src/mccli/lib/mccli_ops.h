// The library's operations on resources and classes, each over one or a few
// client-library calls: handle listing, attribute queries, define and
// undefine, attribute changes, actions, online, offline, reset, refresh.
// Each reports every error itself (doTAVError for a failed call,
// doTAVRspError for an error in a response element, the fixed reporters of
// mccli_frame.h) and returns 0 or -1; the commands decide what to print.
//
// Attribute values handed out by the queries stay valid until mccli_free or
// the end of the process (the session's end does not release them).
#pragma once

#include "mccli/lib/mccli_mc.h"

// The names every query takes as persistent without a definition lookup.
int mccli_is_builtin_attr(const char* name);

int mccli_get_rsrc_list(mc_sess_hndl_t session, const char* class_name, const char* selection,
                        kz_resource_handle_t** handles, unsigned* count);
int mccli_query_attr_rh(mc_sess_hndl_t session, kz_resource_handle_t handle, char** names, unsigned count,
                        mc_attribute_t** attributes, unsigned* attribute_count);
int mccli_query_attr_class(mc_sess_hndl_t session, const char* class_name, char** peer_domains,
                           unsigned peer_domain_count, char** names, unsigned count, mc_class_query_rsp_3_t** persistent,
                           unsigned* persistent_count, mc_class_query_rsp_3_t** dynamic, unsigned* dynamic_count);
void mccli_free(mc_attribute_t* attributes);
mc_attribute_t* mccli_get_attr_value_from_list(const char* name, mc_attribute_t* attributes, unsigned count);
mc_attribute_t* mccli_get_attr_value_from_pdlist(const char* name, const char* peer_domain,
                                                 mc_class_query_rsp_3_t* persistent, unsigned persistent_count,
                                                 mc_class_query_rsp_3_t* dynamic, unsigned dynamic_count);
int mccli_define_resource(mc_sess_hndl_t session, const char* class_name, mc_attribute_t* attributes, unsigned count,
                          kz_structured_data_t* define_arguments, kz_resource_handle_t* new_handle);
int mccli_undefine_resources(mc_sess_hndl_t session, kz_resource_handle_t* handles, unsigned count,
                             kz_structured_data_t* undefine_arguments, char* removed);
int mccli_set_res_attrs(mc_sess_hndl_t session, kz_resource_handle_t* handle, mc_attribute_t* attributes,
                        unsigned count, unsigned* set_count);
// The answered list is one allocation (free()).
int mccli_set_cls_attrs(mc_sess_hndl_t session, const char* class_name, mc_attribute_t* attributes, unsigned count,
                        char** peer_domains, unsigned peer_domain_count, char*** answered, unsigned* answered_count);
int mccli_invoke_class_action(mc_sess_hndl_t session, const char* class_name, const char* action_name, char** names,
                              unsigned name_count, mc_list_usage_t list_usage, kz_structured_data_t* input,
                              mc_class_action_cb_3_t callback, void* callback_argument);
int mccli_invoke_action(mc_sess_hndl_t session, kz_resource_handle_t handle, const char* action_name,
                        kz_structured_data_t* input, mc_action_cb_t callback, void* callback_argument);
int mccli_online(mc_sess_hndl_t session, kz_resource_handle_t handle, char** nodes, unsigned node_count,
                 kz_structured_data_t* arguments);
int mccli_offline(mc_sess_hndl_t session, kz_resource_handle_t handle, mc_offline_opts_t options,
                  kz_structured_data_t* arguments);
int mccli_reset(mc_sess_hndl_t session, kz_resource_handle_t handle, kz_structured_data_t* arguments);
int mccli_refresh(mc_sess_hndl_t session, const char* class_name);
