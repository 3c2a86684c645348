/*
 * Reduces timing samples to min, median and max, prints them as table text, and derives the miss
 * counts that time limits build on.
 */
#include "tests/pulsard/cluster/bench/bench_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace topo_bench {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Stats stats(std::vector<double> v) {
  Stats s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  // An even count averages the two middle values: for 1, 2, 4 and 9 it gives (2 + 4) / 2 = 3.
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}

std::string per_run_text(const std::vector<double>& v) {
  std::string out;
  for (double r : v) {
    char b[24];
    std::snprintf(b, sizeof b, "%.2f ", r);
    out += b;
  }
  return out.empty() ? "-" : out;
}

std::string cell(const Stats& s, double Stats::*field) {
  if (s.n == 0) return "-";
  char b[24];
  std::snprintf(b, sizeof b, "%.2f", s.*field);
  return b;
}

std::vector<int> range(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

int cut_misses(int f) { return f > 2 ? f : (f <= 1 ? 2 : 3); }

int grace_misses(double t, int f) {
  // For t = 0.25 and f = 4, d is 2, so 12 misses are allowed.
  double d = std::floor(f * 2 * t);
  return d >= 60 ? f : d >= 40 ? 3 * f / 2 : 3 * f;
}

}  // namespace topo_bench
