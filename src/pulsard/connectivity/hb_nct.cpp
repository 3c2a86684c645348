/*
 * Records the group of each configured node on each offset and derives routes from that by
 * breadth-first search. Membership is held twice, as an id in the node's cell and as a bit in the
 * group's member set; modify_node, delete_amg and is_reacheable update both, because the search
 * stops the daemon when a real id in a cell has no group entry. Cached routes carry a sequence
 * number: end_update raises it, which outdates them, then routes to the configured nodes again,
 * logs and publishes. Until then, changes to the table leave routes cached under the current
 * number as they are.
 */
#include "pulsard/connectivity/hb_nct.h"

#include <algorithm>
#include <cstring>

#include "pulsard/connectivity/connectivity_ids.h"
#include "pulsard/protocol/node_list_text.h"
#include "hb_common/util/fatal.h"

Hb_nct::Hb_nct(const node_bitmap& nodes, int num_offsets, int my_node, AddressLookup lookup,
               RoutePublisher* publisher, InfoSink info)
    : max_ip_adapters_(num_offsets),
      node_routes_(kRouteTableEntries),
      my_node_(my_node),
      lookup_(std::move(lookup)),
      publisher_(publisher),
      info_(std::move(info)) {
  std::memset(node_routes_.data(), 0, node_routes_.size() * sizeof(route_sequence));
  Hb_nct_init(nodes, num_offsets);
}

