// libkz_mc definition queries and resource enumeration. Each "bp" call sends
// one command, waits for its last response element and returns the elements as
// one array (with every text and value in the same allocation) and their count;
// the caller frees it with mc_free_response. Elements whose own error is not 0
// are still returned (their mc_error says why); the call's result is 0 unless
// the request could not be made or the daemon's answer was not a well-formed
// response (MC_EPROTO).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_rsp.h"

#define MC_QDEF_OPTS_NODSCRP 1

typedef enum {
  MC_SD_USAGE_PATTR_RSRC_CLASS = 0,
  MC_SD_USAGE_PATTR_RESOURCE = 1,
  MC_SD_USAGE_DATTR_RSRC_CLASS = 2,
  MC_SD_USAGE_DATTR_RESOURCE = 3,
  MC_SD_USAGE_RSRC_ACTION_INPUT = 4,
  MC_SD_USAGE_RSRC_ACTION_RESPONSE = 5,
  MC_SD_USAGE_CLASS_ACTION_INPUT = 6,
  MC_SD_USAGE_CLASS_ACTION_RESPONSE = 7,
  MC_SD_USAGE_ERROR_INPUT = 8,
  MC_SD_USAGE_DEFINE_ARG = 9,
  MC_SD_USAGE_UNDEFINE_ARG = 10,
  MC_SD_USAGE_ONLINE_ARG = 11,
  MC_SD_USAGE_OFFLINE_ARG = 12,
  MC_SD_USAGE_RESET_ARG = 13,
} mc_sd_usage_t;

typedef enum {
  MC_VV_USAGE_PATTR_RSRC_CLASS = 0,
  MC_VV_USAGE_PATTR_RESOURCE = 1,
  MC_VV_USAGE_DATTR_RSRC_CLASS = 2,
  MC_VV_USAGE_DATTR_RESOURCE = 3,
  MC_VV_USAGE_RSRC_ACTION_INPUT = 4,
  MC_VV_USAGE_CLASS_ACTION_INPUT = 5,
  MC_VV_USAGE_ERROR_INPUT = 6,
  MC_VV_USAGE_DEFINE_ARG = 7,
  MC_VV_USAGE_UNDEFINE_ARG = 8,
  MC_VV_USAGE_ONLINE_ARG = 9,
  MC_VV_USAGE_OFFLINE_ARG = 10,
  MC_VV_USAGE_RESET_ARG = 11,
} mc_vv_usage_t;

typedef struct {
  char* mc_rsrc_mgr_name;
  std::uint32_t mc_first_key, mc_last_key;
} mc_rsrc_mgr_t;

typedef struct {
  mc_errnum_t mc_error;
  std::uint32_t mc_properties;
  char* mc_class_name;
  std::uint16_t mc_class_id;
  char* mc_display_name;  // none without descriptions
  char* mc_description;
  char* mc_locator;       // none when the class has no locator
  std::uint32_t mc_class_pattr_count, mc_class_dattr_count, mc_pattr_count, mc_dattr_count;
  std::uint32_t mc_action_count, mc_class_action_count, mc_error_count;
  mc_rsrc_mgr_t* mc_rsrc_mgrs;
  std::uint32_t mc_rsrc_mgr_count;
} mc_qdef_rsrc_class_rsp_t;

typedef struct {
  mc_errnum_t mc_error;
  std::uint32_t mc_properties;
  char* mc_program_name;
  char* mc_display_name;
  char* mc_group_name;
  char* mc_description;
  std::int32_t mc_attribute_id;
  std::uint32_t mc_group_id;
  kz_data_type_t mc_data_type;
  mc_variety_t* mc_varieties;
  std::uint32_t mc_variety_count;
  kz_value_t mc_default_value;
} mc_qdef_pattr_rsp_t;

typedef struct {
  mc_errnum_t mc_error;
  std::uint32_t mc_properties;
  char* mc_program_name;
  char* mc_display_name;
  char* mc_group_name;
  char* mc_description;
  std::int32_t mc_attribute_id;
  std::uint32_t mc_group_id;
  kz_data_type_t mc_data_type;
  std::uint32_t mc_variable_type;  // 0 counter, 1 quantity, 2 state, 3 quantum
  mc_variety_t* mc_varieties;
  std::uint32_t mc_variety_count;
  kz_value_t mc_init_value, mc_min_value, mc_max_value;  // min and max only for number types
  char* mc_expression;
  char* mc_expression_description;
  char* mc_rearm_expression;
  char* mc_rearm_description;
  char* mc_ptx_name;  // not given by the daemon: none
} mc_qdef_dattr_rsp_t;

