/*
 * Cuts or partitions a formed cluster, polls until the expected reports and groups appear, and
 * writes the elapsed seconds into a sample. form_cluster comes first, since the rounds work on its
 * cluster, node list and networks. The fault's time point is the zero for what precedes the heal,
 * and one taken after the heal is the zero for the merge. A wait that runs out leaves its result
 * negative and the round carries on. back_to_one_group then decides whether the cluster can serve
 * another round.
 */
#include "tests/pulsard/cluster/bench/fault_rounds.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

namespace topo_bench {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

std::vector<int> without(std::vector<int> v, int node) {
  std::erase(v, node);
  return v;
}

double t_of(const Settings& s) { return s.interval_ms / 1000.0; }

// How long a watcher may take to report a cut neighbour: the checks that
// complete the misses, one more, and slack for a loaded machine.
milliseconds report_limit(const Settings& s) {
  double t = t_of(s);
  // With T = 0.25 s and F = 4 this is 2 * 0.25 * (4 + 1) + 20 = 22.5 s, passed on as 22500 ms.
  return milliseconds(static_cast<long>((2 * t * (cut_misses(s.sensitivity) + 1) + 20) * 1000));
}

// The unstable interval is part of the bound because a group that lacks configured adapters turns
// stable only once that interval has run out.
milliseconds regroup_limit(const Settings& s) { return std::chrono::seconds(s.unstable_seconds + 60); }

// The watched victim of a cut and its watcher.
struct Roles {
  int victim, watcher;
  std::vector<int> survivors;
};
Roles roles(FormedCluster& fc) {
  Roles r;
  // Index 1 needs a cluster of at least two nodes. The watcher is looked up in the full
  // membership, as it stands before the cut.
  r.victim = fc.cluster->by_priority(fc.all)[1];
  r.watcher = fc.cluster->downstream_of(r.victim, fc.all);
  r.survivors = without(fc.all, r.victim);
  return r;
}

// The nodes' stable groups on `nets` after `at`: seconds to the last of their
// reports, or negative when they do not form within `limit`.
double wait_groups(FormedCluster& fc, const std::vector<std::vector<int>>& groups, const std::vector<Network>& nets,
                   Clock::time_point at, milliseconds limit) {
  TopologyCluster& c = *fc.cluster;
  // All groups must be stable in the same poll; one that was stable earlier but has changed since
  // does not count.
  bool formed = c.wait_until(
      [&] {
        for (const auto& g : groups)
          if (!stable_on_all(c, g, nets)) return false;
        return true;
      },
      limit);
  if (!formed) {
    for (const auto& g : groups)
      for (const Network& net : nets)
        std::fprintf(stderr, "  no stable group on network %s:\n%s", net.label(),
                     c.describe_groups(g, net.net).c_str());
    return -1;
  }
  // Starts at the clock's epoch, so the first real report time replaces it; a group without a
  // report time leaves the maximum unchanged.
  Clock::time_point last{};
  for (const auto& g : groups) last = std::max(last, last_report_time(c, g, nets).value_or(last));
  return seconds(last - at);
}

// From the heal at `at` to one stable group of all on every network, by the
// logs and then by every node's long status.
void wait_merge(FormedCluster& fc, Clock::time_point at, const Settings& s, double* merge, double* merge_status) {
  *merge = wait_groups(fc, {fc.all}, fc.nets, at, regroup_limit(s));
  // Without a merge in the logs the status is not polled, and merge_status keeps the value the
  // caller gave it.
  if (*merge < 0 || merge_status == nullptr) return;
  Clock::time_point until = Clock::now() + 30s;
  while (Clock::now() < until) {
    auto reports = statuses(*fc.cluster, fc.all);
    if (statuses_show(*fc.cluster, reports, fc.all, fc.nets)) {
      *merge_status = seconds(Clock::now() - at);
      return;
    }
    std::this_thread::sleep_for(200ms);
  }
  std::fprintf(stderr, "  the nodes' status reports never all showed one stable group of all\n");
}

// Back to one stable group of all after a round, whatever happened in it.
bool back_to_one_group(FormedCluster& fc, const Settings& s) {
  fc.cluster->heal();
  return fc.cluster->wait_until([&] { return stable_on_all(*fc.cluster, fc.all, fc.nets); }, regroup_limit(s));
}

}  // namespace

