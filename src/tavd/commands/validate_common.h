// The checks the command validators share: the command's target (a class name with
// an optional select string, or a resource handle), the routing the class and the
// session's scope allow, select strings (compiled against the class and searched for
// node and peer-domain selections), event and re-arm expressions, attribute and
// action name lists and attribute-value lists. Each failure is an error code with an
// error detail from the daemon's catalog in the client's language. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proto/cdef/cdef_model.h"
#include "tavd/commands/cmd_table.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/response/response.h"

using ced_t = std::vector<std::uint8_t>;

// What validation reads of a session.
struct session_view {
  std::uint32_t scope = 0;               // LCCB_SCOPE_* bits
  const cluster_domain* domain = nullptr;  // the scope's domain with a table, or none
  unsigned version = 0x14;
  const char* locale = "C";
  bool dm() const { return scope & 0x80000000u; }
  bool sr() const { return scope & 0x40000000u; }
  bool local() const { return scope & 0x20000000u; }
};
session_view view_of(const log_conn_cb* s);

// Routing flags.
inline constexpr std::uint32_t kRouteByNode = 0x2000;
inline constexpr std::uint32_t kRouteByPeerDomain = 0x4000;

// The nodes a command goes to: a node list, or a peer-domain tracking block.
struct node_scope {
  node_list_ptr list;
  peer_domain_trkng_blk* ptb = nullptr;
  node_scope() = default;
  node_scope(const node_scope&) = delete;
  node_scope& operator=(const node_scope&) = delete;
  ~node_scope() { free_ptb(ptb); }
  bool set() const { return list || ptb; }
};

// A validated select string.
struct select_result {
  bool has_buffer = false;
  std::string buffer;     // the select string for the resource managers
  node_scope scope;
};

// An error detail of the daemon's catalog in the session's language.
template <typename... Args>
ced_t make_ced(const session_view& v, int message, const char* letters, Args... args) {
  return mcp_make_ced(v.locale, message, letters, args...);
}
// An error detail from the calling thread's error object (an expression compiler's).
ced_t make_ced_from_thread_error(const session_view& v);

int check_resource_handle(const session_view& v, const kz_resource_handle_t& h, std::uint16_t* class_id, ced_t* ced);
int mcp_get_routing_type(const session_view& v, std::uint16_t class_id, std::uint32_t* routing, ced_t* ced);
// Class name at `field` of the record: 0 with the id, else 0x30018 or 0x30002.
int resolve_class(const session_view& v, const cmd_view& c, std::size_t field, std::uint16_t* class_id, ced_t* ced);
// The target of a class, select or handle command (Part of every such validator).
int mcp_val_cmd_target(const session_view& v, const cmd_view& c, val_out* out, select_result* sel, ced_t* ced);
// The resource handle at offset 32 as the target: its class and routing.
int mcp_val_handle_target(const session_view& v, const cmd_view& c, val_out* out, ced_t* ced);
int mcp_validate_select(const session_view& v, const char* select, val_out* out, bool register_event,
                        select_result* sel, ced_t* ced);

// An event expression and its re-arm expression, validated against the class.
struct expr_record {
  char kind = 0;       // 'p', 'P', 'd' or 'D' when decided
  std::int32_t attr_id = -1;
  bool quantum = false;
  std::string expr, rearm;
  bool has_rearm = false;
};
int mcp_validate_exprs(const session_view& v, const cmd_view& c, std::uint16_t class_id, bool class_level,
                       std::size_t expr_field, std::size_t rearm_field, expr_record* rec, ced_t* ced);

// What an attribute list is for: some purposes add the daemon's attributes.
enum class attr_purpose { kQuery, kRegister, kQdef, kOther };
// Kind 'p', 'P', 'd', 'D', 'q' or 'Q' (the dynamic lists without quantum attributes).
int mcp_validate_attrs(const session_view& v, const cmd_view& c, char kind, std::uint16_t class_id,
                       std::uint32_t count, std::size_t offsets_field, bool sd_only, attr_purpose purpose,
                       bool* node_name, std::vector<std::int32_t>* ids, ced_t* ced);
// Kind 'I', 'R' (class actions), 'i', 'r' (resource actions); with sd_only, actions
// with structured-data input ('I', 'i') or response ('R', 'r').
int mcp_validate_actions(const session_view& v, const cmd_view& c, char kind, std::uint16_t class_id,
                         std::uint32_t count, std::size_t offsets_field, bool sd_only, std::vector<std::int32_t>* ids,
                         ced_t* ced);

// A validated attribute value entry.
struct attr_value {
  std::int32_t id;
  std::uint32_t type;
  std::uint8_t value[8];  // the client's value, or an anchor into the derived data
};
// The entries of a define or set command; node names of NodeNameList become a list
// of node ids in `derived` (u32 count, u32 0, 64-bit ids), which the value's anchor
// then points at (its offset counting from the command's data area).
int mcp_validate_attrs_vals(const session_view& v, const cmd_view& c, char kind, std::uint16_t class_id,
                            std::uint32_t count, std::size_t entries_field, std::vector<attr_value>* values,
                            std::vector<std::uint8_t>* derived, ced_t* ced);

// Names at `count` offsets from `offsets_field`; a name that is absent is "".
// What a command's lists may name in all was bounded when the dispatcher took
// the record (cmd_texts.h), so the copies are at most twice the record.
std::vector<std::string> names_at(const cmd_view& c, std::uint32_t count, std::size_t offsets_field,
                                  std::vector<bool>* present = nullptr);
