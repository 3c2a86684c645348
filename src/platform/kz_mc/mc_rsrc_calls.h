// libkz_mc: the class and online requests of version 0x14 sessions that carry
// lists, on top of the requests of mc_cmds.h: class queries and class changes
// in named peer domains, class actions on named nodes or in named peer
// domains (their answers naming the node and peer domain that gave them), and
// online on named nodes. With no names each makes the same request as its
// call of mc_cmds.h; everything else (results, freeing, callbacks on the
// calling thread before the call returns) is as there.
//
// A peer-domain list needs a version 0x14 session (MC_EINVAL below that); the
// daemon accepts one only on a management-domain session and for a class
// that is globalized, and otherwise answers with an error element.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_mc/mc_cmds.h"

// How the names of a class action are meant.
typedef enum { MC_LIST_USAGE_NODES = 0, MC_LIST_USAGE_PEER_DOMAINS = 1 } mc_list_usage_t;

// A class action's answer: the node that answered (none when the daemon does
// not name it) and its peer domain (none outside a peer-domain request).
typedef struct {
  mc_errnum_t mc_error;
  char* mc_class_name;
  char* mc_node_name;
  char* mc_peer_domain_name;
  kz_structured_data_t* mc_data;  // the action's result, none when it has none
  std::uint32_t mc_count;         // 1 with a result, else 0
} mc_class_action_rsp_3_t;

typedef void (*mc_class_action_cb_3_t)(mc_sess_hndl_t session, mc_class_action_rsp_3_t* response, void* arg);

int mc_class_query_p_bp_3(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                          const char* const* peer_domains, std::uint32_t pd_count, const char* const* names,
                          std::uint32_t name_count);
int mc_class_query_d_bp_3(mc_sess_hndl_t s, mc_class_query_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                          const char* const* peer_domains, std::uint32_t pd_count, const char* const* names,
                          std::uint32_t name_count);
int mc_class_set_bp_3(mc_sess_hndl_t s, mc_class_set_rsp_3_t** rsp, std::uint32_t* count, const char* class_name,
                      const char* const* peer_domains, std::uint32_t pd_count, const mc_attribute_t* attrs,
                      std::uint32_t attr_count);
// `names` are node names (MC_LIST_USAGE_NODES) or peer-domain names.
int mc_invoke_class_action_bc_3(mc_sess_hndl_t s, mc_class_action_cb_3_t cb, void* arg, const char* class_name,
                                const char* action, const char* const* names, std::uint32_t name_count,
                                mc_list_usage_t usage, const kz_structured_data_t* input);
// Online on the named nodes (none: where the resource manager decides).
int mc_online_bp_2(mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t** rsp, const kz_resource_handle_t* handle,
                   const char* const* nodes, std::uint32_t node_count, const kz_structured_data_t* args);

namespace kzmc {
bool decode_class_action(const std::vector<std::vector<std::uint8_t>>& records, void** out, std::uint32_t* count);
}  // namespace kzmc