std::optional<FormedCluster> form_cluster(const Settings& s, int networks) {
  FormedCluster fc;
  topo_test::TopologyOptions o{.nodes = s.nodes,
                               .interval = milliseconds(s.interval_ms),
                               .sensitivity = s.sensitivity,
                               .daemon_args = {"-i", "-a", std::to_string(s.unstable_seconds)}};
  o.networks = networks;
  fc.cluster = std::make_unique<TopologyCluster>(o);
  fc.all = range(s.nodes);
  fc.cluster->start(fc.all);
  fc.nets = networks_of(*fc.cluster, 1);
  // The bound grows with the cluster: 4 nodes get 60 + 5 * 4 = 80 s.
  if (!fc.cluster->wait_until([&] { return stable_on_all(*fc.cluster, fc.all, fc.nets); },
                              std::chrono::seconds(60 + 5 * s.nodes))) {
    std::fprintf(stderr, "  the %d nodes did not form one stable group on every network\n", s.nodes);
    for (const Network& net : fc.nets)
      std::fprintf(stderr, "  network %s:\n%s", net.label(), fc.cluster->describe_groups(fc.all, net.net).c_str());
    // Returning here destroys the cluster, so its groups have to be described before this point.
    return std::nullopt;
  }
  return fc;
}

bool adapter_death_round(FormedCluster& fc, const Settings& s, AdapterDeathSample* out) {
  TopologyCluster& c = *fc.cluster;
  Roles r = roles(fc);
  const Network& a = fc.nets.front();
  Clock::time_point at = c.cut(r.victim, a.net);
  std::optional<Clock::time_point> reported;
  // The predicate stores the log's own time stamp in `reported`, so the polling interval does not
  // add to the measured latency.
  c.wait_until([&] { return (reported = c.log(r.watcher).first_time_of(neighbour_dead(a), at)).has_value(); },
               report_limit(s));
  if (reported) out->report = seconds(*reported - at);
  out->regroup = wait_groups(fc, {r.survivors}, {a}, at, regroup_limit(s));
  // The node stays reachable over B: any node death reported meanwhile is false.
  std::this_thread::sleep_for(milliseconds(2 * s.interval_ms * s.sensitivity + 1000));
  // Counting starts at the cut, not after the pause, so deaths logged during detection and
  // regrouping are included.
  for (int n : fc.all) out->node_deaths += static_cast<int>(c.log(n).times_of(any_node_died(), at).size());
  c.heal(r.victim);
  Clock::time_point healed = Clock::now();
  // Only A was cut, so only A is timed; the return below still requires a stable group on all
  // networks.
  out->merge = wait_groups(fc, {fc.all}, {a}, healed, regroup_limit(s));
  return back_to_one_group(fc, s);
}

bool node_death_round(FormedCluster& fc, const Settings& s, NodeDeathSample* out) {
  TopologyCluster& c = *fc.cluster;
  Roles r = roles(fc);
  // The clients subscribe before the cut; one that subscribed later could miss the death event.
  std::vector<cluster::Proc> watchers = start_watchers(fc, r.survivors);
  Clock::time_point at = c.cut(r.victim);
  // A negative entry marks a network whose report is still awaited, and it stays negative if the
  // wait runs out.
  out->reports.assign(fc.nets.size(), -1);
  // Indexed by node number, which starts at 1, so slot 0 stays unused; `told` is indexed by
  // watcher instead.
  std::vector<std::optional<Clock::time_point>> died(fc.all.size() + 1);
  std::vector<std::optional<Clock::time_point>> told(watchers.size());
  std::regex victim_died = node_died(r.victim);
  c.wait_until(
      [&] {
        // Each poll looks up only what is still missing. Times already found are kept, and the
        // wait ends once reports, node deaths and client events are all there.
        bool all = true;
        for (size_t k = 0; k < fc.nets.size(); ++k)
          if (out->reports[k] < 0) {
            if (auto t = c.log(r.watcher).first_time_of(neighbour_dead(fc.nets[k]), at))
              out->reports[k] = seconds(*t - at);
            else
              all = false;
          }
        for (int n : r.survivors)
          if (!died[static_cast<size_t>(n)]) {
            died[static_cast<size_t>(n)] = c.log(n).first_time_of(victim_died, at);
            if (!died[static_cast<size_t>(n)]) all = false;
          }
        for (size_t k = 0; k < watchers.size(); ++k)
          if (!told[k]) {
            for (const topo_test::ClientEvent& e : c.client_events(watchers[k]))
              if (e.event == "Hb_Death" && e.subscription == "hbwatch_nodes" &&
                  std::find(e.nodes.begin(), e.nodes.end(), r.victim) != e.nodes.end())
                told[k] = Clock::now();
            if (!told[k]) all = false;
          }
        return all;
      },
      report_limit(s) + 10s);
  std::vector<double> deaths;
  for (int n : r.survivors)
    if (died[static_cast<size_t>(n)]) deaths.push_back(seconds(*died[static_cast<size_t>(n)] - at));
  if (!deaths.empty()) {
    out->node_death_first = *std::min_element(deaths.begin(), deaths.end());
    // The last death is set only when all survivors logged one; with some missing, the maximum
    // would pass for a complete result. The first death needs just one.
    if (deaths.size() == r.survivors.size()) out->node_death_last = *std::max_element(deaths.begin(), deaths.end());
  }
  // all_of is true for an empty list, so the emptiness check keeps max_element's end iterator from
  // being dereferenced. The double dereference goes through the iterator, then the optional.
  if (std::all_of(told.begin(), told.end(), [](const auto& t) { return t.has_value(); }) && !told.empty())
    out->client_told = seconds(**std::max_element(told.begin(), told.end()) - at);
  for (cluster::Proc p : watchers) c.harness().stop(p);
  out->regroup = wait_groups(fc, {r.survivors}, fc.nets, at, regroup_limit(s));
  c.heal(r.victim);
  wait_merge(fc, Clock::now(), s, &out->merge, &out->merge_status);
  return back_to_one_group(fc, s);
}