typedef struct {
  std::uint32_t mc_properties;
  char* mc_program_name;
  char* mc_display_name;
  char* mc_description;
  char* mc_confirm_prompt;
  std::int32_t mc_action_id;
  mc_variety_t* mc_varieties;
  std::uint32_t mc_variety_count;
  std::uint32_t mc_timeout;
  std::uint32_t mc_permissions;
} mc_action_t;

typedef struct {
  mc_errnum_t mc_error;
  std::uint16_t mc_class_id;
  mc_action_t* mc_actions;
  std::uint32_t mc_action_count;
} mc_qdef_actions_rsp_t;

typedef struct {
  char* mc_element_name;
  char* mc_display_name;
  char* mc_description;
  kz_data_type_t mc_element_data_type;
  std::uint32_t mc_element_index;
} mc_sd_element_t;

typedef struct {
  mc_errnum_t mc_error;
  std::int32_t mc_id;
  char* mc_program_name;  // the attribute's or action's name, none for the other usages
  mc_sd_usage_t mc_usage;
  mc_sd_element_t* mc_sd_elements;
  std::uint32_t mc_element_count;
} mc_qdef_sd_rsp_t;

typedef struct {
  kz_value_t mc_value;      // the low value
  kz_value_t mc_high_value; // the high value of a range (numbers only)
  char* mc_display_name;
  std::uint32_t mc_sd_element_index;
  kz_data_type_t mc_data_type;
} mc_valid_value_t;

typedef struct {
  mc_errnum_t mc_error;
  std::int32_t mc_id;
  mc_vv_usage_t mc_usage;
  kz_data_type_t mc_data_type;
  char* mc_action_name;  // none
  std::uint32_t mc_action_type;
  mc_valid_value_t* mc_valid_values;
  std::uint32_t mc_vv_count;
} mc_qdef_valid_vals_rsp_t;

typedef struct {
  mc_errnum_t mc_error;
  char* mc_class_name;
  kz_resource_handle_t* mc_rsrc_handles;
  std::uint32_t mc_rsrc_handle_count;
} mc_enumerate_rsp_t;

// Every class (class_name none) or one class.
int mc_qdef_resource_class_bp(mc_sess_hndl_t s, mc_qdef_rsrc_class_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                              const char* class_name);
int mc_qdef_resource_class_bp_1(mc_sess_hndl_t s, mc_qdef_rsrc_class_rsp_t** rsp, std::uint32_t* count,
                                std::uint32_t options, const char* class_name);
// Resource (class_attrs 0) or class (1) attributes; no names: all of them.
int mc_qdef_p_attribute_bp(mc_sess_hndl_t s, mc_qdef_pattr_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                           const char* class_name, int class_attrs, const char* const* names, std::uint32_t name_count);
int mc_qdef_p_attribute_bp_1(mc_sess_hndl_t s, mc_qdef_pattr_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                             const char* class_name, int class_attrs, const char* const* names, std::uint32_t name_count);
int mc_qdef_d_attribute_bp(mc_sess_hndl_t s, mc_qdef_dattr_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                           const char* class_name, int class_attrs, const char* const* names, std::uint32_t name_count);
int mc_qdef_d_attribute_bp_1(mc_sess_hndl_t s, mc_qdef_dattr_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                             const char* class_name, int class_attrs, const char* const* names, std::uint32_t name_count);
// Resource (class_actions 0) or class (1) actions: one element holding them all.
int mc_qdef_actions_bp_1(mc_sess_hndl_t s, mc_qdef_actions_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                         const char* class_name, int class_actions, const char* const* names, std::uint32_t name_count);
int mc_qdef_sd_bp_1(mc_sess_hndl_t s, mc_qdef_sd_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                    const char* class_name, mc_sd_usage_t usage, const char* const* names, std::uint32_t name_count);
int mc_qdef_valid_values_bp_1(mc_sess_hndl_t s, mc_qdef_valid_vals_rsp_t** rsp, std::uint32_t* count,
                              std::uint32_t options, const char* class_name, mc_vv_usage_t usage,
                              const char* const* names, std::uint32_t name_count);

// The resources of a class matching the select string (none: all).
int mc_enumerate_resources_bp(mc_sess_hndl_t s, mc_enumerate_rsp_t** rsp, std::uint32_t* count, const char* class_name,
                              const char* select);
int mc_enumerate_resources_bp_1(mc_sess_hndl_t s, mc_enumerate_rsp_t** rsp, std::uint32_t* count,
                                const char* class_name, const char* select);

namespace kzmc {
// The decoders of the calls above, from response records in host order; false
// when a record is not a well-formed answer (tests and the fuzz target).
bool decode_qdef_class(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_qdef_pattr(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_qdef_dattr(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_qdef_actions(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_qdef_sd(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_qdef_vv(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
bool decode_enumerate(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
}  // namespace kzmc
