// CPU load on the nodes of a test cluster: busy processes started inside each
// node's namespaces through the harness, so that nothing outside the nodes'
// own processes is loaded and the harness's teardown ends them too. Each one
// also ends by itself at its time limit, or when the benchmark goes away.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cluster/harness.h"

namespace topo_bench {

class CpuLoad {
 public:
  // Starts `per_node` burners on every node of `nodes`, running the program
  // `self` (this benchmark) in its burner mode; each ends by itself after
  // `limit`. `h` must outlive the load. Throws std::runtime_error when a
  // burner cannot be started (those already started are stopped). Called from
  // the thread that uses the harness.
  CpuLoad(cluster::Harness& h, const std::vector<int>& nodes, int per_node, std::chrono::seconds limit,
          const std::string& self);
  // Stops every burner still running.
  ~CpuLoad();
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

  // SIGKILL to every burner, returning once all are reaped; idempotent.
  void stop();
  int started() const { return static_cast<int>(procs_.size()); }
  // The burners that still run (ended ones are reaped).
  int running();

 private:
  cluster::Harness& h_;
  std::vector<cluster::Proc> procs_;
  bool stopped_ = false;
};

// The burner mode's body: spins on one CPU until `limit_seconds` pass or its
// parent ends; returns the exit code. Blocks for up to the limit.
int run_burner(int limit_seconds);

// The CPUs this process may run on.
int online_cpus();

// Machine-wide CPU time counters from /proc/stat, in clock ticks.
struct CpuSample {
  unsigned long long busy = 0, total = 0;
};
CpuSample sample_cpu();
// The busy share of all CPUs between two samples, 0..1 (negative when unknown).
double busy_fraction(const CpuSample& before, const CpuSample& after);

}  // namespace topo_bench
