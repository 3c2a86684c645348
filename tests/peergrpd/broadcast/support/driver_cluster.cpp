/*
 * Reads back what the drivers of a cluster wrote. Log lines starting with "D 1 " are parsed into
 * records or merely counted, and a command's result is fetched from the file it leaves in the
 * node's directory.
 */
#include "driver_cluster.h"

#include <cstdlib>
#include <sstream>

namespace pbtest {

DriverCluster::DriverCluster(int nodes, pgtest::DriverEnv env, unsigned long traceMask,
                             std::map<int, pgtest::DriverEnv> nodeEnv)
    : DriverProcesses(nodes, {"pbdriver", "deliveries", "PB_KEEP_DRIVER_DIRS", std::move(env),
                              std::move(nodeEnv), traceMask}) {}

std::vector<Delivery> DriverCluster::deliveries(int node) const {
  std::vector<Delivery> out;
  for (const auto& l : lines(node)) {
    if (l.rfind("D 1 ", 0) != 0) continue;
    Delivery d;
    // The line "D 1 7 2 hello @1234" gives seq 7, source 2, payload "hello" and micros 1234.
    std::istringstream in(l.substr(4));
    in >> d.seq >> d.source;
    std::string rest;
    std::getline(in, rest);
    // Searching from the end keeps a payload that itself contains " @" whole when a stamp follows
    // it.
    auto at = rest.rfind(" @");
    if (at != std::string::npos) {
      d.micros = std::atoll(rest.c_str() + at + 2);
      rest = rest.substr(0, at);
    }
    d.payload = rest.empty() ? rest : rest.substr(1);
    out.push_back(d);
  }
  return out;
}

bool DriverCluster::waitForDeliveries(int node, std::size_t count, std::chrono::milliseconds timeout) const {
  return waitFor(node, [&](const std::vector<std::string>& l) {
    std::size_t n = 0;
    for (auto& s : l)
      if (s.rfind("D 1 ", 0) == 0) ++n;
    return n >= count;
  }, timeout);
}

std::string DriverCluster::request(int node, const std::string& cmd, const std::string& file) {
  if (!run(node, cmd)) return {};
  return pgtest::ReadFile(dir(node) + "/" + file);
}

long DriverCluster::stat(int node, const std::string& name) {
  // A failed run yields an empty text, so the loop reads nothing and the result is -1.
  std::istringstream in(request(node, "stats", "stats"));
  std::string key;
  long value;
  while (in >> key >> value)
    if (key == name) return value;
  return -1;
}

}  // namespace pbtest
