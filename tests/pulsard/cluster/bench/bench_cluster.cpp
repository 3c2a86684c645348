#include "tests/pulsard/cluster/bench/bench_cluster.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace topo_bench {

namespace {

using namespace std::chrono_literals;


}  // namespace

std::vector<Network> networks_of(TopologyCluster& c, int probe) {
  std::vector<Network> nets;
  auto st = c.status(probe);
  if (!st) throw std::runtime_error(c.harness().hostname(probe) + ": no status report");
  for (int k = 0; k < c.networks(); ++k) {
    Network n;
    n.net = k == 0 ? cluster::Net::A : cluster::Net::B;
    n.name = c.network_name(n.net);
    const topo_test::NetworkStatus* ns = st->network(n.name);
    if (ns == nullptr)
      throw std::runtime_error(c.harness().hostname(probe) + "'s status lists no network " + n.name + ":\n" +
                               st->text);
    n.offset = ns->offset;
    nets.push_back(n);
  }
  return nets;
}

std::optional<GroupReport> latest_report(TopologyCluster& c, int node, const Network& net) {
  // With one network every report is of that network's group.
  return c.networks() == 1 ? c.log(node).latest_group_report()
                           : c.log(node).latest_group_report(c.address(node, net.net));
}

bool stable_on(TopologyCluster& c, const std::vector<int>& members, const Network& net) {
  return c.in_one_stable_group(members, net.net);
}

bool stable_on_all(TopologyCluster& c, const std::vector<int>& members, const std::vector<Network>& nets) {
  for (const Network& n : nets)
    if (!stable_on(c, members, n)) return false;
  return true;
}

std::optional<Clock::time_point> last_report_time(TopologyCluster& c, const std::vector<int>& members,
                                                  const std::vector<Network>& nets) {
  Clock::time_point last{};
  for (const Network& net : nets)
    for (int n : members) {
      auto r = latest_report(c, n, net);
      if (!r) return std::nullopt;
      last = std::max(last, r->time);
    }
  return last;
}

std::regex neighbour_dead(const Network& net) {
  return std::regex("\\[" + std::to_string(net.offset) +
                    "\\]: Received notification from NIM that neighbor adapter is dead\\.");
}

std::regex node_died(int node) { return std::regex("\\]: Node " + std::to_string(node) + " died!"); }

const std::regex& any_node_died() {
  static const std::regex re("\\]: Node \\d+ died!");
  return re;
}

std::vector<std::optional<StatusReport>> statuses(TopologyCluster& c, const std::vector<int>& nodes) {
  // One "opctl status" per node, all running at once: asked one after another
  // they would take about a second each. The controller's directories are the
  // ones the cluster gives each node's controller.
  static int serial = 0;
  cluster::Harness& h = c.harness();
  std::vector<std::optional<cluster::Proc>> procs;
  for (int n : nodes) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"OPCTL_STATE_DIR", (h.dir(n, cluster::Dir::Run) / "opctl").string()},
        {"OPCTL_SOCKET_DIR", (h.dir(n, cluster::Dir::Socket) / "opctl").string()},
        {"OPCTL_CANCEL_GRACE", "2"}};
    try {
      procs.push_back(h.spawn(n, {.argv = {cluster::Harness::program("opctl"), "status", "pulsar", "-l"},
                                  .env = env,
                                  .name = "bench-status-" + std::to_string(++serial)}));
    } catch (const std::exception&) {
      procs.push_back(std::nullopt);
    }
  }
  std::vector<std::optional<StatusReport>> out;
  Clock::time_point until = Clock::now() + 10s;
  for (auto& p : procs) {
    if (!p) {
      out.push_back(std::nullopt);
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    std::optional<int> status = h.wait(*p, std::max(left, std::chrono::milliseconds(1)));
    if (!status) {
      h.kill(*p);
      out.push_back(std::nullopt);
    } else {
      std::ifstream in(h.log_path(*p));
      std::stringstream text;
      text << in.rdbuf();
      out.push_back(topo_test::parse_status_report(text.str()));
    }
    std::error_code ec;
    std::filesystem::remove(h.log_path(*p), ec);
  }
  return out;
}

bool statuses_show(TopologyCluster& c, const std::vector<std::optional<StatusReport>>& reports,
                   const std::vector<int>& members, const std::vector<Network>& nets) {
  for (const auto& r : reports) {
    if (!r) return false;
    for (const Network& net : nets) {
      const topo_test::NetworkStatus* ns = r->network(net.name);
      if (ns == nullptr || ns->state != 'S' || ns->members != static_cast<int>(members.size()) ||
          ns->group != c.address(c.leader_of(members, net.net), net.net))
        return false;
    }
  }
  return true;
}

}  // namespace topo_bench
