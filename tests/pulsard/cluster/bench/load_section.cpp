/*
 * Runs the load levels one after another on a test cluster, then prints the tables for all of them
 * together. Each level may start with an idle window that counts false deaths, followed by rounds
 * that alternate a node cut and a partition. The cluster is kept from level to level, while the
 * burners belong to one level. A round that cannot restore the cluster drops both, and they are
 * built again before the next round. What was not measured stays negative and is left out of the
 * medians.
 */
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

#include "tests/pulsard/cluster/bench/cpu_load.h"
#include "tests/pulsard/cluster/bench/fault_rounds.h"
#include "tests/pulsard/cluster/bench/sections.h"

namespace topo_bench {

namespace {

using namespace std::chrono_literals;

// Negative means "not measured": samples of 1.2, -1 and 1.4 leave two values, so a failed run does
// not pull the median down. Zero is kept.
void push(std::vector<double>& v, double x) {
  if (x >= 0) v.push_back(x);
}

struct LevelResult {
  int per_node = 0;  // burners on each node; 0 without load
  // Set once the cluster stands and is loaded, even if later runs are cut short; it decides
  // between numbers and dashes in the false death table.
  bool measured = false;
  double busy = -1;  // machine CPU busy share over the idle window
  DeathCount deaths{};
  // One entry per run begun, so both lists can be shorter than s.runs, and cuts one longer than
  // partitions, if the cluster cannot be formed again.
  std::vector<NodeDeathSample> cuts{};
  std::vector<PartitionSample> partitions{};
};

std::string level_name(int per_node) { return per_node == 0 ? "none" : std::to_string(per_node) + "/node"; }

// The burners outlive no measurement: the window, every run's rounds and slack.
std::chrono::seconds load_limit(const Settings& s) {
  // With a 30 s window and 3 runs this gives 30 + 720 + 60 = 810 s.
  return std::chrono::seconds(s.false_death_seconds + 240 * s.runs + 60);
}

}  // namespace

void load_section(const Settings& s, const std::string& self) {
  const double t = s.interval_ms / 1000.0;
  const int cpus = online_cpus();
  std::vector<int> levels{0};
  if (s.load_procs.empty()) {
    // Every CPU of the machine busy; then each node as busy as a whole machine,
    // up to four busy processes per CPU in all.
    int full = (cpus + s.nodes - 1) / s.nodes;
    // Both divisions round up. With 8 CPUs and 4 nodes, full is 2 and heavy is min(8, 8) = 8 per
    // node; with 16 nodes they are 1 and 2. On a single CPU both are 1, and the second level is
    // left out.
    int heavy = std::min(cpus, (4 * cpus + s.nodes - 1) / s.nodes);
    levels.push_back(full);
    if (heavy > full) levels.push_back(heavy);
  } else {
    // Given levels run in the order given, after the unloaded one that serves as the baseline.
    levels.insert(levels.end(), s.load_procs.begin(), s.load_procs.end());
  }
  std::printf("\nUnder CPU load: %d nodes (T = %.3f s, F = %d); at each level every node runs that many busy\n"
              "processes in its own namespaces (this machine has %d CPUs). Daemons run in the normal\n"
              "time-sharing class (the test machines list sets no fixed priority).\n",
              s.nodes, t, s.sensitivity, cpus);
  std::fflush(stdout);

  std::vector<LevelResult> results;
  // Declared outside the loop so that the next level can reuse the cluster; load lives inside it,
  // so one level's burners are released before the next level's are started.
  std::optional<FormedCluster> fc;
  for (int per_node : levels) {
    LevelResult lr;
    lr.per_node = per_node;
    std::unique_ptr<CpuLoad> load;
    // The burners go before the harness that runs them.
    auto drop = [&] {
      load.reset();
      fc.reset();
    };
    // A cluster that did not come back is formed anew, and loaded again.
    auto ready = [&] {
      // An existing cluster is taken as it is, with no look at the load; the first pass of a level
      // has to add that itself.
      if (fc) return true;
      fc = form_cluster(s, 2);
      if (!fc) return false;
      if (per_node > 0) {
        load = std::make_unique<CpuLoad>(fc->cluster->harness(), fc->all, per_node, load_limit(s), self);
        std::this_thread::sleep_for(500ms);
      }
      return true;
    };
    if (!ready()) {
      // The level keeps its row, shown with dashes. As fc is still empty, the next level tries to
      // form a cluster again.
      results.push_back(lr);
      continue;
    }
    // True only when the cluster came from an earlier level: a cluster formed just now by ready()
    // already has its burners, and a second set would double the load.
    if (per_node > 0 && !load) {
      load = std::make_unique<CpuLoad>(fc->cluster->harness(), fc->all, per_node, load_limit(s), self);
      std::this_thread::sleep_for(500ms);
    }
    lr.measured = true;
    if (s.false_death_seconds > 0) {
      // A client's view too, while hbwatch may run (240 s at most).
      std::vector<cluster::Proc> watchers;
      if (s.false_death_seconds <= 230) watchers = start_watchers(*fc, fc->all);
      // Sampled after the watchers are started and again before the logs are read, so that neither
      // piece of work counts as load in the window.
      CpuSample c0 = sample_cpu();
      Clock::time_point from = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(s.false_death_seconds));
      Clock::time_point to = Clock::now();
      lr.busy = busy_fraction(c0, sample_cpu());
      // This assigns the whole struct, so the client counts must be filled in after it.
      lr.deaths = count_deaths(*fc, from, to);
      if (!watchers.empty()) count_client_deaths(*fc, watchers, &lr.deaths);
      // Burners that ended early mean the window was less loaded than its row says, hence the
      // warning.
      if (load && load->running() < load->started())
        std::fprintf(stderr, "  load %s: only %d of %d burners still ran at the window's end\n",
                     level_name(per_node).c_str(), load->running(), load->started());
    }
    for (int run = 0; run < s.runs; ++run) {
      if (!ready()) break;
      NodeDeathSample n;
      if (!node_death_round(*fc, s, &n)) drop();
      // Kept even when the round failed, since the times it did reach still count; push() leaves
      // out the rest.
      lr.cuts.push_back(n);
      if (!ready()) break;
      PartitionSample p;
      if (!partition_round(*fc, s, &p)) drop();
      lr.partitions.push_back(p);
    }
    results.push_back(lr);
  }
  // The last cluster goes before the tables are printed; its burners went with the loop's last
  // pass.
  fc.reset();

