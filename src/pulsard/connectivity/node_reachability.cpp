/*
 * Compares the set of nodes the connectivity table can reach now with the set last announced, and
 * turns the difference into log entries and client notifications. The order is fixed: deaths
 * first, then joins, then the whole new set. Between runs the object keeps that last set and, per
 * dead node, the id of the entry that reported it, so that a later return can refer back to it.
 */
#include "pulsard/connectivity/node_reachability.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "pulsard/connectivity/hb_nct.h"

NodeReachability::NodeReachability(ConnectivityContext& ctx)
    : ctx_(ctx), last_reachable_nodes_(kNodeCount, Hb_False), ffdc_id_array_(kNodeCount) {
  // Without an engine there is no local node number yet; -1 leaves the whole set unreachable until
  // the first computation marks the local node.
  const int me = ctx_.engine != nullptr ? ctx_.my_node() : -1;
  if (me >= 0 && me < kNodeCount) last_reachable_nodes_[static_cast<std::size_t>(me)] = Hb_True;
}

// Returns the file's name, or an empty string when it could not be opened. The name is the same on
// each call and O_TRUNC drops the earlier text, so a caller has to hand the file on before it
// writes the next one.
std::string NodeReachability::write_dump_file(const std::string& text) {
  // Without a run directory there is no place for the file: the entry goes without it.
  const std::string dir = ctx_.services->run_directory();
  if (dir.empty()) return "";
  // The directory is used as a plain prefix, so it must end with a slash for the file to land
  // inside it.
  const std::string name = dir + "dump_file";
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "";
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return name;
}

void NodeReachability::compute_node_reachability() {
  if (ctx_.nct == nullptr) return;
  const int me = ctx_.my_node();
  const int offset = ctx_.cur();
  // Marked before the comparison below, so the local node is not reported as joined.
  if (me >= 0 && me < kNodeCount) last_reachable_nodes_[static_cast<std::size_t>(me)] = Hb_True;
  Hb_node_list unreachable(kNodeCount);
  ctx_.nct->unreachable_nodes(me, unreachable);
  std::vector<Hb_Boolean> reachable(kNodeCount, Hb_False), joined(kNodeCount, Hb_False), dead(kNodeCount, Hb_False);
  int count = 0;
  bool any_dead = false, any_joined = false;
  for (int n = 0; n < kNodeCount; ++n) {
    const bool now = !unreachable.contains(n);
    reachable[static_cast<std::size_t>(n)] = now ? Hb_True : Hb_False;
    count += now;
    const bool before = last_reachable_nodes_[static_cast<std::size_t>(n)] != Hb_False;
    if (now && !before) {
      joined[static_cast<std::size_t>(n)] = Hb_True;
      any_joined = true;
      ctx_.log.info(offset, 613, "Node %ld joined!\n", static_cast<long>(n));
    } else if (!now && before) {
      dead[static_cast<std::size_t>(n)] = Hb_True;
      any_dead = true;
      ctx_.log.info(offset, 614, "Node %ld died!\n", static_cast<long>(n));
    }
  }
  number_of_reachable_nodes_ = count;
  const bool detail = ctx_.services->print_info_level() > 0;

  if (any_dead) {
    std::string id;
    if (detail) {
      std::string text;
      int k = 0;
      char num[16];
      for (int n = 0; n < kNodeCount; ++n) {
        if (!dead[static_cast<std::size_t>(n)]) continue;
        std::snprintf(num, sizeof num, "%5d", n);
        text += num;
        // Fourteen numbers of five columns make a row. With 15 dead nodes the second row holds one
        // number and the line after the loop ends it; with 14 the row is already ended here.
        if (++k % 14 == 0) text += "\n";
      }
      if (k % 14 != 0) text += "\n";
      id = ctx_.services->error_log_with_dumpfile("TS_NODEDOWN_EM", write_dump_file(text), "");
    }
    ctx_.services->node_notification(Hb_Death, dead.data(), id);
    // The id is empty when no entry was written; the join step skips such nodes.
    for (int n = 0; n < kNodeCount; ++n)
      if (dead[static_cast<std::size_t>(n)]) ffdc_id_array_[static_cast<std::size_t>(n)] = id;
  }

  if (any_joined) {
    // Joined nodes that were announced dead, grouped by the entry that announced them.
    std::vector<std::pair<std::string, std::vector<int>>> by_id;
    // Groups come out in the order of their lowest node number. If 3 and 8 died under id A and 5
    // under id B, the result is A with 3 and 8, then B with 5.
    for (int n = 0; n < kNodeCount; ++n) {
      const std::string& stored = ffdc_id_array_[static_cast<std::size_t>(n)];
      if (!joined[static_cast<std::size_t>(n)] || stored.empty()) continue;
      auto it = by_id.begin();
      while (it != by_id.end() && it->first != stored) ++it;
      if (it == by_id.end()) {
        by_id.push_back({stored, {}});
        it = by_id.end() - 1;
      }
      it->second.push_back(n);
    }
    std::string id;
    if (!by_id.empty() && detail) {
      std::string text;
      char num[16];
      for (const auto& [fid, nodes] : by_id) {
        text += fid + "\n";
        // The last number is left for the line after the loop, which ends the row itself; a group
        // of exactly 12 therefore gets no blank line.
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
          std::snprintf(num, sizeof num, "%5d", nodes[i]);
          text += num;
          if ((i + 1) % 12 == 0) text += "\n";
        }
        std::snprintf(num, sizeof num, "%5d\n", nodes.back());
        text += num;
      }
      text += "\n";
      // An entry can refer to only one earlier id, so the first group's is passed; the others
      // appear only in the dump text.
      id = ctx_.services->error_log_with_dumpfile("TS_NODEUP_ST", write_dump_file(text), by_id.front().first);
    }
    // Cleared only after the grouping has used the ids, so that the next return of a node does not
    // refer to an old death.
    for (int n = 0; n < kNodeCount; ++n)
      if (joined[static_cast<std::size_t>(n)]) ffdc_id_array_[static_cast<std::size_t>(n)].clear();
    ctx_.services->node_notification(Hb_Join, joined.data(), id);
  }

  if (any_dead || any_joined) {
    // Replaced only after both reports are out, since this set is what the next run compares with.
    last_reachable_nodes_ = reachable;
    if (ctx_.log.enabled(615))
      for (int n = 0; n < kNodeCount; ++n)
        if (reachable[static_cast<std::size_t>(n)]) ctx_.log.info(offset, 615, "Node %ld is in the New Group.\n", static_cast<long>(n));
    ctx_.services->node_notification(Hb_New_Group, reachable.data(), "");
  }
  stop_deadline(ctx_.e().node_reachability_deadline());
}
