#include "tests/peergrpd/cluster/group_cluster.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace group_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSubsystem = "kzpeergrp";
constexpr int kPrmPort = 12347;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

topo_test::TopologyOptions topology_options(const GroupOptions& o) {
  topo_test::TopologyOptions t;
  t.nodes = o.nodes;
  t.networks = o.networks;
  t.network_types = o.network_types;
  return t;
}

}  // namespace

GroupCluster::GroupCluster(GroupOptions options)
    : options_(std::move(options)), topology_(topology_options(options_)) {
  std::string table;
  for (int n = 1; n <= options_.nodes; ++n)
    table += std::to_string(n) + " " + topology_.address(n) + " " + std::to_string(kPrmPort) + "\n";
  for (int n = 1; n <= options_.nodes; ++n) {
    std::ofstream(harness().dir(n, cluster::Dir::Config) / "kz_prm.nodes") << table;
    fs::create_directories(harness().dir(n, cluster::Dir::Run) / "pg" / "registry");
  }
}

GroupCluster::~GroupCluster() = default;

std::vector<int> GroupCluster::all() const {
  std::vector<int> v;
  for (int n = 1; n <= options_.nodes; ++n) v.push_back(n);
  return v;
}

std::string GroupCluster::node_name(int node) { return topo_test::node_text(topology_, node); }

cluster::ExecResult GroupCluster::opctl(int node, std::vector<std::string> words, std::chrono::milliseconds timeout) {
  words.insert(words.begin(), cluster::Harness::program("opctl"));
  std::vector<std::pair<std::string, std::string>> env = {
      {"OPCTL_STATE_DIR", (harness().dir(node, cluster::Dir::Run) / "opctl").string()},
      {"OPCTL_SOCKET_DIR", (harness().dir(node, cluster::Dir::Socket) / "opctl").string()},
      {"OPCTL_CANCEL_GRACE", "2"}};
  return harness().exec(node, {.argv = words, .env = env}, timeout);
}

bool GroupCluster::StartTopology(const std::vector<int>& nodes) {
  topology_.start(nodes);
  return topology_.wait_until([&] { return topology_.in_one_stable_group(nodes); }, 60s);
}

bool GroupCluster::FormDomain() {
  if (!StartTopology(all())) {
    last_ = topology_.describe_groups(all());
    return false;
  }
  for (int n : all()) StartGroupDaemon(n);
  if (!WaitState(1, "kBecomeNS", 1, 60s)) return false;
  for (int n = 2; n <= nodes(); ++n)
    if (!WaitState(n, "kCertain", 1, 60s)) {
      last_ = node_name(n) + ":\n" + last_;
      return false;
    }
  return true;
}

std::string GroupCluster::env_text(int node, int incarnation) {
  std::string run = (topology_.harness().dir(node, cluster::Dir::Run) / "pg").string();
  std::string log = topology_.harness().dir(node, cluster::Dir::Log).string();
  std::string cfg = topology_.harness().dir(node, cluster::Dir::Config).string();
  std::string sock = topology_.harness().dir(node, cluster::Dir::Socket).string();
  std::vector<std::pair<std::string, std::string>> env = {
      {"HA_DOMAIN_TYPE", "CLUSTER"},
      {"KPD_ACTIVE_NORQ_VERSION", "2.4.1.0"},
      {"COHORTD_DONT_DELEGATE_DOMAIN_CONTROL", "1"},
      {"COHORTD_ALLOW_SIMULATE_DEATH", "no"},
      {"COHORTD_NODE_NUMBER", std::to_string(node)},
      {"COHORTD_INCARNATION_NUMBER", std::to_string(incarnation)},
      {"COHORTD_LOGFILE", log + "/peergrpd.log"},
      {"COHORTD_MARKFILE", run + "/peergrpd.mark"},
      {"COHORTD_TID_DIR", run},
      {"COHORTD_RUN_DIR", run},
      {"COHORTD_PRM_SOCK", "port=" + std::to_string(kPrmPort)},
      {"KZ_PRM_NODES", cfg + "/kz_prm.nodes"},
      {"KZ_PRM_LOCAL_NODE", std::to_string(node)},
      {"HB_SERVER_SOCKET", sock + "/server"},
      {"COHORTD_SUPP_SOCK", sock + "/peergrp"},
      {"COHORTD_FREE_SOCKET", "peergrp-public"},
      {"KZ_FFDC_ERRLOG", log + "/peergrpd.errlog"},
      {"KZ_FFDC_SYSLOG", "0"},
      {"KZ_SR_FS_HOME", run + "/registry"},
      {"KZ_CFG_DIR", cfg},
  };
  // A test's own setting replaces the default of the same name.
  for (const auto& [k, v] : options_.extra_env) {
    bool replaced = false;
    for (auto& e : env)
      if (e.first == k) {
        e.second = v;
        replaced = true;
      }
    if (!replaced) env.emplace_back(k, v);
  }
  std::string text;
  for (const auto& [k, v] : env) text += (text.empty() ? "" : " ") + k + "=" + v;
  return text;
}

