// Requests that only the daemon group's leader may carry out, issued by an
// administrator on another node of an online peer domain in the domain's
// scope: the domain manager there hands them to the leader, the monitoring
// daemons carry them across, and the administrator gets the leader's answer
// to his own request (with the options he gave), never to another one.
// Nodes: a domain made on node 1, which therefore leads, grown to node 2
// through node 1 and started there; node 2 then asks.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

#include <algorithm>

namespace {

using namespace pdtest;

constexpr const char* kName = "rdom";

class PeerNodeRedirect : public PeerDomainCluster {
 protected:
  // A resource command on node n in the peer domain's scope.
  cluster::ExecResult in_domain(int n, const std::string& program, std::vector<std::string> args,
                                std::chrono::milliseconds limit = 300s) {
    return cmd(n, program, std::move(args), limit, "2");
  }
  std::string sel(int n) { return "ZEQ.PeerNode::Name=='" + node_name(n) + "'"; }
  std::vector<std::string> nodes_listed(int n) {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(list(n, "ZEQ.PeerNode::::Name")))
      if (l.rfind("Name::", 0) == 0) out.push_back(l.substr(6));
    std::sort(out.begin(), out.end());
    return out;
  }
  int node_number(int n, const std::string& id) {
    std::string nodedef = read_file(var(n) / id / "cfg/nodedef.cfg");
    return nodedef.empty() ? 0 : std::atoi(nodedef.c_str());
  }
  int topology_refreshes(int n) {
    int most = 0;
    for (const auto& e : fs::directory_iterator(logdir(n))) {
      // The domain's topology daemon's service logs: its subsystem's name first.
      const std::string file = e.path().filename().string();
      if (file.rfind("kzpulsar.", 0) != 0 && file.rfind("pulsar.", 0) != 0) continue;
      std::string t = read_file(e.path());
      int c = 0;
      for (std::size_t at = 0; (at = t.find("Starting daemon refresh", at)) != std::string::npos; ++at) ++c;
      most = std::max(most, c);
    }
    return most;
  }
  // The monitoring daemon's routing, peer and manager lines of node n's
  // trace (the daemon's own tree and the domain's), for a failure's report.
  std::string tav_trace(int n) {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(var(n), ec)) {
      std::string d = read_file(e.path() / "log/mc/default");
      out += "--- default log (" + e.path().filename().string() + ")\n" + (d.size() > 4000 ? d.substr(d.size() - 4000) : d);
      for (const std::string& l : lines_of(read_file(e.path() / "log/mc/trace")))
        if (l.find("routg") != std::string::npos || l.find("rcv") != std::string::npos ||
            l.find("pci") != std::string::npos || l.find("rmctrl") != std::string::npos)
          out += l + "\n";
    }
    return "--- tavd trace of node " + std::to_string(n) + "\n" + (out.size() > 20000 ? out.substr(out.size() - 20000) : out);
  }
  // One class attribute as node n lists it in the given scope ("?" when the
  // listing is not one value).
  std::string class_attr(int n, const std::string& attr, bool domain_scope) {
    std::vector<std::string> args{"-c", "ZEQ.PeerNode::" + attr};
    std::vector<std::string> l =
        lines_of(domain_scope ? in_domain(n, "reslist-api", args, 60s).output : cmd(n, "reslist-api", args, 60s).output);
    return l.size() == 1 ? l[0] : "?";
  }

  // The domain on nodes 1 and 2, both online; node 1 leads. Returns its id.
  std::string two_online_nodes() {
    auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + node_name(1) + "}"});
    EXPECT_TRUE(r.ok()) << r.output << logs(1);
    std::string id = domain_id(1, kName);
    r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
    EXPECT_TRUE(r.ok()) << r.output << logs(1);
    if (!wait_domain_state({1}, kName, 1, 300s)) {
      ADD_FAILURE() << "the domain did not come online on node 1\n" << logs(1);
      return "";
    }
    int before = topology_refreshes(1);
    r = cmd(1, "resmake-api", {"ZEQ.PeerNode::Name::" + node_name(2)});
    if (!r.ok()) {
      ADD_FAILURE() << r.output << logs(1) << logs(2);
      return "";
    }
    // Node 2 is started once node 1's topology daemon took the new machines
    // list, so that it joins node 1's daemon group rather than forming its own.
    EXPECT_TRUE(wait_until([&] { return topology_refreshes(1) > before; }, 90s, 1s)) << logs(1);
    r = cmd(1, "resstart-api", {"-s", sel(2)});
    EXPECT_TRUE(r.ok()) << r.output << logs(1);
    for (int n : {1, 2})
      if (!wait_until([&] { return count_online(n, "ZEQ.PeerNode") == 2; }, 300s, 2s)) {
        ADD_FAILURE() << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState") << logs(1) << logs(2);
        return "";
      }
    return id;
  }
};

