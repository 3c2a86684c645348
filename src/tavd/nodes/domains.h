// The daemon's three domain records and the node identities they hold: 64-bit node
// ids (stable), 16-bit node numbers (per domain) and node names (what clients see).
// The domain-table part fills the tables from their files; this layer keeps each
// domain's entries by number, its name and node-group trees, and one node-id hash
// over every domain's entries, and translates between the three names of a node.
// Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavd/env/env.h"
#include "tavd/rst/rst.h"

// Domain indexes.
enum : int { DOMAIN_PEER = 0, DOMAIN_MGMT = 1, DOMAIN_MANAGED = 2, DOMAIN_COUNT = 3 };
// Table types of the entries.
enum : std::uint32_t { DCFG_MANAGED_NODE = 1, DCFG_NODE_GROUP = 2, DCFG_MCP = 3, DCFG_PEER_NODE = 4 };

inline constexpr const char* kUnknownNodeName = "Unknown_Node_Name";
inline constexpr std::uint16_t kNoNode = 0xFFFF;
// Node numbers of every domain stay below this: 0xFFFF is no node.
inline constexpr std::uint32_t kNodeNumberLimit = kNoNode;

// One node of a domain table.
struct dcfg_entry {
  std::uint64_t node_id = 0;
  dcfg_entry* hash_next = nullptr;  // its node-id hash chain
  std::uint32_t table_type = 0;
  std::uint16_t node_number = 0;
  std::uint16_t status = 0;         // 0x1: the node is up
  std::uint16_t func_level = 0;
  std::uint16_t flags = 0;
  std::vector<std::string> names;   // a control point has exactly one
  std::vector<std::uint32_t> addresses;  // IPv4, network order (managed nodes, control points)
};

struct dcfg_table {
  std::uint32_t type = 0;
  std::uint32_t seqno = 0;
  std::vector<dcfg_entry> entries;
};

// A node group (eye-catcher 0x4E474E42) of the management domain; members whose name
// names no entry have none.
struct node_group_rec {
  std::uint32_t eye = 0x4E474E42;
  const char* name;  // points into `name_text`; the group tree orders by it
  std::string name_text;
  std::vector<std::pair<std::string, dcfg_entry*>> members;
};

// A name-tree object (element pool 7): the name and the entry it names.
struct node_name_binding {
  const char* name;
  dcfg_entry* entry;
};

struct cluster_domain {
  int index = 0;
  // 0 the peer domain, 0x10000000 the management domain at its control point,
  // 0x20000000 the managed node's: a session of a domain whose word is not 0
  // sees several peer domains, which select strings may then name.
  std::uint32_t flags = 0;
  dcfg_table* table = nullptr;            // the current table, or none
  std::vector<dcfg_entry*> by_number;     // entries by node number
  rst_tree names{};                       // node_name_binding by name (key kind 2)
  rst_tree groups{};                      // node_group_rec by name (key kind 3)
  std::vector<node_group_rec*> group_list;
};

extern cluster_domain cluster_domain_info[DOMAIN_COUNT];

// This node: its id, names and peer-domain number are the daemon's identity
// (tavd/env/env.h); its number in the management domain is kept here.
extern std::uint16_t node_number_DD;
// Its text ("%d"), empty until the node appears in the managed-node table.
extern std::string str_node_number_DD;

// Installs `table` (entries with node number 0 get the lowest unused numbers from 1,
// in table order) as the domain's current table: by-number array, name tree (types 1
// and 4), node-id hash. The domain takes the table over; an old one is dropped with
// its hash entries. Node groups name members of the management domain's table.
void install_domain_table(int domain, dcfg_table* table);
void install_node_groups(const std::vector<std::pair<std::string, std::vector<std::string>>>& groups);
// Drops every domain table and the node-id hash (tests).
void reset_domains_for_testing();

// The node-id hash: made on first use.
void alloc_node_ID_hash_table();
// The entry with `id` whose table type is that of the domain's current table.
dcfg_entry* get_nodeID_info_from_ID(const cluster_domain* domain, std::uint64_t id);
// Its node number, or 0xFFFF.
std::uint16_t get_node_num_from_ID(const cluster_domain* domain, std::uint64_t id);
// The entry of a node number, or none.
dcfg_entry* get_entry_from_number(const cluster_domain* domain, std::uint32_t number);
// The name of a node number: a control point's name, the first name of other entries,
// else "Unknown_Node_Name".
const char* get_node_name_from_number(int domain, std::uint32_t number);
// strcmp of the local node's first name with `name`.
int cmp_local_node_name(const char* name);
// The entry of a node name in the domain's name tree, or none.
dcfg_entry* find_node_by_name(const cluster_domain* domain, const char* name);
node_group_rec* find_node_group(const cluster_domain* domain, const char* name);
// The highest node number of a domain's table (0 without one).
std::uint32_t domain_highest_node(const cluster_domain* domain);

// After a table change, the sessions of the domain learn the local node's name there
// (hook of the session layer; empty: nothing to update).
extern void (*update_session_node_names)(cluster_domain* domain, const char* name);
void update_local_node_names(cluster_domain* domain, const char* name);
