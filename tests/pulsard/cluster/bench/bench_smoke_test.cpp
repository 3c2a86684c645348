// Guards the topology benchmark's smallest runs: on two networks it measures an
// adapter death without a node death, a node death, and both merges; with CPU
// load in the nodes it measures a detection and both merges at every load
// level and leaves none of its busy processes behind; every table is complete.
// Hosts: the benchmark's own clusters of four nodes (node1..node4) on networks
// A and B; the second lowest member is cut on A, then on both, and healed;
// nodes 1-2 are partitioned from 3-4 and healed; with load, one busy process
// runs on every node.
#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>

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
    // A process may end while it is looked at: its file then reads as an error (an
    // ifstream would throw), which counts as gone.
    const int fd = ::open((std::string("/proc/") + e->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[4096];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (got <= 0) continue;
    const std::string cmd(buf, static_cast<std::size_t>(got));
    if (cmd.rfind(program + '\0' + "--burn" + '\0', 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

std::vector<std::string> tokens(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

bool numeric(const std::string& t) { return std::regex_match(t, std::regex(R"(\d+\.\d\d)")); }

cluster::RunResult run_bench(const std::vector<std::string>& args) {
  std::vector<std::string> argv{bench_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  cluster::RunResult r = cluster::run(argv, cluster::environment_with({}), {}, 100s);
  std::cout << r.output;
  return r;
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
  cluster::RunResult r = run_bench({"--quick", "--only", "load"});
  ASSERT_TRUE(r.ok()) << "the benchmark did not finish cleanly (" << cluster::describe_status(r.status)
                      << (r.timed_out ? ", timed out" : "") << ")";
  EXPECT_EQ(burners_left(program), 0) << "busy processes of the benchmark outlived it";

  std::vector<std::string> deaths = table_rows(r.output, "False deaths over");
  ASSERT_EQ(deaths.size(), 2u) << "the false-death table should have a row without load and one with";
  EXPECT_TRUE(std::regex_search(deaths[1], std::regex(R"(^1/node\s+4\s+\d+%\s+\d+\s+\d+\s+\d+\s+\d+\s+\d+$)")))
      << "the loaded row should show 4 burners, the CPU busy share, three log counts and two client counts: "
      << deaths[1];

  // Every level measured a detection latency and both merges (no "-" cells).
  static const std::regex detected(
      R"(^(none|1/node)\s+0\.100\s+3\s+0\.60\s+\d+\.\d\d\s.*\d+\.\d\d\s+\d+\.\d\d\s+\d+\.\d\d$)");
  static const std::regex merged(
      R"(^(none|1/node)\s+\d+\.\d\d\s+\d+\.\d\d\s+\d+\.\d\d\s+\d+\.\d\d\s+\d+\.\d\d\s+\d+\.\d\d$)");
  std::vector<std::string> detection = table_rows(r.output, "Detection under load");
  ASSERT_EQ(detection.size(), 2u) << "one detection row per load level";
  for (const std::string& row : detection) {
    ASSERT_TRUE(std::regex_search(row, detected)) << "a detection, node death or regroup was not seen: " << row;
    std::vector<std::string> t = tokens(row);
    EXPECT_GE(std::stod(t[9]), std::stod(t[4]))
        << "a client cannot be told of the death before it is detected: " << row;
  }
  std::vector<std::string> merges = table_rows(r.output, "Merge under load");
  ASSERT_EQ(merges.size(), 2u) << "one merge row per load level";
  for (const std::string& row : merges)
    EXPECT_TRUE(std::regex_search(row, merged)) << "a merge was not seen in the logs or the status: " << row;
}

TEST(TopologyBench, QuickTwoNetworkRunMeasuresEveryFault) {
  HA_CLUSTER_REQUIRE();
  cluster::RunResult r = run_bench({"--quick", "--only", "twonet"});
  ASSERT_TRUE(r.ok()) << "the benchmark did not finish cleanly (" << cluster::describe_status(r.status)
                      << (r.timed_out ? ", timed out" : "") << ")";

  std::vector<std::string> adapter = table_rows(r.output, "Adapter death on network A only");
  ASSERT_EQ(adapter.size(), 1u);
  std::vector<std::string> t = tokens(adapter[0]);
  ASSERT_EQ(t.size(), 10u) << adapter[0];
  for (int k : {3, 7, 9}) EXPECT_TRUE(numeric(t[k])) << "a detection, regroup or merge was not seen: " << adapter[0];
  EXPECT_EQ(t[8], "0") << "a node still heard on network B was reported dead: " << adapter[0];

  std::vector<std::string> node = table_rows(r.output, "Node death: the victim is cut on both networks");
  ASSERT_EQ(node.size(), 1u);
  t = tokens(node[0]);
  ASSERT_EQ(t.size(), 12u) << node[0];
  for (int k : {3, 4, 5, 9, 10, 11})
    EXPECT_TRUE(numeric(t[k])) << "a report, node death, client event or regroup was not seen: " << node[0];
  if (numeric(t[3]) && numeric(t[5])) {
    EXPECT_GE(std::stod(t[5]), std::stod(t[3])) << "the node died before its adapter was missed: " << node[0];
  }

  std::vector<std::string> merges = table_rows(r.output, "Merge after a heal");
  ASSERT_EQ(merges.size(), 2u) << "a merge row after the partition and one after the cut node";
  for (const std::string& row : merges) {
    t = tokens(row);
    ASSERT_GE(t.size(), 7u) << row;
    for (size_t k = t.size() - 5; k < t.size(); ++k) EXPECT_TRUE(numeric(t[k])) << "a merge was not seen: " << row;
  }
}

}  // namespace
