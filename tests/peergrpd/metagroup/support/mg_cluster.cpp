/*
 * Sends commands to driver processes and reads the replies from their events files. members and
 * state note how many lines exist before the command and scan only what came after, so an earlier
 * reply is not taken for the new one; waitForMembers repeats such a query until it matches.
 */
#include "mg_cluster.h"

#include <cstdlib>
#include <sstream>
#include <thread>

namespace mgtest {

std::string Show(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
  return s.empty() ? "(none)" : s;
}

MgCluster::MgCluster(int nodes, pgtest::DriverEnv env, unsigned long traceMask)
    : DriverProcesses(nodes, {"mgdriver", "events", "MG_KEEP_DRIVER_DIRS", std::move(env), {}, traceMask}) {}

bool MgCluster::runAll(const std::string& line) {
  bool ok = true;
  // run stands before ok, so a failure on one node does not keep the command from the rest; dead
  // nodes are skipped without counting as failures.
  for (int n = 1; n <= nodes(); ++n)
    if (alive(n)) ok = run(n, line) && ok;
  return ok;
}

int MgCluster::countEvents(int node, const std::string& needle) const {
  int n = 0;
  for (const auto& l : events(node))
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

std::vector<int> MgCluster::members(int node, const std::string& group) {
  std::size_t before = events(node).size();
  if (!run(node, "members " + group)) return {};
  auto l = events(node);
  std::string prefix = "L " + group;
  for (std::size_t i = before; i < l.size(); ++i) {
    // The space keeps group "a" from matching "L ab 1"; a bare "L a" counts as an empty list.
    if (l[i].rfind(prefix + " ", 0) != 0 && l[i] != prefix) continue;
    std::istringstream in(l[i].substr(prefix.size()));
    std::vector<int> out;
    std::string tok;
    while (in >> tok)
      if (tok != "-") out.push_back(std::atoi(tok.c_str()));
    return out;
  }
  return {};
}

bool MgCluster::waitForMembers(int node, const std::string& group, const std::vector<int>& expected,
                               std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the clock is read, so even a zero timeout gets one query.
    if (members(node, group) == expected) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string MgCluster::state(int node, const std::string& group) {
  std::size_t before = events(node).size();
  if (!run(node, "state " + group)) return {};
  auto l = events(node);
  // For "S g gl=1" the cut is at 3 + 1 = 4, leaving "gl=1".
  for (std::size_t i = before; i < l.size(); ++i)
    if (l[i].rfind("S " + group + " ", 0) == 0) return l[i].substr(3 + group.size());
  return {};
}

}  // namespace mgtest
