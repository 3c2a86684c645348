// The functions the command table names: validators and the release of their data,
// error fillers and class-level error builders, formatters.
#pragma once

#include "tavd/commands/cmd_table.h"

// The parameter list has to match cmd_validator in cmd_table.h, because the table stores these
// functions as plain pointers and a row naming a differing one would not compile. The macro ends
// without a semicolon, so it can open a definition as well as a declaration.
#define TAVD_VALIDATOR(name) int name(log_conn_cb* s, const cmd_view& c, void** data, std::vector<std::uint8_t>* ced, val_out* out)
// Takes the pointer its validator stored through `data`. As it is a void pointer, the compiler
// cannot check that the two functions agree on the type behind it.
#define TAVD_RELEASE(name) void name(void* data)
// `rsp` comes without a size, so its buffer must already have room for whatever the filler writes.
#define TAVD_FILLER(name) void name(const cmd_view& c, std::uint8_t* rsp)
#define TAVD_CLASS_ERROR(name)                                                                                     \
  std::uint8_t* name(cmd_trkng_blk* ctb, int index, int responses, const kz_resource_handle_t* handle, std::uint32_t error, \
                     const std::vector<std::uint8_t>& ced, int last)
#define TAVD_FORMATTER(name) void name(const cmd_view& c, void* data, cmd_trkng_blk* ctb, int commands)

// Validators and releases (command validation).
TAVD_VALIDATOR(mcpval_register);
TAVD_VALIDATOR(mcpval_unreg);
TAVD_VALIDATOR(mcpval_enumerate);
// One validator for codes 0xa to 0xf, 0x3a and 0x3b; the rows split later, naming either
// mcpfmt_query_p_attrs or mcpfmt_query_d_attrs.
TAVD_VALIDATOR(mcpval_query_attrs);
TAVD_VALIDATOR(mcpval_qdef_class);
TAVD_VALIDATOR(mcpval_qdef_pattr);
TAVD_VALIDATOR(mcpval_qdef_dattr);
TAVD_VALIDATOR(mcpval_qdef_sd);
TAVD_VALIDATOR(mcpval_qdef_vv);
TAVD_VALIDATOR(mcpval_qdef_action);
TAVD_VALIDATOR(mcpval_val_rsrc_handles);
TAVD_VALIDATOR(mcpval_define_rsrc);
TAVD_VALIDATOR(mcpval_undefine_rsrc);
TAVD_VALIDATOR(mcpval_refresh_cfg);
TAVD_VALIDATOR(mcpval_set_attrs);
// Rows 0x21 and 0x22, open to version 0x10 only, use this one; 0x33, 0x34 and 0x3d use
// mcpval_invoke_action. Both are paired with mcpfvd_invoke_action and mcpfmt_invoke_action, so
// both must leave data of the same form.
TAVD_VALIDATOR(mcpval_invoke_action_0);
TAVD_VALIDATOR(mcpval_invoke_action);
TAVD_VALIDATOR(mcpval_online_0);
TAVD_VALIDATOR(mcpval_online);
TAVD_VALIDATOR(mcpval_offline);
TAVD_VALIDATOR(mcpval_reset);
TAVD_VALIDATOR(mcpval_qevent);

TAVD_RELEASE(mcpfvd_register);
TAVD_RELEASE(mcpfvd_unreg);
TAVD_RELEASE(mcpfvd_enumerate);
TAVD_RELEASE(mcpfvd_query_attrs);
// Shared by the six mcpval_qdef_ validators, so a change to the data one of them builds must suit
// this release and the other five.
TAVD_RELEASE(mcpfvd_qdef);
TAVD_RELEASE(mcpfvd_val_rsrc_handles);
TAVD_RELEASE(mcpfvd_define_rsrc);
TAVD_RELEASE(mcpfvd_undefine_rsrc);
TAVD_RELEASE(mcpfvd_refresh_cfg);
TAVD_RELEASE(mcpfvd_set_attrs);
TAVD_RELEASE(mcpfvd_invoke_action);
TAVD_RELEASE(mcpfvd_online);
TAVD_RELEASE(mcpfvd_offline);
TAVD_RELEASE(mcpfvd_reset);
TAVD_RELEASE(mcpfvd_qevent);

