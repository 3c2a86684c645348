// Node and peer-domain selections of validation: bit maps over a domain's node
// numbers (or over the management domain's peer-domain indexes) built from names,
// node ids and node numbers, inverted, converted into each other and turned into
// node lists and peer-domain tracking blocks. A map that would hold no bit is none.
// Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/nodes/peer_domains.h"

// A map over the domain's node numbers (none without a domain).
node_map_ptr domain_node_map(const cluster_domain* domain);

// Names of nodes or node groups: unknown names are skipped when they come from a
// select string; from a command's list the first unknown name fails the whole list
// (none, with the name in *failing).
node_map_ptr make_node_bit_map_from_names(const cluster_domain* domain, const std::vector<std::string>& names,
                                          bool from_select, std::string* failing);
// Ranges of 64-bit node ids: only ranges spanning at most two ids are used.
node_map_ptr make_node_bit_map_from_IDs(const cluster_domain* domain,
                                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);
// Ranges of node numbers: numbers of the domain's nodes.
node_map_ptr make_node_bit_map_from_node_numbers(const cluster_domain* domain,
                                                 const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges);
// Every node of the domain (1 to its highest) that the map does not hold.
node_map_ptr invert_node_bit_map(const cluster_domain* domain, node_map_ptr map);

// Over the management domain's peer domains by index (none without one).
node_map_ptr make_peer_bit_map_from_names(const std::vector<std::string>& names, bool from_select, std::string* failing);
node_map_ptr invert_peer_bit_map(node_map_ptr map);
// The nodes of the selected peer domains.
node_map_ptr convert_pbm_to_nbm(const cluster_domain* domain, node_map_ptr pbm);
// The peer domains of the map's nodes; those nodes leave *nbm (which becomes none when
// it empties).
node_map_ptr convert_nbm_to_pbm(node_map_ptr* nbm);

// A node list of named nodes (none, with *failing, for an unknown name).
node_list_ptr mcp_make_node_list_from_names(const cluster_domain* domain, const std::vector<std::string>& names,
                                            std::string* failing);
// A tracking block of the selected peer domains (their preferred nodes for the class)
// and of the nodes outside them.
peer_domain_trkng_blk* make_ptb_from_maps(std::uint16_t class_id, const node_map* pbm, const node_map* nbm);
// The class's tracking block when nothing was selected: every peer domain of
// the management domain and, for a class with a NodeIDs attribute, the
// management domain's nodes that belong to no peer domain.
peer_domain_trkng_blk* alloc_ptb(std::uint16_t class_id);
// An entry's tries: the peer domain's member count plus one (0xFFFF at most).
std::uint16_t ptb_entry_count(std::size_t members);
peer_domain_trkng_blk* mcp_make_ptb_from_names(std::uint16_t class_id, const std::vector<std::string>& names,
                                               std::string* failing);
// For a handle of a Globalized class: its peer domain with the preferred node, or a
// block whose node list holds the one preferred node; none without a preferred node.
peer_domain_trkng_blk* mcp_make_ptb_from_rh(const kz_resource_handle_t& handle);
