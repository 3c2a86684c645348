/*
 * Keeps CPUs busy by spawning copies of a program in its burner mode, and measures the resulting
 * load from kernel counters. CpuLoad owns the spawned processes from construction until stop,
 * while run_burner is what each of them executes. A load figure needs two sample_cpu calls around
 * the window, passed in order to busy_fraction.
 */
#include "tests/pulsard/cluster/bench/cpu_load.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace topo_bench {

CpuLoad::CpuLoad(cluster::Harness& h, const std::vector<int>& nodes, int per_node, std::chrono::seconds limit,
                 const std::string& self)
    : h_(h) {
  try {
    for (int n : nodes)
      for (int k = 0; k < per_node; ++k)
        procs_.push_back(h_.spawn(n, {.argv = {self, "--burn", std::to_string(limit.count())},
                                      .name = "burner-" + std::to_string(k)}));
  } catch (...) {
    // The destructor does not run when a constructor throws, so the burners already started are
    // stopped here.
    stop();
    throw;
  }
}

CpuLoad::~CpuLoad() { stop(); }

void CpuLoad::stop() {
  if (stopped_) return;
  stopped_ = true;
  for (cluster::Proc p : procs_)
    if (h_.running(p)) h_.kill(p);
}

int CpuLoad::running() {
  int n = 0;
  for (cluster::Proc p : procs_) n += h_.running(p) ? 1 : 0;
  return n;
}

int run_burner(int limit_seconds) {
  // Ends with the benchmark even when it dies without stopping us.
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that ends after prctl; a changed parent id reveals one
  // that ended before it.
  if (getppid() != parent) return 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  // volatile keeps the compiler from removing the counting loop.
  volatile unsigned long spin = 0;
  for (;;) {
    for (int i = 0; i < (1 << 20); ++i) spin = spin + 1;
    if (std::chrono::steady_clock::now() >= until || getppid() != parent) return 0;
  }
}

int online_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

CpuSample sample_cpu() {
  std::ifstream in("/proc/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line);
  std::string cpu;
  fields >> cpu;
  CpuSample s;
  // user nice system idle iowait irq softirq steal: idle and iowait are not busy.
  unsigned long long v;
  for (int k = 0; k < 8 && fields >> v; ++k) {
    s.total += v;
    if (k != 3 && k != 4) s.busy += v;
  }
  return s;
}

double busy_fraction(const CpuSample& before, const CpuSample& after) {
  // Equal totals, as from two unreadable samples left at zero, would otherwise divide by zero.
  if (after.total <= before.total) return -1;
  return static_cast<double>(after.busy - before.busy) / static_cast<double>(after.total - before.total);
}

}  // namespace topo_bench