TEST_F(PeerNodeRedirect, ANodeAddedThroughANonLeaderKeepsItsOptionsAndTheAnswerGoesToItsOwnRequest) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string id = two_online_nodes();
  if (HasFailure()) return;

  // Node 3 with the number it asks for, beside a name nobody answers to, with
  // the continue flag: the leader adds node 3 and lists the unreachable name,
  // which it can only do when the number and the options reached it.
  std::string nobody = h().address(1).substr(0, h().address(1).rfind('.')) + ".201";
  auto r = in_domain(2, "resmake-api",
                     {"ZEQ.PeerNode::Name::" + node_name(3) + "::NodeList::{5}::::NodeNames::{" + nobody +
                      "}::NodeNumbers::{}::ContinueOnError::1"});
  EXPECT_EQ(r.output.find("2610-417"), std::string::npos) << "the manager's answer was refused\n" << r.output;
  EXPECT_EQ(r.output.find("2610-426"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("2632-074"), std::string::npos) << r.output << tav_trace(2) << tav_trace(1);
  EXPECT_NE(r.output.find(nobody), std::string::npos) << r.output;
  EXPECT_EQ(domain_id(3, kName), id) << logs(1) << logs(3);
  EXPECT_EQ(node_number(3, id), 5);
  std::vector<std::string> three{node_name(1), node_name(2), node_name(3)};
  std::sort(three.begin(), three.end());
  for (int n : {1, 2}) EXPECT_TRUE(wait_until([&] { return nodes_listed(n) == three; }, 60s)) << "node " << n;

  // The next requests through node 2 get their own answers: node 3 again is
  // refused, and nothing of the first answer comes with it.
  r = in_domain(2, "resmake-api", {"ZEQ.PeerNode::Name::" + node_name(3)});
  EXPECT_FALSE(r.ok()) << r.output;
  EXPECT_NE(r.output.find("2632-077"), std::string::npos) << r.output << logs(2);
  EXPECT_EQ(r.output.find("2632-074"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(nobody), std::string::npos) << r.output;
  r = in_domain(2, "reslist-api", {"-s", "ZEQ.PeerNode::::Name"}, 60s);
  EXPECT_TRUE(r.ok()) << r.output;
  EXPECT_EQ(lines_of(r.output).size(), 3u) << r.output;
}

TEST_F(PeerNodeRedirect, AClassAttributeSetOnANonLeaderReachesEveryNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string id = two_online_nodes();
  if (HasFailure()) return;
  // Every node answers for the class in the domain's scope.
  std::map<int, std::string> committed;
  for (int n : {1, 2}) {
    EXPECT_EQ(class_attr(n, "OpQuorumTieBreaker", true), "Operator") << "node " << n << logs(n);
    EXPECT_EQ(class_attr(n, "QuorumType", true), "0") << "node " << n;
    auto v = in_domain(n, "reslist-api", {"-c", "ZEQ.PeerNode::CommittedNORQVersion"}, 60s);
    EXPECT_TRUE(v.ok()) << "node " << n << ": " << v.output;
    committed[n] = v.output;
  }

  auto r = in_domain(2, "reschange-api", {"-c", "ZEQ.PeerNode::OpQuorumTieBreaker::Fail"});
  EXPECT_TRUE(r.ok()) << r.output << logs(2) << logs(1);
  for (int n : {1, 2})
    for (bool domain_scope : {true, false})
      EXPECT_TRUE(wait_until([&] { return class_attr(n, "OpQuorumTieBreaker", domain_scope) == "Fail"; }, 30s))
          << "node " << n << (domain_scope ? " in the domain's scope" : " in local scope") << ": "
          << class_attr(n, "OpQuorumTieBreaker", domain_scope);

  // The list of every class attribute shows it too (values in definition order).
  auto all = in_domain(2, "reslist-api", {"-c", "ZEQ.PeerNode::*"}, 60s);
  EXPECT_TRUE(all.ok()) << all.output;
  EXPECT_NE(all.output.find("::Fail::"), std::string::npos) << all.output;

  // A name no tie-breaker has is refused by the domain manager, and nothing
  // changes; nor can a client set what the class keeps for itself.
  r = in_domain(1, "reschange-api", {"-c", "ZEQ.PeerNode::OpQuorumTieBreaker::NoSuchOne"});
  EXPECT_FALSE(r.ok()) << r.output;
  EXPECT_NE(r.output.find("2632-088"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("NoSuchOne"), std::string::npos) << r.output;
  r = in_domain(2, "reschange-api", {"-c", "ZEQ.PeerNode::CommittedNORQVersion::9.9.9.9"});
  EXPECT_FALSE(r.ok()) << r.output;
  for (int n : {1, 2}) {
    EXPECT_EQ(class_attr(n, "OpQuorumTieBreaker", true), "Fail") << "node " << n;
    EXPECT_EQ(in_domain(n, "reslist-api", {"-c", "ZEQ.PeerNode::CommittedNORQVersion"}, 60s).output, committed[n])
        << "node " << n;
  }
}

// A node attribute set on any node, in the domain's scope or in local scope,
// is checked and proposed through the daemon group by its leader: every node
// then lists the value and has the same configuration version. A refused
// value changes nothing anywhere.
TEST_F(PeerNodeRedirect, ANodeAttributeSetOnAnyNodeInEitherScopeIsTheSameEverywhere) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string id = two_online_nodes();
  if (HasFailure()) return;
  auto method = [&](int n, int of) {
    std::vector<std::string> l = lines_of(in_domain(n, "reslist-api", {"-s", sel(of) + "::CritRsrcProtMethod"}, 60s).output);
    return l.size() == 1 ? l[0] : std::string("?");
  };
  auto versions_agree = [&](unsigned long long* v) {
    *v = config_version(1);
    return *v != 0 && config_version(2) == *v;
  };
  unsigned long long version = 0;
  ASSERT_TRUE(wait_until([&] { return versions_agree(&version); }, 60s)) << config_version(1) << " " << config_version(2);

  struct Step {
    int on, of;
    const char* scope;
  };
  int value = 0;
  for (Step s : {Step{2, 2, "1"}, Step{2, 1, "2"}, Step{1, 2, "1"}, Step{1, 1, "2"}, Step{2, 2, "2"}, Step{2, 1, "1"}}) {
    ++value;
    SCOPED_TRACE("set on node " + std::to_string(s.on) + " for node " + std::to_string(s.of) + " in scope " + s.scope);
    auto r = cmd(s.on, "reschange-api", {"-s", sel(s.of) + "::CritRsrcProtMethod::" + std::to_string(value)}, 300s, s.scope);
    EXPECT_TRUE(r.ok()) << r.output << logs(s.on) << tav_trace(s.on);
    for (int n : {1, 2})
      EXPECT_TRUE(wait_until([&] { return method(n, s.of) == std::to_string(value); }, 30s))
          << "node " << n << " lists " << method(n, s.of);
    unsigned long long before = version;
    EXPECT_TRUE(wait_until([&] { return versions_agree(&version) && version > before; }, 30s))
        << before << ": " << config_version(1) << " " << config_version(2);
  }

  // Refused on either node, in either scope: the value and the version stay.
  for (const char* scope : {"1", "2"})
    for (int on : {2, 1}) {
      SCOPED_TRACE("refused on node " + std::to_string(on) + " in scope " + scope);
      auto r = cmd(on, "reschange-api", {"-s", sel(2) + "::CritRsrcProtMethod::7"}, 300s, scope);
      EXPECT_FALSE(r.ok()) << r.output;
      EXPECT_NE(r.output.find("2632-090"), std::string::npos) << r.output;
      r = cmd(on, "reschange-api", {"-s", sel(2) + "::NodeIDs::{1}"}, 300s, scope);
      EXPECT_FALSE(r.ok()) << r.output;
      for (int n : {1, 2}) EXPECT_EQ(method(n, 2), "5") << "node " << n;
      EXPECT_EQ(config_version(1), version);
      EXPECT_EQ(config_version(2), version);
    }
}

}  // namespace
