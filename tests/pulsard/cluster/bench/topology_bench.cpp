// pulsard_cluster_bench: measures the topology daemons on a test cluster of
// network namespaces (every node runs pulsard and ipnetmon under its own
// subsystem controller, as in the cluster tests):
//   - death detection latency, over repeated runs, for several heartbeat
//     intervals T and sensitivities F: from an nftables cut, or a SIGKILL of
//     a node's pulsard and ipnetmon, to the watching member's report of the
//     death, against 2·T·F (and, for the kill, against the echo grace bound);
//   - formation time of one stable group of N nodes started together;
//   - CPU time each node's pulsard and ipnetmon spend per second of idle
//     heartbeating (utime + stime from /proc/<pid>/stat);
//   - on two networks: an adapter death (a node cut on A only, no node death
//     expected), a node death (cut on both), and the merge after a partition
//     or a cut node heals (twonet_section.cpp);
//   - under CPU load inside the nodes: false deaths over an idle window, and
//     detection and merge times again, at each load level (load_section.cpp).
// Needs root, network namespaces and nft; run it on a quiet machine. It is a
// measurement, not a test: it fails only when the cluster cannot be built.
// Run with "--burn S" it is one of the load's busy processes instead.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/pulsard/cluster/bench/bench_common.h"
#include "tests/pulsard/cluster/bench/cpu_load.h"
#include "tests/pulsard/cluster/bench/sections.h"
#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_bench {
namespace {

using namespace std::chrono_literals;
using topo_test::cpu_seconds;
using topo_test::TopologyCluster;

const char* kUsage =
    "usage: pulsard_cluster_bench [--quick] [--runs N] [--only WHAT,...]\n"
    "                             [--pairs T_ms:F,...] [--sizes N,...] [--interval-ms T] [--sensitivity F]\n"
    "                             [--idle-seconds S] [--nodes N] [--load-procs P,...]\n"
    "                             [--false-death-seconds S] [--unstable-seconds U]\n"
    "  --quick         smallest setting, for a smoke run (options after it still apply)\n"
    "  --runs          repetitions of every measurement (default 3)\n"
    "  --only          measurements to run, of detection, formation, twonet, load (default all)\n"
    "  --pairs         heartbeat interval and sensitivity pairs for the detection\n"
    "                  latency (default 1000:4,500:4,250:4,200:8)\n"
    "  --sizes         cluster sizes for formation time and idle CPU (default 8,16,32)\n"
    "  --interval-ms, --sensitivity   T and F of the formation, two-network and load clusters (250, 4)\n"
    "  --idle-seconds  length of the idle CPU sample (default 20)\n"
    "  --nodes         size of the two-network and load clusters (default 4)\n"
    "  --load-procs    busy processes per node at each load level (default: enough to keep every\n"
    "                  CPU busy, and one per CPU on every node up to four per CPU in all)\n"
    "  --false-death-seconds  idle window in which false deaths are counted, 0 for none (default 30)\n"
    "  --unstable-seconds     the daemons' unstable interval (-a) in those clusters (default 4)\n"
    "Programs are taken from HA_BUILD_BIN (default: the directory of this program).\n";

bool parse_list(const std::string& text, std::vector<int>* out) {
  out->clear();
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    char* end;
    long v = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end || v <= 0 || v > 100000) return false;
    out->push_back(static_cast<int>(v));
  }
  return !out->empty();
}

void quick(Settings* s) {
  s->runs = 1;
  s->pairs = {{100, 3}};
  s->sizes = {3};
  s->interval_ms = 100;
  s->sensitivity = 3;
  s->idle_seconds = 2;
  s->nodes = 4;
  s->load_procs = {1};
  s->false_death_seconds = 2;
  s->unstable_seconds = 1;
}

