// The nodes that support each class, the target of a command losing a node, and the
// two translations clients can use through the daemon-made node-name attribute: node
// ids in responses and events become node names, node names in select strings become
// node ids before a select string reaches a resource manager. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/expr/cu_expr.h"
#include "proto/cdef/cdef_model.h"
#include "tavd/nodes/domains.h"

struct cmd_trkng_blk;

// The class's node map of the domain (index 0 the peer domain, any other the
// management domain); class 0x1FFF: every loaded class. An id that names no loaded
// class is the daemon's own error (assertion).
void add_node_to_class_nlm(int domain, std::uint16_t class_id, std::uint32_t node);
void remove_node_from_class_nlm(int domain, std::uint16_t class_id, std::uint32_t node);
// Gives the class (or all) every numbered node of the domain's table, once class
// definitions are loaded.
void assign_nodes_to_nlms(const cluster_domain* domain, std::uint16_t class_id);
// Both domains (the class-definition database's hook).
void assign_class_nodes(std::uint16_t class_id);
// The lowest node of the class's management-domain map that is up, else its highest.
std::uint16_t find_first_node_in_map_DD(std::uint16_t class_id);

// Removes a node from a command's target: 1 removed, 0 not a target, -1 no node list.
int remove_node_from_node_list(cmd_trkng_blk* ctb, std::uint16_t node);

// The string-array value of the node names of `ids` in order: u32 count, u32 0, per
// name {u32 offset from the value's start, u32 length with its NUL}, then the names;
// padded to a multiple of 8. Names come from `domain` (none: only the local node's id
// names a node); with a control-point table the local id names the control point whose
// number is `session_index`. Unknown ids give "Unknown_Node_Name".
std::vector<std::uint8_t> xlate_node_ID_to_NNL(const cluster_domain* domain, std::uint16_t session_index,
                                               const std::uint64_t* ids, std::uint32_t count);
// The same for a response or event of a tracking block: the names come from the
// peer-domain record for a Globalized class in a management-domain command
// (CTB_GLOBALIZED and CTB_SCOPE_DM) while there is a peer-domain table, else from
// the domain record of the block's session (on a managed node a peer's session
// has the control-point table; the control point is the block's peer origin).
std::vector<std::uint8_t> xlate_node_ID_to_NNL(const cmd_trkng_blk* ctb, const std::uint64_t* ids, std::uint32_t count);

// The expansion context of a select string: the domain and the class.
struct select_expand_ctx {
  const cluster_domain* domain;
  std::uint16_t class_id;
};
// Callbacks of cu_expand_expr_1 (see there).
const char* map_id_to_name(void* ctx, int id, std::uint32_t field_index, kz_data_type_t type);
int translate_value(void* ctx, int id, std::uint32_t count, kz_data_type_t type, const kz_value_t* value,
                    kz_data_type_t* out_type, kz_value_t* out_value);
void free_value(void* ctx, kz_data_type_t type, kz_value_t value);

// The select string sent to resource managers: a locator clause (the locator's name
// and this node's number in the peer domain, "__NodeID" in the management domain or
// this node's id for a node-id locator), a variety clause from the variety map (bit
// v-1 for variety v), then the client's expression in parentheses, rewritten when it
// names NodeNameList or ActivePeerDomain. `select` may be 0 (no select string) only
// with a locator and no varieties.
std::string alloc_select_str_buf(const cluster_domain* domain, cu_expr_handle_t select, const char* select_text,
                                 bool node_name, bool peer_domain, std::uint16_t class_id,
                                 const kz::cdef::Pattr* locator, std::uint64_t variety_map, std::uint32_t highest_variety);

// Frees the class's node maps (the class-definition database's hook when a class
// record goes).
struct rsrc_class_ctrl;
void free_class_node_maps(rsrc_class_ctrl* cls);
