// What the benchmark's measurements share: their settings, the statistics of
// a series of samples and the text of the tables they print.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/pulsard/cluster/service_log.h"

namespace topo_bench {

using topo_test::Clock;

struct Pair {
  int interval_ms;
  int sensitivity;
};

struct Settings {
  int runs = 3;
  std::vector<Pair> pairs{{1000, 4}, {500, 4}, {250, 4}, {200, 8}};
  std::vector<int> sizes{8, 16, 32};
  int interval_ms = 250;  // T of the formation, two-network and load clusters
  int sensitivity = 4;    // F of the same
  int idle_seconds = 20;
  int nodes = 4;                    // size of the two-network and load clusters
  std::vector<int> load_procs{};    // burners per node for each load level; empty: derived from the CPUs
  int false_death_seconds = 30;     // idle window in which deaths are counted; 0 skips the count
  int unstable_seconds = 4;         // -a of the two-network and load clusters
  bool detection = true;
  bool formation = true;
  bool twonet = true;
  bool load = true;
};

double seconds(Clock::duration d);

struct Stats {
  double min = 0, median = 0, max = 0;
  size_t n = 0;
};
Stats stats(std::vector<double> v);

// "1.23 1.31 " for the per-run column.
std::string per_run_text(const std::vector<double>& v);
// "1.23" or "-" when there is no sample.
std::string cell(const Stats& s, double Stats::*field);

std::vector<int> range(int n);

// The checks a cut neighbour misses before the module reports it (F; 3 for F = 2,
// 2 for F = 1), and the misses it allows while the neighbour's kernel answers its
// echoes (3F while 2TF < 40 s, 1.5F up to 60 s, F beyond); see the death test.
int cut_misses(int f);
int grace_misses(double t, int f);

}  // namespace topo_bench