bool parse_args(int argc, char** argv, Settings* s) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](int* out, int lo, int hi) {
      if (i + 1 >= argc) return false;
      char* end;
      long v = std::strtol(argv[++i], &end, 10);
      if (*end || v < lo || v > hi) return false;
      *out = static_cast<int>(v);
      return true;
    };
    if (a == "--quick") {
      quick(s);
    } else if (a == "--runs") {
      if (!value(&s->runs, 1, 100)) return false;
    } else if (a == "--interval-ms") {
      if (!value(&s->interval_ms, 10, 60000)) return false;
    } else if (a == "--sensitivity") {
      if (!value(&s->sensitivity, 1, 100)) return false;
    } else if (a == "--idle-seconds") {
      if (!value(&s->idle_seconds, 1, 3600)) return false;
    } else if (a == "--nodes") {
      if (!value(&s->nodes, 3, 32)) return false;
    } else if (a == "--false-death-seconds") {
      if (!value(&s->false_death_seconds, 0, 3600)) return false;
    } else if (a == "--unstable-seconds") {
      if (!value(&s->unstable_seconds, 1, 600)) return false;
    } else if (a == "--load-procs") {
      if (i + 1 >= argc || !parse_list(argv[++i], &s->load_procs)) return false;
      for (int n : s->load_procs)
        if (n > 256) return false;  // a bound on what one node may run
    } else if (a == "--sizes") {
      if (i + 1 >= argc || !parse_list(argv[++i], &s->sizes)) return false;
      for (int n : s->sizes)
        if (n < 2 || n > 64) return false;  // one network's configuration holds 64 adapters
    } else if (a == "--pairs") {
      if (i + 1 >= argc) return false;
      s->pairs.clear();
      std::stringstream ss(argv[++i]);
      std::string item;
      while (std::getline(ss, item, ',')) {
        int t = 0, f = 0;
        char tail;
        if (std::sscanf(item.c_str(), "%d:%d%c", &t, &f, &tail) != 2 || t < 10 || t > 60000 || f < 1 || f > 100)
          return false;
        s->pairs.push_back({t, f});
      }
      if (s->pairs.empty()) return false;
    } else if (a == "--only") {
      if (i + 1 >= argc) return false;
      s->detection = s->formation = s->twonet = s->load = false;
      std::stringstream ss(argv[++i]);
      std::string w;
      while (std::getline(ss, w, ',')) {
        if (w == "detection") s->detection = true;
        else if (w == "formation") s->formation = true;
        else if (w == "twonet") s->twonet = true;
        else if (w == "load") s->load = true;
        else return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

const std::regex kNeighbourDead("Received notification from NIM that neighbor adapter is dead\\.");

// --- detection latency -----------------------------------------------------------

struct Sample {
  double report = -1;   // fault to the watcher's death report
  double regroup = -1;  // fault to the last survivor's report of the new stable group
};

std::unique_ptr<TopologyCluster> formed_cluster(const Pair& p) {
  auto c = std::make_unique<TopologyCluster>(topo_test::TopologyOptions{
      .nodes = 4, .interval = std::chrono::milliseconds(p.interval_ms), .sensitivity = p.sensitivity, .daemon_args = {}});
  c->start(range(4));
  if (!c->wait_until([&] { return c->in_one_stable_group(range(4)); }, 120s)) {
    std::cerr << "  the 4 nodes did not form a stable group:\n" << c->describe_groups(range(4));
    return nullptr;
  }
  return c;
}

// One fault on a formed cluster, then the cluster is brought back to one group
// of all; false when it cannot be (the caller builds a new one).
bool measure_once(TopologyCluster& c, const Pair& p, bool kill, Sample* out) {
  std::vector<int> all = range(4);
  int victim = c.by_priority(all)[1];
  int watcher = c.downstream_of(victim, all);
  std::vector<int> survivors = all;
  std::erase(survivors, victim);
  double t = p.interval_ms / 1000.0;
  int misses = kill ? grace_misses(t, p.sensitivity) : cut_misses(p.sensitivity);
  auto limit = std::chrono::milliseconds(static_cast<long>((2 * t * (misses + 1) + 20) * 1000));

  Clock::time_point at = kill ? c.kill_daemons(victim) : c.cut(victim);
  std::optional<Clock::time_point> reported;
  c.wait_until([&] { return (reported = c.log(watcher).first_time_of(kNeighbourDead, at)).has_value(); }, limit);
  if (reported) out->report = seconds(*reported - at);
  if (c.wait_until([&] { return c.in_one_stable_group(survivors); }, 60s)) {
    Clock::time_point last{};
    for (int n : survivors) last = std::max(last, c.log(n).latest_group_report()->time);
    out->regroup = seconds(last - at);
  }
  if (kill)
    c.start(victim);
  else
    c.heal(victim);
  return c.wait_until([&] { return c.in_one_stable_group(all); }, 120s);
}

void detection(const Settings& s) {
  std::printf("\nDeath detection latency: 4 nodes; the second lowest member is cut off (nftables drop in its\n"
              "namespace) or has pulsard and ipnetmon killed (SIGKILL); latency = fault to the watching member's\n"
              "\"neighbor adapter is dead\" line; regroup = fault to the survivors' stable group.\n"
              "Bound: 2TF; a cut is reported at the check that completes %s misses, a kill after the echo grace\n"
              "(its kernel still answers the module's pings: 3F misses while 2TF < 40 s).\n\n",
              "F (3 for F = 2)");
  std::printf("%-8s %3s %-5s %8s %8s  %-30s %8s %8s %8s %10s\n", "T", "F", "fault", "2TF", "rules", "latency per run (s)",
              "min", "median", "max", "regroup");
  for (const Pair& p : s.pairs) {
    double t = p.interval_ms / 1000.0;
    for (bool kill : {false, true}) {
      std::vector<double> reports, regroups;
      std::unique_ptr<TopologyCluster> c;
      for (int run = 0; run < s.runs; ++run) {
        if (!c) c = formed_cluster(p);
        if (!c) break;
        Sample sm;
        bool back = measure_once(*c, p, kill, &sm);
        if (sm.report >= 0) reports.push_back(sm.report);
        if (sm.regroup >= 0) regroups.push_back(sm.regroup);
        if (sm.report < 0) std::fprintf(stderr, "  run %d: no death report\n", run + 1);
        if (!back) c.reset();
      }
      int misses = kill ? grace_misses(t, p.sensitivity) : cut_misses(p.sensitivity);
      std::string per_run = per_run_text(reports);
      Stats st = stats(reports), rg = stats(regroups);
      std::printf("%-8.3f %3d %-5s %8.2f %8.2f  %-30s %8.2f %8.2f %8.2f %10.2f\n", t, p.sensitivity,
                  kill ? "kill" : "cut", 2 * t * p.sensitivity, 2 * t * misses, per_run.c_str(), st.min, st.median,
                  st.max, rg.median);
      std::fflush(stdout);
    }
  }
}

// --- formation time and idle CPU --------------------------------------------------

void formation(const Settings& s) {
  std::printf("\nFormation time (T = %.3f s, F = %d): all daemons started together (controllers first);\n"
              "time from the last start to the last node's report of the stable group of all.\n"
              "Idle CPU: after formation, utime + stime of each node's pulsard and ipnetmon over %d s,\n"
              "in milliseconds of CPU per second (mean and largest node).\n\n",
              s.interval_ms / 1000.0, s.sensitivity, s.idle_seconds);
  std::printf("%6s  %-34s %8s %8s %8s  %14s %14s\n", "nodes", "formation per run (s)", "min", "median", "max",
              "pulsard ms/s", "ipnetmon ms/s");
  for (int n : s.sizes) {
    std::vector<double> times, daemon_cpu, module_cpu;
    double daemon_max = 0, module_max = 0;
    for (int run = 0; run < s.runs; ++run) {
      TopologyCluster c({.nodes = n,
                         .interval = std::chrono::milliseconds(s.interval_ms),
                         .sensitivity = s.sensitivity,
                         .daemon_args = {}});
      std::vector<int> all = range(n);
      for (int k : all) c.prepare(k);
      for (int k : all) c.start(k);
      Clock::time_point last_start = Clock::now();
      if (!c.wait_until([&] { return c.in_one_stable_group(all); }, std::chrono::seconds(60 + 5 * n))) {
        std::fprintf(stderr, "  %d nodes, run %d: no stable group of all\n%s", n, run + 1,
                     c.describe_groups(all).c_str());
        continue;
      }
      Clock::time_point formed{};
      for (int k : all) formed = std::max(formed, c.log(k).latest_group_report()->time);
      times.push_back(seconds(formed - last_start));

      std::vector<topo_test::DaemonPids> pids;
      std::vector<double> d0, m0;
      for (int k : all) {
        pids.push_back(c.daemon_pids(k));
        d0.push_back(cpu_seconds(pids.back().daemon));
        m0.push_back(cpu_seconds(pids.back().module));
      }
      Clock::time_point t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(s.idle_seconds));
      double span = seconds(Clock::now() - t0);
      bool still_one = c.in_one_stable_group(all);
      for (size_t i = 0; i < pids.size(); ++i) {
        double d1 = cpu_seconds(pids[i].daemon), m1 = cpu_seconds(pids[i].module);
        if (d0[i] < 0 || d1 < 0 || m0[i] < 0 || m1 < 0) continue;
        double dm = (d1 - d0[i]) * 1000 / span, mm = (m1 - m0[i]) * 1000 / span;
        daemon_cpu.push_back(dm);
        module_cpu.push_back(mm);
        daemon_max = std::max(daemon_max, dm);
        module_max = std::max(module_max, mm);
      }
      if (!still_one) std::fprintf(stderr, "  %d nodes, run %d: the group changed while idle\n", n, run + 1);
    }
    std::string per_run = per_run_text(times);
    auto mean = [](const std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
    };
    Stats st = stats(times);
    char dcol[32], mcol[32];
    std::snprintf(dcol, sizeof dcol, "%.2f (max %.2f)", mean(daemon_cpu), daemon_max);
    std::snprintf(mcol, sizeof mcol, "%.2f (max %.2f)", mean(module_cpu), module_max);
    std::printf("%6d  %-34s %8.2f %8.2f %8.2f  %14s %14s\n", n, per_run.c_str(), st.min, st.median, st.max, dcol,
                mcol);
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace topo_bench

int main(int argc, char** argv) {
  using namespace topo_bench;
  if (argc == 3 && std::strcmp(argv[1], "--burn") == 0) {
    int limit = std::atoi(argv[2]);
    return run_burner(std::clamp(limit, 1, 7200));
  }
  Settings s;
  if (!parse_args(argc, argv, &s)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The burners are this program; the programs it drives lie beside it in the
  // build tree unless HA_BUILD_BIN says otherwise.
  std::string self;
  {
    char buf[4096];
    ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len > 0) self.assign(buf, static_cast<size_t>(len));
  }
  if (self.empty()) {
    std::fprintf(stderr, "pulsard_cluster_bench: cannot find its own program file\n");
    return 1;
  }
  if (std::getenv("HA_BUILD_BIN") == nullptr) setenv("HA_BUILD_BIN", self.substr(0, self.rfind('/')).c_str(), 1);
  std::string why = cluster::Harness::unavailable();
  if (!why.empty()) {
    std::fprintf(stderr, "pulsard_cluster_bench: cannot build a test cluster here: %s\n", why.c_str());
    return 1;
  }
  std::printf("pulsard_cluster_bench: %d run(s) each, programs from %s\n", s.runs, std::getenv("HA_BUILD_BIN"));
  try {
    if (s.detection) detection(s);
    if (s.formation) formation(s);
    if (s.twonet) twonet_section(s);
    if (s.load) load_section(s, self);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pulsard_cluster_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