void GroupCluster::StartGroupDaemon(int node, int incarnation) {
  topology_.prepare(node);
  opctl(node, {"stop", kSubsystem});
  if (pid_t old = GroupDaemonPid(node))
    topology_.wait_until([&] { return GroupDaemonPid(node) != old; }, 10s);
  opctl(node, {"remove", kSubsystem});
  cluster::ExecResult r = opctl(node, {"define", kSubsystem, "-p", cluster::Harness::program("peergrpd"), "-a",
                                       kSubsystem, "-e", env_text(node, incarnation)});
  if (!r.ok()) throw std::runtime_error(harness().hostname(node) + ": opctl define " + kSubsystem + ": " + r.output);
  r = opctl(node, {"start", kSubsystem});
  if (!r.ok()) throw std::runtime_error(harness().hostname(node) + ": opctl start " + kSubsystem + ": " + r.output);
}

std::chrono::steady_clock::time_point GroupCluster::StartGroupDaemons(const std::vector<int>& nodes, int incarnation) {
  for (int node : nodes) {
    topology_.prepare(node);
    opctl(node, {"stop", kSubsystem});
  }
  for (int node : nodes) {
    if (pid_t old = GroupDaemonPid(node)) topology_.wait_until([&] { return GroupDaemonPid(node) != old; }, 10s);
    opctl(node, {"remove", kSubsystem});
    cluster::ExecResult r = opctl(node, {"define", kSubsystem, "-p", cluster::Harness::program("peergrpd"), "-a",
                                         kSubsystem, "-e", env_text(node, incarnation)});
    if (!r.ok()) throw std::runtime_error(harness().hostname(node) + ": opctl define " + kSubsystem + ": " + r.output);
  }
  std::vector<std::thread> starts;
  std::vector<std::string> failed(nodes.size());
  const auto starting = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < nodes.size(); ++i)
    starts.emplace_back([&, i] {
      cluster::ExecResult r = opctl(nodes[i], {"start", kSubsystem});
      if (!r.ok()) failed[i] = harness().hostname(nodes[i]) + ": opctl start " + kSubsystem + ": " + r.output;
    });
  for (auto& t : starts) t.join();
  for (const auto& f : failed)
    if (!f.empty()) throw std::runtime_error(f);
  return starting;
}

std::string GroupCluster::NsState(int node) {
  std::string answer = Request(node, 777);
  std::size_t at = answer.find("NS state=");
  if (at == std::string::npos) return "";
  at += 9;
  return answer.substr(at, answer.find(',', at) - at);
}

std::string GroupCluster::Request(int node, int code, const std::string& text) {
  std::vector<std::string> words = {"request", kSubsystem, std::to_string(code)};
  if (!text.empty()) words.push_back(text);
  return opctl(node, words).output;
}

std::string GroupCluster::Status(int node) { return opctl(node, {"status", kSubsystem, "-l"}).output; }

bool GroupCluster::WaitState(int node, const std::string& state, int nsNode, std::chrono::milliseconds timeout) {
  std::string want = "NS state=" + state + ",";
  std::string ns = "domainId=" + std::to_string(nsNode) + ".";
  return topology_.wait_until(
      [&] {
        last_ = Request(node, 777);
        return last_.find(want) != std::string::npos && (nsNode == 0 || last_.find(ns) != std::string::npos);
      },
      timeout);
}

int GroupCluster::MarkState(int node) {
  std::string text = read_file(harness().dir(node, cluster::Dir::Run) / "pg" / "peergrpd.mark");
  int event = -1, state = -1;
  if (std::sscanf(text.c_str(), "%d %d", &event, &state) != 2) return -1;
  return state;
}

bool GroupCluster::EndedWith(int node, int code, std::chrono::milliseconds timeout) {
  fs::path log = harness().dir(node, cluster::Dir::Run) / "opctl" / "log" / "opctlmd.log";
  std::string want = ") ended with exit status " + std::to_string(code);
  return topology_.wait_until(
      [&] {
        std::string text = read_file(log);
        for (std::size_t at = text.find(want); at != std::string::npos; at = text.find(want, at + 1)) {
          std::size_t line = text.rfind('\n', at);
          if (text.find(kSubsystem, line == std::string::npos ? 0 : line) < at) return true;
        }
        return false;
      },
      timeout);
}

pid_t GroupCluster::GroupDaemonPid(int node) {
  for (pid_t pid : topology_.harness().processes_on(node)) {
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    bool ended = stat.empty() || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
    if (comm == "peergrpd\n" && !ended) return pid;
  }
  return 0;
}

void GroupCluster::FailNode(int node) {
  topology_.cut(node);
  if (pid_t pid = GroupDaemonPid(node)) {
    ::kill(pid, SIGKILL);
    topology_.wait_until([&] { return GroupDaemonPid(node) == 0; }, 5s);
  }
  topology_.kill_daemons(node);
}

void GroupCluster::RestoreNode(int node, int incarnation) {
  topology_.heal(node);
  topology_.start(node);
  StartGroupDaemon(node, incarnation);
}

}  // namespace group_test
