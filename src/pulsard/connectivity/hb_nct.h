// Hb_nct: the node connectivity table of the topology daemon.
//
// For every configured node and every network offset, the adapter membership group
// that the node's adapter on that offset belongs to, as far as this daemon knows: a
// real group id, or the disabled or unknown id (connectivity_ids.h). Real groups have
// an entry (Hb_amg_to_nodes) with their offset, node set and the serial number of the
// last group connectivity message applied. From the table come routes (breadth-first
// over groups, fewest hops, lower offsets and node numbers first, IP networks first),
// cached per destination until the next batch of changes, and the set of nodes this
// node can reach. Every batch ends with end_update, which recomputes the routes, logs
// the reachable sets and publishes them.
//
// Node numbers and offsets that reach the table from packets are checked by the
// callers; an offset beyond the table or a group entry on the wrong offset is the
// daemon's own inconsistency and stops it. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pulsard/connectivity/hb_node_list.h"
#include "pulsard/connectivity/route_publisher.h"
#include "pulsard/connectivity/route_sequence.h"
#include "hb_common/types/adapter_id.h"
#include "hb_common/types/hb_basic_types.h"
#include "pulsard/protocol/node_bitmap.h"

enum Hb_nct_rc : int {
  Hb_nct_rc_NO_ERROR = 0,
  Hb_nct_rc_invalid_amg_id = 1,
  Hb_nct_rc_invalid_node_id = 2,
  Hb_nct_rc_invalid_adapter_number = 3,
  Hb_nct_rc_node_unreachable = 4,
  Hb_nct_rc_no_unreachable_nodes = 5,
  Hb_nct_rc_timed_out = 6,
  Hb_nct_rc_no_memory = 7,
  Hb_nct_rc_invalid_amg_list = 8,
};

// One real group's entry.
class Hb_amg_to_nodes {
 public:
  Hb_amg_to_nodes() = default;
  Hb_amg_to_nodes(const GSgid_t& amg, int offset) : amg_id(amg), adapter_offset(offset) {}

  GSgid_t amg_id{{UNKNOWN_IP_ADDR, 0}};
  Hb_node_list node_list{kNodeCount};
  int adapter_offset = 0;
  std::uint32_t sequence_number = 0;  // Hb_Sequence_Number
};

class Hb_nct {
 public:
  // The current address of a node's adapter on an offset (UNKNOWN_IP_ADDR when
  // none); used for the hops of routes.
  using AddressLookup = std::function<std::uint32_t(int node, int offset)>;
  // A service-log line (catalog number and text without the common prefix).
  using InfoSink = std::function<void(int catalog, const std::string& text)>;

  // The table of the configured nodes for num_offsets offsets; my_node is the local
  // node. The publisher (may be null) and the callbacks must outlive the table.
  Hb_nct(const node_bitmap& nodes, int num_offsets, int my_node, AddressLookup lookup, RoutePublisher* publisher,
         InfoSink info = {});

  // (Re)builds the cells and node maps for a node set; every cell unknown.
  void Hb_nct_init(const node_bitmap& nodes, int num_offsets);
  // Forgets every group and rebuilds for the new node set and offset count; the
  // routes, the sequence number and the publisher are kept.
  void nct_cleanup(const node_bitmap& nodes, int num_offsets);

  bool amg_to_nodes(const GSgid_t& amg, Hb_node_list& list);
  bool node_adapter_number_to_amg(int node, int offset, GSgid_t& amg);
  bool get_sequence_number(std::uint32_t& sn) const {
    sn = sequence_number_;
    return true;
  }
  bool get_amg_sequence_number(const GSgid_t& amg, std::uint32_t& sn);
  bool set_amg_sequence_number(const GSgid_t& amg, std::uint32_t sn);
  bool validate_amg(const GSgid_t& amg) const;
  // Puts amg into the cell of (node, offset), keeping the group entries; false for
  // an unconfigured node.
  bool modify_node(int node, const GSgid_t& amg, int offset);
  // Every cell of the group becomes unknown and its entry goes.
  bool delete_amg(const GSgid_t& amg);

  bool start_update();
  bool end_update();

  // A route from node from to node to: up to 11 hop addresses and the hop count
  // (cut to 11 for a longer route). false, Hb_nct_rc_node_unreachable, when none.
  bool route(int from, int to, Hb_Source_Route& r, int& length);
  // Whether to can be reached from from; an unreachable node loses its groups.
  bool is_reacheable(int from, int to);
  // list := every node 0..2048 that node cannot reach (node itself excepted).
  bool unreachable_nodes(int node, Hb_node_list& list);
  void keep_warm();

  void set_max_ip_adapters(int n) { max_ip_adapters_ = n; }
  // Per-offset source routing switches (48 entries, must outlive the table; null:
  // every network allows it).
  void set_src_routing_enabled(const Hb_Boolean* flags) { src_routing_enabled_ = flags; }
  void set_my_node(int node) { my_node_ = node; }

  Hb_nct_rc Error() const { return myError; }
  int number_of_nodes() const { return static_cast<int>(column_to_node_number_.size()); }
  int number_of_adapters() const { return number_of_adapters_; }
  int max_node_num() const { return max_node_num_; }
  bool is_configured(int node) const { return column_of(node) >= 0; }
  // The cached route of a destination (what publication copies out).
  const route_sequence& cached_route(int node) const { return node_routes_[static_cast<std::size_t>(node)]; }
  const route_sequence* routes() const { return node_routes_.data(); }
  std::size_t group_count() const { return groups_.size(); }
  // Whether the last publication went through.
  bool last_publication_ok() const { return last_publication_ok_; }
  // Publishes again, without waiting, the routes of a publication the readers held
  // back; nothing when the last one went through. Called at every pass of the main
  // loop: without it the other processes would read the routes of before until the
  // table next changed, which on a quiet cluster may be never.
  void publish_again();

 private:
  struct route_detection_entry {
    int node_id;
    int table_index;
    int adapter;
  };
  using GroupKey = std::pair<std::uint32_t, std::uint32_t>;
  static GroupKey key(const GSgid_t& g) { return {g.w[0], g.w[1]}; }

  int column_of(int node) const;
  GSgid_t& cell(int column, int offset) {
    return cells_[static_cast<std::size_t>(column) * static_cast<std::size_t>(number_of_adapters_) +
                  static_cast<std::size_t>(offset)];
  }
  void remove_from_group(const GSgid_t& g, int node);
  bool bfs_for_route(int limit, int from, int to, int& tail);
  bool route_requires_unsupported_src_routing(int tail) const;
  void log_reachable(const node_bitmap& one_hop, const node_bitmap& multi_hop);

  Hb_nct_rc myError = Hb_nct_rc_NO_ERROR;
  std::vector<GSgid_t> cells_;
  std::uint32_t sequence_number_ = 0;
  int number_of_adapters_ = 0;
  int max_node_num_ = -1;
  std::vector<std::int16_t> node_number_to_column_;
  std::vector<int> column_to_node_number_;
  std::map<GroupKey, Hb_amg_to_nodes> groups_;  // topology_graph1
  int max_ip_adapters_ = 0;
  std::vector<route_sequence> node_routes_;
  const Hb_Boolean* src_routing_enabled_ = nullptr;
  int my_node_ = -1;
  AddressLookup lookup_;
  RoutePublisher* publisher_;
  InfoSink info_;
  bool last_publication_ok_ = true;
  std::vector<route_detection_entry> route_table_;
  Hb_node_list visited_nodes_{kNodeCount};
};
