// At a management control point: the peer domains its managed nodes belong to, the
// node a command for a resource of a Globalized class is sent to in each (the
// preferred node, remembered per class and peer domain), the peer-domain tracking
// blocks of management-domain commands and their differences. Main thread.
//
// A management-domain node is up when its entry of domain 1 has status bit 0x1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "tavd/nodes/node_maps.h"

struct cmd_trkng_blk;
struct rsrc_class_ctrl;

// One peer domain of managed nodes (eye-catcher 0x4D4E5044).
struct mnpd_record {
  std::uint32_t eye = 0x4D4E5044;
  std::vector<std::uint16_t> members;  // managed-node numbers, in list order
  std::uint16_t index = 0;             // in the peer-domain index table
  std::string name;
  std::uint64_t icluster_id = 0;
  std::uint16_t rsp_count = 0;         // answers to the domain's reports
  std::uint32_t active_version = 0;    // the highest its members reported
  std::uint16_t level = 0;             // the function level of that version (0: none reported)
};

// One entry per managed-node number: the peer domain it is a member of.
struct mn_peer_entry {
  mnpd_record* pd = nullptr;
  std::uint16_t node_number = 0;
  std::uint16_t flags = 0;  // 0x1 up
};

extern std::vector<mn_peer_entry> mn_peer_entry_array;
// The peer domains by index (none for a free index).
extern std::vector<mnpd_record*> mnpd_by_index;

// Adds a peer domain with its members; the domain gets the lowest free index and the
// preferred-node caches learn it. Tests and the domain-table part call it.
mnpd_record* add_mnpd(const std::string& name, std::uint64_t icluster_id, const std::vector<std::uint16_t>& members);
void reset_peer_domains_for_testing();
mnpd_record* find_mnpd_by_name(const std::string& name);
// Takes a peer domain that has no members left out of the index and frees it.
void free_mnpd(mnpd_record* pd);

// The preferred-node cache (eye-catcher 0x50504E43): one row of node numbers per
// Globalized class, indexed by peer-domain index, 0 meaning none.
struct mnpd_pn_cache {
  std::uint32_t eye = 0x50504E43;
  std::uint32_t classes = 0;
  std::uint32_t slots = 0;
  std::vector<std::uint16_t> rows;
};
extern mnpd_pn_cache* mnpd_preferred_node_cache;

// Peer-domain tracking block (eye-catcher 'PTB0'): entries by ascending peer-domain
// index, and the management-domain nodes outside every peer domain. Made and released
// through these calls only (daemon counters 26 and 27).
struct ptb_entry {
  std::uint16_t pd_index = 0;
  std::uint16_t pref_node = 0;
  std::uint16_t count = 0;
  std::uint16_t flags = 0;  // 0x1 finished
};
struct peer_domain_trkng_blk {
  std::uint32_t eye = 0x50544230;
  cmd_trkng_blk* ctb = nullptr;
  std::vector<ptb_entry> entries;
  node_list_ptr nodes;
};
peer_domain_trkng_blk* new_ptb();
void free_ptb(peer_domain_trkng_blk* ptb);

// The node a command for the resource goes to, or 0xFFFF (modes 0..2 as in the
// caller's steps); hop count and peer-domain record through the optional outputs.
std::uint16_t get_preferred_node_in_pd(const kz_resource_handle_t* handle, int mode, std::uint16_t pd_filter,
                                       std::uint16_t* hops, mnpd_record** pd);
std::uint16_t get_mnpd_pn(std::uint16_t class_id, const mnpd_record* pd);
void update_mnpd_pnc(std::uint16_t class_id, std::uint16_t pd_index, std::uint16_t node);
void update_mnpd_pnc_with_new_pd(std::uint16_t pd_index);
void reset_mnpd_pn(const mnpd_record* pd, std::uint16_t node);
int get_pd_hop_count(std::uint16_t pd_index);
std::uint16_t get_mnpd_id_from_node(std::uint16_t node);
ptb_entry* get_ptb_info_from_mnpd_id(peer_domain_trkng_blk* ptb, std::uint16_t index);
ptb_entry* get_ptb_info_from_node(peer_domain_trkng_blk* ptb, std::uint16_t node);
std::uint16_t get_alt_node_in_mnpd(peer_domain_trkng_blk* ptb, std::uint16_t failed, ptb_entry** entry);
// Outputs without entries and without a node list are none.
void get_diff_ptbs(peer_domain_trkng_blk* old_blk, peer_domain_trkng_blk* new_blk, peer_domain_trkng_blk** only_old,
                   peer_domain_trkng_blk** only_new, bool want_new, bool carry);
mnpd_record* get_mnpd_from_rh(const kz_resource_handle_t* handle);
bool mn_node_up(std::uint16_t node);

// Visits of the resource entries of every Globalized class, for the parts that keep
// them: the preferred node of entries routed through a peer domain, and entries
// redirected to a node.
extern void (*rpn_func)(void* entry, std::uint16_t node);
extern void (*rcn_func)(void* entry, std::uint16_t node);
// The class's own instance redirected to the node is served here again.
extern void (*reset_class_redirect)(rsrc_class_ctrl* cls, std::uint16_t node);
void reset_prf_node(std::uint16_t node);
void reset_cached_node(std::uint16_t node);