// Columns are handed out in ascending node order. For nodes 1 and 4 with 3 offsets,
// node_number_to_column_ is -1, 0, -1, -1, 1 and there are 6 cells; node 4 on offset 2 is cell 1 *
// 3 + 2 = 5. Group entries are not touched here.
void Hb_nct::Hb_nct_init(const node_bitmap& nodes, int num_offsets) {
  PULSAR_ASSERT(num_offsets >= 0);
  number_of_adapters_ = num_offsets;
  max_node_num_ = nodes.last_set > kMaxNodeNumber ? kMaxNodeNumber : nodes.last_set;
  node_number_to_column_.assign(static_cast<std::size_t>(max_node_num_ + 1), static_cast<std::int16_t>(-1));
  column_to_node_number_.clear();
  for (int n = 0; n <= max_node_num_; ++n) {
    if (!node_is_in_bitmap(n, nodes)) continue;
    node_number_to_column_[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(column_to_node_number_.size());
    column_to_node_number_.push_back(n);
  }
  PULSAR_ASSERT(static_cast<int>(column_to_node_number_.size()) == nodes.num_set);
  cells_.assign(column_to_node_number_.size() * static_cast<std::size_t>(number_of_adapters_), kUnknownGroupId);
  myError = Hb_nct_rc_NO_ERROR;
}

void Hb_nct::nct_cleanup(const node_bitmap& nodes, int num_offsets) {
  // The groups must go as well: a surviving member set would list nodes whose cells are now
  // unknown or whose column is gone, and delete_amg asserts that members have a column.
  groups_.clear();
  Hb_nct_init(nodes, num_offsets);
}

int Hb_nct::column_of(int node) const {
  if (node < 0 || node > max_node_num_) return -1;
  return node_number_to_column_[static_cast<std::size_t>(node)];
}

bool Hb_nct::amg_to_nodes(const GSgid_t& amg, Hb_node_list& list) {
  auto it = groups_.find(key(amg));
  if (it == groups_.end()) {
    myError = Hb_nct_rc_invalid_amg_id;
    return false;
  }
  list = it->second.node_list;
  myError = Hb_nct_rc_NO_ERROR;
  return true;
}

bool Hb_nct::node_adapter_number_to_amg(int node, int offset, GSgid_t& amg) {
  const int col = column_of(node);
  if (col < 0) {
    myError = Hb_nct_rc_invalid_node_id;
    amg.w[0] = UNKNOWN_IP_ADDR;
    return false;
  }
  if (offset < 0 || offset >= number_of_adapters_) {
    myError = Hb_nct_rc_invalid_adapter_number;
    amg.w[0] = UNKNOWN_IP_ADDR;
    return false;
  }
  amg = cell(col, offset);
  myError = Hb_nct_rc_NO_ERROR;
  return true;
}

bool Hb_nct::get_amg_sequence_number(const GSgid_t& amg, std::uint32_t& sn) {
  auto it = groups_.find(key(amg));
  if (it == groups_.end()) {
    myError = Hb_nct_rc_invalid_amg_id;
    return false;
  }
  sn = it->second.sequence_number;
  return true;
}

bool Hb_nct::set_amg_sequence_number(const GSgid_t& amg, std::uint32_t sn) {
  auto it = groups_.find(key(amg));
  if (it == groups_.end()) {
    myError = Hb_nct_rc_invalid_amg_id;
    return false;
  }
  it->second.sequence_number = sn;
  return true;
}

bool Hb_nct::validate_amg(const GSgid_t& amg) const { return groups_.count(key(amg)) != 0; }

// An entry goes with its last member and takes its sequence number along, so a group that forms
// again under the same id starts at 0.
void Hb_nct::remove_from_group(const GSgid_t& g, int node) {
  auto it = groups_.find(key(g));
  if (it == groups_.end()) return;
  it->second.node_list.reset_node(node);
  if (it->second.node_list.empty()) groups_.erase(it);
}

bool Hb_nct::modify_node(int node, const GSgid_t& amg, int offset) {
  PULSAR_ASSERT(offset >= 0 && offset < number_of_adapters_);
  const int col = column_of(node);
  if (col < 0) {
    myError = Hb_nct_rc_invalid_node_id;
    return false;
  }
  GSgid_t& c = cell(col, offset);
  if (c == amg) return true;
  // Group ids come from peers' packets, and a configured peer's join or commit
  // can move a record onto another network's address: a group already held
  // by another offset is refused, the table left as it is, never a stop.
  if (is_real_group(amg)) {
    auto held = groups_.find(key(amg));
    if (held != groups_.end() && held->second.adapter_offset != offset) {
      myError = Hb_nct_rc_invalid_amg_id;
      return false;
    }
  }
  // The refusal above has to come first: from here on the node has left its old group, whose entry
  // may already be erased.
  if (is_real_group(c)) remove_from_group(c, node);
  if (!is_real_group(amg)) {
    c = amg;
    return true;
  }
  auto it = groups_.find(key(amg));
  if (it == groups_.end()) it = groups_.emplace(key(amg), Hb_amg_to_nodes(amg, offset)).first;
  it->second.node_list.set_node(node);
  c = amg;
  return true;
}

bool Hb_nct::delete_amg(const GSgid_t& amg) {
  auto it = groups_.find(key(amg));
  if (it == groups_.end()) {
    myError = Hb_nct_rc_invalid_amg_id;
    return false;
  }
  // A group lives on a single offset, so one cell per member is all there is to clear.
  const int offset = it->second.adapter_offset;
  int n = 0;
  for (bool more = it->second.node_list.get_first_node(n); more; more = it->second.node_list.get_next_node(n)) {
    const int col = column_of(n);
    PULSAR_ASSERT(col >= 0);
    cell(col, offset).w[0] = UNKNOWN_IP_ADDR;
  }
  groups_.erase(it);
  return true;
}

bool Hb_nct::start_update() {
  myError = Hb_nct_rc_NO_ERROR;
  return true;
}

// route_table_ is both the queue and the search tree: entry 0 is the start, table_index names the
// entry a node was reached from, adapter the offset used. A group is expanded once, at its first
// sighting. With nodes 1 and 2 grouped on offset 0, and 2 and 3 on offset 1, going from 1 to 3
// gives {1,0,0}, {2,0,0}, {3,1,1} and tail 3. On success the target is the last entry, at tail -
// 1, which is where callers start walking back.
bool Hb_nct::bfs_for_route(int limit, int from, int to, int& tail) {
  route_table_.clear();
  route_table_.push_back({from, 0, 0});
  visited_nodes_.reset_all_nodes();
  visited_nodes_.set_node(from);
  std::vector<GroupKey> visited_groups;
  bool found = false;
  limit = std::min(limit, number_of_adapters_);
  for (std::size_t head = 0; head < route_table_.size() && !found; ++head) {
    const int node = route_table_[head].node_id;
    const int col = column_of(node);
    if (col < 0) continue;
    for (int a = 0; a < limit && !found; ++a) {
      const GSgid_t g = cell(col, a);
      if (!is_real_group(g)) continue;
      if (std::find(visited_groups.begin(), visited_groups.end(), key(g)) != visited_groups.end()) continue;
      auto it = groups_.find(key(g));
      PULSAR_ASSERT(it != groups_.end());
      visited_groups.push_back(key(g));
      const Hb_node_list& members = it->second.node_list;
      if (members.contains(to)) {
        route_table_.push_back({to, static_cast<int>(head), a});
        found = true;
        break;
      }
      for (int n = 0; n < members.capacity(); ++n) {
        if (!members.contains(n) || visited_nodes_.contains(n)) continue;
        visited_nodes_.set_node(n);
        route_table_.push_back({n, static_cast<int>(head), a});
      }
    }
  }
  tail = static_cast<int>(route_table_.size());
  return found;
}

// Only routes of two or more hops can be refused; a direct one passes whatever the flags say.
// Offsets from 48 up have no flag and count as allowed.
bool Hb_nct::route_requires_unsupported_src_routing(int tail) const {
  if (src_routing_enabled_ == nullptr || tail < 1) return false;
  int hops = 0;
  bool unsupported = false;
  for (int i = tail - 1; i > 0; i = route_table_[static_cast<std::size_t>(i)].table_index) {
    ++hops;
    const int a = route_table_[static_cast<std::size_t>(i)].adapter;
    if (!unsupported && a >= 0 && a < number_of_adapters_ && a < 48 && !src_routing_enabled_[a]) unsupported = true;
  }
  return hops >= 2 && unsupported;
}

bool Hb_nct::route(int from, int to, Hb_Source_Route& r, int& length) {
  if (to < 0 || to > kMaxNodeNumber) {
    myError = Hb_nct_rc_invalid_node_id;
    return false;
  }
  route_sequence& cache = node_routes_[static_cast<std::size_t>(to)];
  if (from == to) {
    length = 1;
    r.address[0] = kLoopbackRouteAddress;
    std::memset(&cache, 0, sizeof cache);
    cache.sequence_number = sequence_number_;
    cache.length = 1;
    cache.ip_option.address[0] = kLoopbackRouteAddress;
    return true;
  }
  // Before the first end_update the current number is 0 as well; the second test keeps zeroed
  // entries from passing as routes.
  if (cache.sequence_number == sequence_number_ && cache.sequence_number != 0) {
    length = cache.length;
    for (int i = 0; i < length && i < kMaxRouteHops; ++i) r.address[i] = cache.ip_option.address[i];
    return true;
  }
  const int col = column_of(to);
  bool any = false;
  // A node without a column or without a real group on some offset is in no member set, so both
  // searches can be skipped.
  for (int a = 0; col >= 0 && a < number_of_adapters_ && !any; ++a) any = is_real_group(cell(col, a));
  if (!any) {
    cache.sequence_number = 0;
    myError = Hb_nct_rc_node_unreachable;
    return false;
  }
  int tail = 0;
  bool found = bfs_for_route(max_ip_adapters_, from, to, tail);
  std::uint16_t nonip = 0;
  // The first search is confined to the offsets below max_ip_adapters_. When it finds nothing, or
  // a route of several hops over a network without source routing, the second one takes in all
  // offsets and its result stands without that check. nonip records that the second search ran.
  if (!found || route_requires_unsupported_src_routing(tail)) {
    found = bfs_for_route(number_of_adapters_, from, to, tail);
    nonip = 1;
  }
  if (!found) {
    cache.sequence_number = 0;
    myError = Hb_nct_rc_node_unreachable;
    return false;
  }
  std::vector<int> path;
  // The links lead from the target back to the start, and entry 0 is no hop. In the example at
  // bfs_for_route this collects 2, 1, reversed to 1, 2: two hops, through node 2 to node 3.
  for (int i = tail - 1; i > 0; i = route_table_[static_cast<std::size_t>(i)].table_index) path.push_back(i);
  std::reverse(path.begin(), path.end());
  // A route of more hops than a source route holds keeps its first hops: the next
  // daemon on the way routes on from there.
  length = static_cast<int>(std::min<std::size_t>(path.size(), kMaxRouteHops));
  // Clearing the whole entry first keeps hops of an earlier, longer route from staying behind the
  // new length in what is published.
  std::memset(&cache, 0, sizeof cache);
  for (int i = 0; i < length; ++i) {
    const route_detection_entry& e = route_table_[static_cast<std::size_t>(path[static_cast<std::size_t>(i)])];
    r.address[i] = lookup_ ? lookup_(e.node_id, e.adapter) : UNKNOWN_IP_ADDR;
    cache.ip_option.address[i] = r.address[i];
  }
  cache.sequence_number = sequence_number_;
  cache.length = static_cast<std::uint16_t>(length);
  cache.nonip = nonip;
  myError = Hb_nct_rc_NO_ERROR;
  return true;
}

// A failed check changes the table: the node is taken out of its groups, so later searches no
// longer pass through it. The target must be configured, or the assertion on its column stops the
// daemon.
bool Hb_nct::is_reacheable(int from, int to) {
  PULSAR_ASSERT(from <= max_node_num_ || from == my_node_);
  PULSAR_ASSERT(to <= max_node_num_);
  Hb_Source_Route r{};
  int length = 0;
  if (route(from, to, r, length)) return true;
  const int col = column_of(to);
  PULSAR_ASSERT(col >= 0);
  for (int a = 0; a < number_of_adapters_; ++a) {
    GSgid_t& c = cell(col, a);
    if (!is_real_group(c)) continue;
    // The cell still supplies the key here, so it may be overwritten only afterwards; otherwise
    // the node would stay in the member set.
    remove_from_group(c, to);
    c.w[0] = UNKNOWN_IP_ADDR;
  }
  return false;
}

// Starts from everyone but node and strikes out those reached, so unconfigured numbers stay
// listed. If node itself is unconfigured, nothing is struck out. Through is_reacheable, the call
// also removes unreachable nodes from their groups.
bool Hb_nct::unreachable_nodes(int node, Hb_node_list& list) {
  list.reset_all_nodes();
  for (int n = 0; n < list.capacity() && n <= kMaxNodeNumber; ++n)
    if (n != node) list.set_node(n);
  if (!column_to_node_number_.empty() && column_of(node) >= 0) {
    for (int n : column_to_node_number_)
      if (n == node || is_reacheable(node, n)) list.reset_node(n);
  }
  return true;
}

void Hb_nct::log_reachable(const node_bitmap& one_hop, const node_bitmap& multi_hop) {
  if (!info_) return;
  auto write = [&](const node_bitmap& set, int first_catalog, const char* title) {
    if (set.num_set == 0) return;
    const std::vector<std::string> lines = nodes_to_string(set);
    for (std::size_t i = 0; i < lines.size(); ++i)
      info_(i == 0 ? first_catalog : 813, i == 0 ? std::string(title) + lines[i] + "\n" : lines[i] + "\n");
  };
  write(one_hop, 811, "Reachable nodes (1 hop)    : ");
  write(multi_hop, 812, "Reachable nodes (multi hop): ");
}

bool Hb_nct::end_update() {
  // The number must change before the loop below, or route would answer from the old cache. The
  // loop fills the cache as a side effect, and a failed route leaves 0 in its entry. After
  // 4294967295 the number continues at 1.
  ++sequence_number_;
  if (sequence_number_ == 0) sequence_number_ = 1;  // 0 marks "no valid route"
  node_bitmap one_hop, multi_hop;
  clear_bitmap(one_hop);
  clear_bitmap(multi_hop);
  for (int n : column_to_node_number_) {
    Hb_Source_Route r{};
    int length = 0;
    if (!route(my_node_, n, r, length)) continue;
    add_node_to_bitmap(n, length < 2 ? one_hop : multi_hop);
  }
  log_reachable(one_hop, multi_hop);
  if (publisher_ != nullptr) {
    // Only the change from success to failure is logged, so a run of failed publications gives one
    // line. The stored result is what makes publish_again retry.
    const bool was_ok = last_publication_ok_;
    last_publication_ok_ = publisher_->publish(sequence_number_, node_routes_.data());
    if (!last_publication_ok_ && was_ok && info_)
      info_(0, "Routes of table sequence " + std::to_string(sequence_number_) +
                   " not published: the readers of the shared memory did not let go in time; trying again.\n");
  }
  return true;
}

void Hb_nct::publish_again() {
  if (publisher_ == nullptr || last_publication_ok_) return;
  // The sequence number is not raised, as the routes are the ones already computed by end_update.
  last_publication_ok_ = publisher_->publish(sequence_number_, node_routes_.data(), false);
  if (last_publication_ok_ && info_)
    info_(0, "Routes of table sequence " + std::to_string(sequence_number_) + " published.\n");
}

void Hb_nct::keep_warm() {
  if (publisher_ != nullptr) publisher_->keep_warm();
}
