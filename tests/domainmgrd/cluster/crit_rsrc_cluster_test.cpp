// A peer domain on namespace nodes running the installed daemons, led with
// the resource commands: nodes that run critical resources give them up when
// their side of a split loses quorum (the protection hook records instead of
// halting the host), and a tuning value an administrator changes on one node
// reaches every node's class, tuning file and topology daemon input.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

namespace {

using namespace pdtest;

class DomainOnline : public PeerDomainCluster {
 protected:
  static constexpr const char* kName = "cdom";

  std::string domain_sel() { return std::string("ZEQ.PeerDomain::Name=='") + kName + "'"; }
  cluster::ExecResult in_domain(int n, const std::string& program, std::vector<std::string> args,
                                std::chrono::milliseconds limit = 300s) {
    return cmd(n, program, std::move(args), limit, "2");
  }

  // The domain made on node 1 over every node and online on each (node 1,
  // first in, leads the daemon group).
  std::string bring_online() {
    std::string names;
    for (int n = 1; n <= node_count(); ++n) names += (names.empty() ? "" : ",") + node_name(n);
    auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + names + "}"});
    EXPECT_TRUE(r.ok()) << r.output << logs(1);
    r = cmd(1, "resstart-api", {"-s", domain_sel()});
    EXPECT_TRUE(r.ok()) << r.output << logs(1);
    std::vector<int> all;
    for (int n = 1; n <= node_count(); ++n) all.push_back(n);
    EXPECT_TRUE(wait_domain_state(all, kName, 1, 420s)) << logs(1) << logs(node_count());
    for (int n : all)
      EXPECT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == node_count(); }, 180s))
          << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
    return domain_id(1, kName);
  }

  int quorum_state(int n) {
    std::string l = list(n, domain_sel() + "::OpQuorumState");
    return l.rfind("OpQuorumState::", 0) == 0 ? std::atoi(l.c_str() + 15) : -1;
  }
};

// ---------------------------------------------------------------- critical resources

class CritRsrcSplit : public DomainOnline {
 protected:
  int node_count() override { return 5; }
  fs::path protect_log(int n) { return base(n) / "protect.log"; }
  std::string node_tavd_env(int n) override { return " KZ_CRIT_RSRC_PROTECT_LOG=" + protect_log(n).string(); }

  cluster::ExecResult inform(int n, const std::string& owner, int present) {
    return cmd(n, "resaction-api", {"-c", "ZEQ.PeerDomain::::InformCritRsrc::Owner::" + owner +
                                              "::CritRsrcPresent::" + std::to_string(present)});
  }
  static int occurrences(const std::string& text, const std::string& what) {
    int c = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++c;
    return c;
  }
  // What the node's topology daemon logged (every log file of it).
  std::string topology_log(int n) {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logdir(n), ec))
      if (e.path().filename().string().rfind("pulsar.", 0) == 0) out += read_file(e.path());
    return out;
  }
};

// Nodes 1, 4 and 5 run critical resources under the halt method. Split 3
// against 2: the two lose quorum, write the halt entry and hand themselves
// to the protection action; the three keep quorum, and node 1, though it
// owns critical resources too, is left alone.
TEST_F(CritRsrcSplit, TheMinorityOfASplitGivesUpItsCriticalResources) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFailure()) return;
  auto r = in_domain(2, "reschange-api", {"-c", "ZEQ.PeerNode::CritRsrcProtMethod::2"});
  ASSERT_TRUE(r.ok()) << r.output << logs(2);
  for (int n = 1; n <= 5; ++n)
    ASSERT_TRUE(wait_until(
        [&] {
          return cmd(n, "reslist-api", {"-c", "ZEQ.PeerNode::CritRsrcProtMethod"}, 60s, "2").output == "2\n";
        },
        60s))
        << "node " << n << ": " << cmd(n, "reslist-api", {"-c", "ZEQ.PeerNode::CritRsrcProtMethod"}, 60s, "2").output;

  for (int n : {1, 4, 5}) {
    r = inform(n, "app" + std::to_string(n), 1);
    ASSERT_TRUE(r.ok()) << "node " << n << ": " << r.output << logs(n);
    // The dead man switch armed with the halt mode of the method.
    EXPECT_TRUE(wait_until([&] { return topology_log(n).find("Dead Man Switch Enabled") != std::string::npos; }, 30s))
        << "node " << n << "\n" << topology_log(n) << manager_trace(n, domain_id(n, kName));
  }
  for (int n = 1; n <= 5; ++n) EXPECT_FALSE(fs::exists(protect_log(n))) << "node " << n << " acted with quorum";

  h().partition({1, 2, 3}, {4, 5});
  for (int n : {4, 5})
    EXPECT_TRUE(wait_until([&] { return fs::exists(protect_log(n)); }, 240s, 1s))
        << "node " << n << " quorum " << quorum_state(n) << "\n" << logs(n);
  // The loss is seen twice on each of them, by its own count of the nodes
  // and by its sub-domain leader's broadcast: the critical resources are
  // given up once, with one entry. The time allowed lets a second show.
  std::this_thread::sleep_for(15s);
  for (int n : {4, 5}) {
    EXPECT_EQ(read_file(protect_log(n)), "protect 2\n") << "node " << n;
    EXPECT_EQ(quorum_state(n), 2) << "node " << n;
    EXPECT_EQ(occurrences(read_file(tav(n) / "errlog"), "DOMAINMGR_HALTOS_ER"), 1) << "node " << n;
  }
  for (int n : {1, 2, 3}) {
    EXPECT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == 3; }, 240s))
        << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
    EXPECT_EQ(quorum_state(n), 0) << "node " << n;
    EXPECT_FALSE(fs::exists(protect_log(n))) << "node " << n << " keeps quorum: " << read_file(protect_log(n));
    EXPECT_EQ(read_file(tav(n) / "errlog").find("DOMAINMGR_HALTOS_ER"), std::string::npos) << "node " << n;
  }
  h().heal();
}

