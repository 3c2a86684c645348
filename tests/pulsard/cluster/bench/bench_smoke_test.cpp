// Guards the topology benchmark's smallest run: with CPU load in the nodes it
// still forms its cluster, measures a detection and both merges at every load
// level, prints its tables, and leaves none of its busy processes behind.
// Hosts: the benchmark's own cluster of four nodes (node1..node4), one
// burner per node at the load level; node2's rank is cut and healed, then
// nodes 1-2 are partitioned from 3-4 and healed.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cluster/harness.h"
#include "cluster/process_launcher.h"

namespace {

using namespace std::chrono_literals;

std::string bench_path() { return cluster::Harness::program("pulsard_cluster_bench"); }

// Processes running the benchmark's burner mode.
int burners_left(const std::string& program) {
  int n = 0;
  DIR* d = opendir("/proc");
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.rfind(program + '\0' + "--burn" + '\0', 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

// The rows of the table that follows `caption` up to the next blank line after it.
std::vector<std::string> table_rows(const std::string& out, const std::string& caption) {
  std::vector<std::string> rows;
  size_t at = out.find(caption);
  if (at == std::string::npos) return rows;
  std::istringstream in(out.substr(at));
  std::string line;
  int blank = 0;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (++blank == 2) break;
      continue;
    }
    if (blank == 1) rows.push_back(line);
  }
  if (!rows.empty()) rows.erase(rows.begin());  // the column heads
  return rows;
}

TEST(TopologyBench, QuickLoadRunMeasuresEveryLevel) {
  HA_CLUSTER_REQUIRE();
  std::string program = bench_path();
  cluster::RunResult r =
      cluster::run({program, "--quick", "--only", "load"}, cluster::environment_with({}), {}, 80s);
  std::cout << r.output;
  ASSERT_TRUE(r.ok()) << "the benchmark did not finish cleanly (" << cluster::describe_status(r.status)
                      << (r.timed_out ? ", timed out" : "") << ")";
  EXPECT_EQ(burners_left(program), 0) << "busy processes of the benchmark outlived it";

  std::vector<std::string> deaths = table_rows(r.output, "False deaths over");
  ASSERT_EQ(deaths.size(), 2u) << "the false-death table should have a row without load and one with";
  EXPECT_TRUE(std::regex_search(deaths[1], std::regex(R"(^1/node\s+4\s+\d+%\s+\d+\s+\d+\s+\d+$)")))
      << "the loaded row should show 4 burners, the CPU busy share and three counts: " << deaths[1];

  // Every level measured a detection latency and both merges (no "-" cells).
  static const std::regex detected(R"(^(none|1/node)\s+0\.100\s+3\s+0\.60\s+\d+\.\d\d\s.*\d+\.\d\d\s+\d+\.\d\d$)");
  static const std::regex merged(R"(^(none|1/node)\s+\d+\.\d\d\s+\d+\.\d\d\s+\d+\.\d\d\s+\d+\.\d\d\s+\d+\.\d\d\s+\d+\.\d\d$)");
  std::vector<std::string> detection = table_rows(r.output, "Detection under load");
  ASSERT_EQ(detection.size(), 2u) << "one detection row per load level";
  for (const std::string& row : detection)
    EXPECT_TRUE(std::regex_search(row, detected)) << "a detection, node death or regroup was not seen: " << row;
  std::vector<std::string> merges = table_rows(r.output, "Merge under load");
  ASSERT_EQ(merges.size(), 2u) << "one merge row per load level";
  for (const std::string& row : merges)
    EXPECT_TRUE(std::regex_search(row, merged)) << "a merge was not seen in the logs or the status: " << row;
}

}  // namespace