// Error fillers and class-level error builders (error responses).
TAVD_FILLER(mcpge_register);
TAVD_FILLER(mcpge_unreg);
TAVD_FILLER(mcpge_enumerate);
TAVD_FILLER(mcpge_query_attrs);
TAVD_FILLER(mcpge_qdef_class);
TAVD_FILLER(mcpge_qdef_pattr);
TAVD_FILLER(mcpge_qdef_dattr);
TAVD_FILLER(mcpge_qdef_sd);
TAVD_FILLER(mcpge_qdef_vv);
TAVD_FILLER(mcpge_qdef_action);
TAVD_FILLER(mcpge_val_rsrc_handles);
TAVD_FILLER(mcpge_define_rsrc);
TAVD_FILLER(mcpge_undefine_rsrc);
TAVD_FILLER(mcpge_refresh_cfg);
TAVD_FILLER(mcpge_set_attrs);
TAVD_FILLER(mcpge_invoke_action);
TAVD_FILLER(mcpge_online);
TAVD_FILLER(mcpge_offline);
TAVD_FILLER(mcpge_reset);
TAVD_FILLER(mcpge_qevent);

// A query of a registration whose node left the cluster (error 0x40007): the
// layer that keeps registrations sends the registration an error event; 1 when
// it was sent, 0 when the registration is not known (set by the events layer).
extern int (*qevent_node_left_event)(cmd_trkng_blk* ctb, std::uint32_t reg_id, const kz_resource_handle_t* handle,
                                     std::uint32_t error, const std::vector<std::uint8_t>& ced);
// Registration, unregistration and definition queries have no builder: their rows hold null in
// `gce`, so a call through the table has to test it first.
TAVD_CLASS_ERROR(mcpgce_enumerate);
TAVD_CLASS_ERROR(mcpgce_query_attrs);
TAVD_CLASS_ERROR(mcpgce_val_rsrc_handles);
TAVD_CLASS_ERROR(mcpgce_define_rsrc);
TAVD_CLASS_ERROR(mcpgce_undefine_rsrc);
TAVD_CLASS_ERROR(mcpgce_refresh_cfg);
TAVD_CLASS_ERROR(mcpgce_set_attrs);
TAVD_CLASS_ERROR(mcpgce_invoke_action);
TAVD_CLASS_ERROR(mcpgce_online);
TAVD_CLASS_ERROR(mcpgce_offline);
TAVD_CLASS_ERROR(mcpgce_reset);
TAVD_CLASS_ERROR(mcpgce_qevent);

// Formatters (command formatting).
TAVD_FORMATTER(mcpfmt_register);
TAVD_FORMATTER(mcpfmt_unreg);
TAVD_FORMATTER(mcpfmt_enumerate);
TAVD_FORMATTER(mcpfmt_query_p_attrs);
TAVD_FORMATTER(mcpfmt_query_d_attrs);
TAVD_FORMATTER(mcpfmt_qdef_class);
// Formats both 0x11 and 0x12, although their validators and fillers are separate.
TAVD_FORMATTER(mcpfmt_qdef_attr);
TAVD_FORMATTER(mcpfmt_qdef_sd);
TAVD_FORMATTER(mcpfmt_qdef_vv);
TAVD_FORMATTER(mcpfmt_qdef_action);
TAVD_FORMATTER(mcpfmt_val_rsrc_handles);
TAVD_FORMATTER(mcpfmt_define_rsrc);
TAVD_FORMATTER(mcpfmt_undefine_rsrc);
TAVD_FORMATTER(mcpfmt_refresh_cfg);
TAVD_FORMATTER(mcpfmt_set_attrs);
TAVD_FORMATTER(mcpfmt_invoke_action);
TAVD_FORMATTER(mcpfmt_online);
TAVD_FORMATTER(mcpfmt_offline);
TAVD_FORMATTER(mcpfmt_reset);
TAVD_FORMATTER(mcpfmt_qevent);
