// Node reachability: which nodes this node can reach, through any chain of adapter
// membership groups in the node connectivity table, and the node deaths, joins and
// new-group reports that its changes give the local clients.
//
// A node that becomes unreachable is reported dead with the first-failure id of a
// "Remote nodes down" error-log entry (written, with a dump file of the node numbers,
// only at a service-log detail level above 0); when it comes back, a "Remote down
// nodes came back up" entry refers to that id. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "pulsard/connectivity/connectivity_context.h"
#include "pulsard/protocol/node_bitmap.h"

class NodeReachability {
 public:
  // At first only the local node counts as reachable, so the first computation
  // reports every other reachable node as joined.
  explicit NodeReachability(ConnectivityContext& ctx);

  // Recomputes the reachable set, tells the clients what changed and stops the
  // reachability deadline.
  void compute_node_reachability();

  int number_of_reachable_nodes() const { return number_of_reachable_nodes_; }
  bool is_reachable(int node) const {
    return node >= 0 && node < kNodeCount && last_reachable_nodes_[static_cast<std::size_t>(node)] != Hb_False;
  }
  // The reachable set last announced to the clients: 2049 entries.
  const Hb_Boolean* last_reachable_nodes() const { return last_reachable_nodes_.data(); }
  // The first-failure id stored for a node declared dead ("" none).
  const std::string& ffdc_id(int node) const { return ffdc_id_array_[static_cast<std::size_t>(node)]; }

 private:
  std::string write_dump_file(const std::string& text);

  ConnectivityContext& ctx_;
  std::vector<Hb_Boolean> last_reachable_nodes_;
  int number_of_reachable_nodes_ = 1;
  std::vector<std::string> ffdc_id_array_;
};