// ---------------------------------------------------------------- tuning values

class TuningValues : public DomainOnline {
 protected:
  std::string tuning(int n) { return in_domain(n, "reslist-api", {"-c", "ZEQ.NORQParameters::*"}, 60s).output; }
};

// A new domain's node and tuning classes list their defaults on every node.
// A value set on a node that does not lead reaches every node: the class,
// the tuning file and the machines list the topology daemon reads. A value
// out of range is refused with the manager's error and changes nothing.
TEST_F(TuningValues, DefaultsEverywhereThenAChangeOnANonLeaderReachesEveryNodeAndABadValueIsRefused) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string id = bring_online();
  if (HasFailure()) return;
  ASSERT_EQ(id.size(), 22u);
  std::string active = lines_of(in_domain(1, "reslist-api", {"-s", domain_sel() + "::NORQActiveVersion"}, 60s).output).at(0);
  ASSERT_FALSE(active.empty());
  const std::pair<const char*, std::string> defaults[] = {
      {"ZEQ.PeerNode::Variety", "1"},
      {"ZEQ.PeerNode::CommittedNORQVersion", active},
      {"ZEQ.PeerNode::ActiveVersionChanging", "0"},
      {"ZEQ.PeerNode::OpQuorumOverride", "0"},
      {"ZEQ.PeerNode::CritRsrcProtMethod", "1"},
      {"ZEQ.PeerNode::OpQuorumTieBreaker", "Operator"},
      {"ZEQ.PeerNode::QuorumType", "0"},
      {"ZEQ.PeerNode::MaxNodeNumAllocated", "3"},
      {"ZEQ.NORQParameters::Variety", "1"},
      {"ZEQ.NORQParameters::TSLogSize", "-1"},
      {"ZEQ.NORQParameters::TSFixedPriority", "-1"},
      {"ZEQ.NORQParameters::TSPinnedRegions", "0"},
      {"ZEQ.NORQParameters::GSLogSize", "-1"},
      {"ZEQ.NORQParameters::GSMaxDirSize", "-1"},
  };
  for (int n = 1; n <= 3; ++n)
    for (const auto& [what, value] : defaults)
      EXPECT_EQ(in_domain(n, "reslist-api", {"-c", what}, 60s).output, value + "\n") << "node " << n << ": " << what;
  auto r = in_domain(3, "reschange-api", {"-c", "ZEQ.NORQParameters::TSLogSize::6000000::GSMaxDirSize::4096"});
  ASSERT_TRUE(r.ok()) << r.output << logs(3) << logs(1);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until(
        [&] {
          return read_file(var(n) / id / "cfg/norq.params").find("TSLogSize  = 6000000\n") != std::string::npos &&
                 read_file(var(n) / id / "cfg/machine.lst").find("TS_LogLength=6000000") != std::string::npos;
        },
        60s))
        << "node " << n << "\n" << read_file(var(n) / id / "cfg/norq.params") << "\n"
        << read_file(var(n) / id / "cfg/machine.lst") << logs(n);
    // The values not named keep what is in force (not set: -1), on the
    // daemons too.
    std::string params = read_file(var(n) / id / "cfg/norq.params");
    for (const char* line : {"GSMaxDirSize  = 4096\n", "TSFixedPriority   = -1\n", "GSLogSize = -1\n",
                             "TSPinnedRegions   = 0\n"})
      EXPECT_NE(params.find(line), std::string::npos) << "node " << n << " lacks " << line << params;
    EXPECT_EQ(read_file(var(n) / id / "cfg/machine.lst").find("TS_FixedPriority"), std::string::npos) << "node " << n;
    std::string t = tuning(n);
    EXPECT_NE(t.find("6000000"), std::string::npos) << "node " << n << ": " << t;
    EXPECT_NE(t.find("::4096"), std::string::npos) << "node " << n << ": " << t;
    EXPECT_NE(t.find("::-1::"), std::string::npos) << "node " << n << ": " << t;
  }

  std::string before = tuning(2), file = read_file(var(2) / id / "cfg/norq.params");
  r = in_domain(2, "reschange-api", {"-c", "ZEQ.NORQParameters::TSPinnedRegions::9"});
  EXPECT_FALSE(r.ok()) << r.output;
  EXPECT_NE(r.output.find("2632-030"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("TSPinnedRegions"), std::string::npos) << r.output;
  EXPECT_EQ(tuning(2), before);
  EXPECT_EQ(read_file(var(2) / id / "cfg/norq.params"), file);
}

}  // namespace
