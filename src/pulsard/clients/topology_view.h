// What the client monitor reads of the topology daemon's state.
//
// The daemon implements this over its own tables (the client adapter table, the
// per-offset protocol state, reachability, the node connectivity table, the dead man
// switch). Every method is called on the daemon's main thread from inside a client
// monitor call, must not block, and must not call back into the monitor.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "proto/hb_client/client_kinds.h"
#include "proto/hb_client/configuration_record.h"
#include "proto/hb_client/route_record.h"
#include "hb_common/types/gsid_array.h"
#include "hb_common/types/hb_basic_types.h"


// One entry of the client adapter table (one adapter of the configuration, local or
// remote), by its dense index.
struct ClientAdapterEntry {
  std::uint32_t address = 0;  // the current address, as held (network order)
  std::uint32_t adapter_number = 0;  // node x 48 + offset
  char type[16] = {};          // the interface name for IP adapters
};

// A network offset's current adapter membership group.
struct OffsetGroup {
  GSid_t leader{};
  GSgid_t group_id{};
  Hb_Group_Status status = Hb_Group_Stable;
  const GSid_array* members = nullptr;  // valid until the monitor call returns; null = empty
};

class TopologyView {
 public:
  virtual ~TopologyView() = default;

  // The local node number, or -1 while it is not known.
  virtual int local_node_number() const = 0;

  // The client adapter table.
  virtual std::uint32_t adapter_count() const = 0;
  // Entry index (below adapter_count()).
  virtual ClientAdapterEntry adapter_entry(std::uint32_t index) const = 0;
  // The dense index of the entry with this current address, or kNoAdapterIndex.
  virtual std::uint32_t adapter_index_by_address(std::uint32_t address) const = 0;
  // The first in-use offset whose address table holds the address, 48 when none.
  virtual int address_to_network_offset(std::uint32_t address) const = 0;
  // Name and type of a network offset as the machines list gives them.
  virtual Hb_Network network(int offset) const = 0;

  // Per network offset, 0..47.
  virtual bool adapter_enabled(int offset) const = 0;
  virtual bool adapter_control(int offset) const = 0;
  virtual Hb_Adapter_state adapter_state(int offset) const = 0;
  // The local adapter's address on the offset, when the offset has one.
  virtual bool local_adapter_address(int offset, std::uint32_t& address) const = 0;
  // The address of the first node of the offset's node list, when it has one.
  virtual bool first_node_address(int offset, std::uint32_t& address) const = 0;
  virtual OffsetGroup current_group(int offset) const = 0;

  // Nodes, 0..2048.
  virtual bool node_defined(int node) const = 0;
  // The current reachability: 2049 entries, non-zero for a reachable node.
  virtual const Hb_Boolean* last_reachable_nodes() const = 0;
  virtual Hb_Group_Status node_membership_status() const = 0;
  // A route from the local node to node: true with the hops (unused ones 0) and
  // their count.
  virtual bool route_to(int node, client_route_record& route, int& hops) const = 0;

  // Critical clients.
  virtual bool dead_man_switch_armed() const = 0;
  virtual bool realm_is_cluster() const = 0;
  virtual bool domain_manager_environment() const = 0;
  // How long a critical client has to acknowledge a node death or join notification.
  virtual timeval critical_ack_limit() const = 0;
};