  if (s.false_death_seconds > 0) {
    std::printf("\nFalse deaths over %d s with no fault injected, summed over all nodes: adapter deaths are the\n"
                "modules' \"neighbor adapter is dead\" reports, node deaths the daemons' \"Node k died!\" lines,\n"
                "group changes their new group reports; client = the nodes and adapters in the death events an\n"
                "hbwatch client on every node was sent; CPU busy is the whole machine's over the window.\n\n",
                s.false_death_seconds);
    std::printf("%-8s %8s %9s %14s %12s %14s %13s %15s\n", "load", "burners", "CPU busy", "adapter deaths",
                "node deaths", "group changes", "client nodes", "client adapters");
    for (const LevelResult& lr : results) {
      if (!lr.measured) {
        std::printf("%-8s %8d %9s %14s %12s %14s %13s %15s\n", level_name(lr.per_node).c_str(), lr.per_node * s.nodes,
                    "-", "-", "-", "-", "-", "-");
        continue;
      }
      char busy[16] = "-";
      // A share of 0.97 prints as "97%"; the dash stays if no share could be worked out.
      if (lr.busy >= 0) std::snprintf(busy, sizeof busy, "%.0f%%", lr.busy * 100);
      auto count = [](int n) { return n < 0 ? std::string("-") : std::to_string(n); };
      std::printf("%-8s %8d %9s %14d %12d %14d %13s %15s\n", level_name(lr.per_node).c_str(), lr.per_node * s.nodes,
                  busy, lr.deaths.adapter_deaths, lr.deaths.node_deaths, lr.deaths.group_changes,
                  count(lr.deaths.client_node_deaths).c_str(), count(lr.deaths.client_adapter_deaths).c_str());
    }
  }

  // For T = 0.25 s and F = 4 the bound is 2.00 s.
  const double bound = 2 * t * s.sensitivity;
  std::printf("\nDetection under load: the second lowest member is cut on every network; latency = its\n"
              "watcher's report on network A; node death = the last survivor's \"Node k died!\"; client = the\n"
              "last survivor's hbwatch shown the node's death; regroup = the survivors' stable groups (medians).\n\n");
  std::printf("%-8s %6s %3s %7s  %-26s %7s %7s %7s %10s %7s %8s\n", "load", "T", "F", "2TF", "latency per run (s)",
              "min", "median", "max", "node death", "client", "regroup");
  for (const LevelResult& lr : results) {
    std::vector<double> lat, died, told, regroup;
    for (const auto& n : lr.cuts) {
      // Index 0 is network A. Each column drops its own missing values, so the medians of one row
      // may rest on different numbers of runs.
      if (!n.reports.empty()) push(lat, n.reports[0]);
      push(died, n.node_death_last);
      push(told, n.client_told);
      push(regroup, n.regroup);
    }
    Stats st = stats(lat);
    // The member pointer given to cell() picks the statistic to show. The temporary strings behind
    // c_str() last until the printf call ends.
    std::printf("%-8s %6.3f %3d %7.2f  %-26s %7s %7s %7s %10s %7s %8s\n", level_name(lr.per_node).c_str(), t,
                s.sensitivity, bound, per_run_text(lat).c_str(), cell(st, &Stats::min).c_str(),
                cell(st, &Stats::median).c_str(), cell(st, &Stats::max).c_str(),
                cell(stats(died), &Stats::median).c_str(), cell(stats(told), &Stats::median).c_str(),
                cell(stats(regroup), &Stats::median).c_str());
  }

  std::printf("\nMerge under load: from the heal to one stable group of all nodes on every network, by the\n"
              "logs (per run) and by every node's long status (median).\n\n");
  std::printf("%-8s  %-22s %7s %7s  %-22s %7s %7s\n", "load", "cut node healed (s)", "median", "status",
              "partition healed (s)", "median", "status");
  for (const LevelResult& lr : results) {
    // cm and cs come from the healed node cuts, pm and ps from the healed partitions; the first of
    // each pair is read from the logs, the second from the status.
    std::vector<double> cm, cs, pm, ps;
    for (const auto& n : lr.cuts) {
      push(cm, n.merge);
      push(cs, n.merge_status);
    }
    for (const auto& p : lr.partitions) {
      push(pm, p.merge);
      push(ps, p.merge_status);
    }
    std::printf("%-8s  %-22s %7s %7s  %-22s %7s %7s\n", level_name(lr.per_node).c_str(), per_run_text(cm).c_str(),
                cell(stats(cm), &Stats::median).c_str(), cell(stats(cs), &Stats::median).c_str(),
                per_run_text(pm).c_str(), cell(stats(pm), &Stats::median).c_str(),
                cell(stats(ps), &Stats::median).c_str());
  }
  std::fflush(stdout);
}

}  // namespace topo_bench