bool partition_round(FormedCluster& fc, const Settings& s, PartitionSample* out) {
  TopologyCluster& c = *fc.cluster;
  std::vector<int> side_a, side_b;
  // Halves round down: 4 nodes split into 1-2 and 3-4, 5 nodes into 1-2 and 3-5.
  for (int n : fc.all) (n <= s.nodes / 2 ? side_a : side_b).push_back(n);
  Clock::time_point at = c.partition(side_a, side_b);
  // Neither side has every configured adapter: each turns stable when its
  // unstable interval runs out.
  out->split = wait_groups(fc, {side_a, side_b}, fc.nets, at, regroup_limit(s));
  c.heal();
  wait_merge(fc, Clock::now(), s, &out->merge, &out->merge_status);
  return back_to_one_group(fc, s);
}

DeathCount count_deaths(FormedCluster& fc, Clock::time_point from, Clock::time_point to) {
  DeathCount d;
  auto in_window = [&](const std::vector<Clock::time_point>& v) {
    // The log queries apply the lower bound `from`; this applies the upper one, with `to` itself
    // included.
    return static_cast<int>(std::count_if(v.begin(), v.end(), [&](Clock::time_point t) { return t <= to; }));
  };
  for (int n : fc.all) {
    topo_test::ServiceLog& log = fc.cluster->log(n);
    // The count is of log lines over all nodes, so one death reported by three nodes adds three.
    for (const Network& net : fc.nets) d.adapter_deaths += in_window(log.times_of(neighbour_dead(net), from));
    d.node_deaths += in_window(log.times_of(any_node_died(), from));
    for (const GroupReport& g : log.group_reports(from)) d.group_changes += g.time <= to ? 1 : 0;
  }
  return d;
}

std::vector<cluster::Proc> start_watchers(FormedCluster& fc, const std::vector<int>& nodes) {
  // A name of its own for every client: a log file of an earlier one would
  // still hold that one's events.
  static int serial = 0;
  std::vector<cluster::Proc> procs;
  for (int n : nodes) procs.push_back(fc.cluster->watch(n, {"-n", "-a"}, "bench-hbwatch-" + std::to_string(++serial)));
  bool ready = fc.cluster->wait_until(
      [&] {
        // The clients' output is searched for the adapter subscription. A client that misses the
        // bound is still returned, so the caller can stop it.
        for (cluster::Proc p : procs)
          if (fc.cluster->client_output(p).find("subscribed hbwatch_adapters") == std::string::npos) return false;
        return true;
      },
      5s);
  if (!ready) std::fprintf(stderr, "  an hbwatch client did not subscribe within 5 s\n");
  return procs;
}

void count_client_deaths(FormedCluster& fc, const std::vector<cluster::Proc>& watchers, DeathCount* d) {
  // Replaces the -1 of an unwatched window, so that 0 means clients watched and saw no death.
  d->client_node_deaths = d->client_adapter_deaths = 0;
  for (cluster::Proc p : watchers) {
    for (const topo_test::ClientEvent& e : fc.cluster->client_events(p)) {
      if (e.event != "Hb_Death") continue;
      // Adds the nodes an event names, not the event: one Hb_Death listing two nodes counts as 2.
      if (e.subscription == "hbwatch_nodes") d->client_node_deaths += static_cast<int>(e.nodes.size());
      if (e.subscription == "hbwatch_adapters") d->client_adapter_deaths += static_cast<int>(e.adapters.size());
    }
    // The output is read before the client is stopped, and the handles in `watchers` refer to
    // stopped processes afterwards.
    fc.cluster->harness().stop(p);
  }
}

}  // namespace topo_bench
