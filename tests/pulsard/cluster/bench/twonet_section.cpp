/*
 * Puts a two-network cluster through three faults per run, an adapter death, a node death and a
 * partition, and then prints one table for each kind of result. The rounds share one cluster, and
 * each needs it whole again after the round before; when a round reports that it is not, the
 * cluster is dropped and formed anew. Samples gather in three lists, which are turned into medians
 * only after the last run. The merge table draws on the node death rounds as well as the
 * partitions.
 */
#include <cstdio>
#include <iostream>

#include "tests/pulsard/cluster/bench/fault_rounds.h"
#include "tests/pulsard/cluster/bench/sections.h"

namespace topo_bench {

namespace {

// Negative values mark something not measured and are left out; a column with no values at all is
// left to stats() and cell() to show.
void push(std::vector<double>& v, double x) {
  if (x >= 0) v.push_back(x);
}

}  // namespace

void twonet_section(const Settings& s) {
  const double t = s.interval_ms / 1000.0;
  std::printf("\nTwo networks: %d nodes on networks A and B (T = %.3f s, F = %d, unstable interval %d s); the\n"
              "second lowest member is the victim, the member below it its watcher. Times in seconds from the\n"
              "fault (nftables drop in the victim's namespace) or from the heal, read from the service logs;\n"
              "\"status\" is when every node's long status had shown it too (all asked at once).\n",
              s.nodes, t, s.sensitivity, s.unstable_seconds);
  std::vector<AdapterDeathSample> ad;
  std::vector<NodeDeathSample> nd;
  std::vector<PartitionSample> pt;
  std::optional<FormedCluster> fc;
  for (int run = 0; run < s.runs; ++run) {
    // Called before every round, but it forms a cluster only if the last round dropped it. A false
    // result ends the runs, and the tables then show what was gathered so far.
    auto formed = [&] {
      if (!fc) fc = form_cluster(s, 2);
      return fc.has_value();
    };
    if (!formed()) break;
    // With one network, a cut on A would leave the victim no second path to be heard on, so the
    // section ends without tables.
    if (fc->nets.size() < 2) {
      std::printf("  (the test cluster has one network only: no two-network measurement)\n");
      return;
    }
    AdapterDeathSample a;
    // A false return means the cluster did not come back whole; the sample is still stored below,
    // because its earlier times may be valid.
    if (!adapter_death_round(*fc, s, &a)) fc.reset();
    ad.push_back(a);
    if (!formed()) break;
    NodeDeathSample n;
    if (!node_death_round(*fc, s, &n)) fc.reset();
    nd.push_back(n);
    if (!formed()) break;
    PartitionSample p;
    if (!partition_round(*fc, s, &p)) fc.reset();
    pt.push_back(p);
  }

  const double bound = 2 * t * s.sensitivity;
  std::vector<double> lat, regroup, merge;
  int node_deaths = 0;
  for (const auto& a : ad) {
    push(lat, a.report);
    push(regroup, a.regroup);
    push(merge, a.merge);
    // Summed over the runs rather than reduced to a median, so that a single unexpected node death
    // shows.
    node_deaths += a.node_deaths;
  }
  Stats st = stats(lat);
  std::printf("\nAdapter death on network A only: the victim is cut on A and still heard on B; latency = the\n"
              "watcher's report on A; regroup = the survivors' stable group on A; node deaths = \"Node k died!\"\n"
              "lines on any node (none expected); merge = heal to the stable group of all on A.\n\n");
  std::printf("%6s %3s %7s  %-26s %7s %7s %7s %8s %11s %7s\n", "T", "F", "2TF", "latency per run (s)", "min", "median",
              "max", "regroup", "node deaths", "merge");
  std::printf("%6.3f %3d %7.2f  %-26s %7s %7s %7s %8s %11d %7s\n", t, s.sensitivity, bound, per_run_text(lat).c_str(),
              cell(st, &Stats::min).c_str(), cell(st, &Stats::median).c_str(), cell(st, &Stats::max).c_str(),
              cell(stats(regroup), &Stats::median).c_str(), node_deaths, cell(stats(merge), &Stats::median).c_str());

  std::vector<double> rep_a, rep_b, last, first, told, nregroup;
  for (const auto& n : nd) {
    push(told, n.client_told);
    // Reports are ordered by network, A first. The size checks allow for a round that holds fewer
    // reports than networks.
    if (!n.reports.empty()) push(rep_a, n.reports[0]);
    if (n.reports.size() > 1) push(rep_b, n.reports[1]);
    push(last, n.node_death_last);
    push(first, n.node_death_first);
    push(nregroup, n.regroup);
  }
  // The per-run figures here are the last survivor's node death, the moment when all survivors
  // know; the adapter reports get only a median.
  st = stats(last);
  std::printf("\nNode death: the victim is cut on both networks; report A, B = the watcher's report on each;\n"
              "node death = the last survivor's \"Node k died!\" (first = the earliest survivor's); client =\n"
              "the last survivor's hbwatch shown it; regroup = the survivors' stable groups on both networks.\n\n");
  std::printf("%6s %3s %7s %8s %8s  %-26s %7s %7s %7s %7s %7s %8s\n", "T", "F", "2TF", "report A", "report B",
              "node death per run (s)", "min", "median", "max", "first", "client", "regroup");
  std::printf("%6.3f %3d %7.2f %8s %8s  %-26s %7s %7s %7s %7s %7s %8s\n", t, s.sensitivity, bound,
              cell(stats(rep_a), &Stats::median).c_str(), cell(stats(rep_b), &Stats::median).c_str(),
              per_run_text(last).c_str(), cell(st, &Stats::min).c_str(), cell(st, &Stats::median).c_str(),
              cell(st, &Stats::max).c_str(), cell(stats(first), &Stats::median).c_str(),
              cell(stats(told), &Stats::median).c_str(), cell(stats(nregroup), &Stats::median).c_str());

  std::vector<double> cut_m, cut_s, part_m, part_s, split;
  for (const auto& n : nd) {
    // These heals ended the node death rounds above, so no further fault is needed for the "cut
    // node" row.
    push(cut_m, n.merge);
    push(cut_s, n.merge_status);
  }
  for (const auto& p : pt) {
    push(part_m, p.merge);
    push(part_s, p.merge_status);
    push(split, p.split);
  }
  // The division rounds down: 5 nodes split into 1..2 and 3..5.
  std::printf("\nMerge after a heal: from the heal to one stable group of all %d nodes on both networks;\n"
              "a partition splits nodes 1..%d from the rest on both networks (split = to both sides' own\n"
              "stable groups, which wait out the unstable interval).\n\n",
              s.nodes, s.nodes / 2);
  std::printf("%-16s %8s  %-26s %7s %7s %7s %8s\n", "healed", "split", "merge per run (s)", "min", "median", "max",
              "status");
  // Prints one row for either kind of heal. The split comes in as ready text because a cut node
  // has none and shows a dash; of the status times only the median is shown.
  auto merge_row = [](const char* name, const std::string& split_cell, const std::vector<double>& m,
                      const std::vector<double>& sv) {
    Stats ms = stats(m);
    std::printf("%-16s %8s  %-26s %7s %7s %7s %8s\n", name, split_cell.c_str(), per_run_text(m).c_str(),
                cell(ms, &Stats::min).c_str(), cell(ms, &Stats::median).c_str(), cell(ms, &Stats::max).c_str(),
                cell(stats(sv), &Stats::median).c_str());
  };
  merge_row("partition", cell(stats(split), &Stats::median), part_m, part_s);
  merge_row("cut node", "-", cut_m, cut_s);
  std::fflush(stdout);
}

}  // namespace topo_bench
