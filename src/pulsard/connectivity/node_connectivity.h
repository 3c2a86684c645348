// Node and group connectivity: how every node learns, for every network offset,
// which adapter membership group each other node's adapter is in.
//
// - NODE_CONNECTIVITY: a member tells its group's leader which group each of its own
//   adapters is in (the real group only for the offset it sends on), repeated until
//   the leader's answer agrees with the member's view.
// - GROUP_CONNECTIVITY: a leader tells its group, from its node connectivity table,
//   which nodes are in which group; members that are also in groups on other offsets
//   forward it there (once per message, by a duplicate cache), so the knowledge
//   spreads over all networks.
// The knowledge goes into the node connectivity table; batches of changes end with
// the table's end_update (routes recomputed and published) and the node reachability
// computation is scheduled. Every handler takes a body as it arrived (the sender's
// order) and checks every count and length in it. Main thread only; the offset passed
// is the engine's current offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pulsard/connectivity/connectivity_context.h"
#include "pulsard/connectivity/group_connections_wire.h"
#include "pulsard/protocol/node_bitmap.h"
#include "hb_common/util/byte_order.h"

inline constexpr int MAX_GCM_ID_CACHE = 520;

class NodeConnectivity {
 public:
  explicit NodeConnectivity(ConnectivityContext& ctx) : ctx_(ctx) {}

  // The configured nodes (node numbers in received messages are bounded by them).
  void set_configured_nodes(const node_bitmap& nodes) { configured_nodes_bitmap_ = nodes; }
  const node_bitmap& configured_nodes() const { return configured_nodes_bitmap_; }

  void send_node_connectivity(int offset);
  void handle_node_connectivity(int offset, const GSid_t& other_id, const GSgid_t& other_gid, const std::uint8_t* body,
                                std::size_t len, ByteOrder order);
  void send_group_connectivity(int offset);
  void handle_group_connectivity(int offset, const GSgid_t& sender_gid, const std::uint8_t* body, std::size_t len,
                                 ByteOrder order);

  // After a commit: the local group's rows, the member reports, the leader's first
  // group connectivity message.
  void set_node_connections(int offset);
  // The group stayed unstable too long: its rows are set, every other node unknown.
  void set_node_connections_unstable(int offset);
  // After a refresh: the local group's rows and the leader's timers, nothing sent.
  void set_current_node_connections(int offset);
  void increase_GCM_send_freq(int offset);
  // The local adapter of the offset is disabled: its cell says so and is published.
  void set_disabled_local_adapter_in_nct(int offset);
  // The local node's cell on the offset says nothing is known.
  bool no_local_adapter_in_NCT(int offset);
  // A death round on the offset (see ProtocolEngine::start_doubt): the cells of the
  // dead adapter's node and of the asked members' nodes say nothing is known until
  // one of them is heard, which puts its cell back; doubt_ended forgets the others.
  void group_in_doubt(int offset, const GSid_t& dead, const std::vector<GSid_t>& asked);
  void member_answered(int offset, std::uint32_t address);
  void doubt_ended(int offset);

  bool have_we_seen_this_GCM(const GSgid_t& amg_id, std::uint32_t serial_number);
  // The records of a message being sent, into the service log (-d).
  void dump_group_records(int offset, const std::vector<group_nodes>& records, bool packed);
  // Whether a record shares a node with the local group on the record's offset.
  bool common_nodes_in_AMG(const group_nodes& group);

  // Closes an open batch of table changes, if any.
  void end_batch();
  // Counters for tests and status: messages refused as malformed.
  unsigned long refused() const { return refused_; }

 private:
  struct gcm_id_cache_entry {
    GSgid_t amg_id;
    std::uint32_t serial_number;
    int num_times_seen;
  };

  GSgid_t disabled_id_for(int offset);
  void open_batch();
  void schedule_reachability();
  void set_group_rows(int offset, std::vector<bool>* marked);
  void send_node_connectivity_on_stable_offsets();
  void forward_message(const GSid_t& other_id, const GSgid_t& other_gid, std::vector<std::uint8_t>& body);
  void refuse(int offset, const char* function, const char* what);

  // A member not heard in a death round yet (the dead adapter or one asked): its
  // node's cell as it was before the round.
  struct silent_member {
    std::uint32_t address;
    int node;
    GSgid_t cell;
  };

  ConnectivityContext& ctx_;
  std::vector<silent_member> silent_[kMaxOffsets];
  node_bitmap configured_nodes_bitmap_{};
  bool nct_update_started_ = false;
  gcm_id_cache_entry gcm_id_array_[MAX_GCM_ID_CACHE] = {};
  int gcm_id_next_entry_ = 0;
  unsigned long refused_ = 0;
};
