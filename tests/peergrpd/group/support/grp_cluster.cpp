/*
 * Drives a set of "grpdriver" processes by text commands and reads the answers from the lines they
 * print. The query methods note how many lines a node has, run a command, and search only the
 * newer lines, so an earlier answer is never taken for the current one. An empty string means that
 * the command failed or no answer line was found, and waitForShow polls on top of that.
 */
#include "grp_cluster.h"

#include <thread>

namespace grptest {

GrpCluster::GrpCluster(int nodes, pgtest::DriverEnv env, unsigned long traceMask)
    : DriverProcesses(nodes, {"grpdriver", "events", "GRP_KEEP_DRIVER_DIRS", std::move(env), {}, traceMask}) {}

bool GrpCluster::runAll(const std::string& line) {
  bool ok = true;
  for (int n = 1; n <= nodes(); ++n)
    if (alive(n)) ok = run(n, line) && ok;
  return ok;
}

namespace {
std::string lastWith(const std::vector<std::string>& lines, std::size_t from, const std::string& prefix) {
  // Scans backwards so the newest match wins; i stays above from, so i - 1 never reaches an older
  // line.
  for (std::size_t i = lines.size(); i > from; --i)
    if (lines[i - 1].rfind(prefix, 0) == 0) return lines[i - 1].substr(prefix.size());
  return "";
}
}  // namespace

std::string GrpCluster::show(int node, const std::string& group) {
  std::size_t before = lines(node).size();
  if (!run(node, "show " + group)) return "";
  return lastWith(lines(node), before, "G " + group + " ");
}

std::string GrpCluster::counters(int node, const std::string& group) {
  std::size_t before = lines(node).size();
  if (!run(node, "counters " + group)) return "";
  return lastWith(lines(node), before, "C " + group + " ");
}

bool GrpCluster::waitForShow(int node, const std::string& group, const std::vector<std::string>& needles,
                             std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string s = show(node, group);
    bool all = true;
    for (const auto& n : needles) all = all && s.find(n) != std::string::npos;
    // An empty needle list succeeds on the first poll, even if show() failed.
    if (all) return true;
    // Checked after a poll, so even a zero timeout polls once.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int GrpCluster::countLines(int node, const std::string& needle) const {
  int n = 0;
  for (const auto& l : lines(node))
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace grptest
