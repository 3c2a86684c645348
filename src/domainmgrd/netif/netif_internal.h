// The helpers the interface class's files share: a resource handle's node,
// the trusted host list's entry for an address, the timed harvest's lock
// and entry, and the rules of this node's harvest.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "domainmgrd/netif/harvest_reconcile.h"
#include "platform/norq_rmf/rm_tree.h"

namespace dmg::netif_detail {

// A handle made for a node's own resource (header bit 14) carries the
// node's id in its first two id words, low half first.
std::uint64_t handle_node(const kz_resource_handle_t& h);

// The address stored in the trusted host list with its node's key (nothing
// for an empty address, node 0 or a node without a key).
void store_address(norq_rmf::RMTree* tree, std::uint64_t nodeId, const std::string& ip);

// Held by a timed harvest for its whole run and by the class's deletion, so
// that a run never works on a deleted class.
std::recursive_mutex& harvestScheduleLock();

// The timed "Harvest" (and a refresh): on the class of the moment, whatever
// it was scheduled with; then the combining of groups the administrator may
// have asked for.
void stubDoHarvest(void*);

// Whether the domain's switch-adapter support is active.
bool switch_support_active();

// The rules of this node's harvest: its node id, the subnet of an address,
// the virtual interfaces, switch-adapter support (the names of switch
// interfaces begin with "sn"; this platform reports no adapter data, so
// their attributes 12 to 14 hold type 0, logical id -1, network 0).
HarvestRules harvest_rules(std::uint64_t nodeId);

}  // namespace dmg::netif_detail
