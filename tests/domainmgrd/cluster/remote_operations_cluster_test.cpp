// One remote operation on 130 targets at once, as the domain manager runs it:
// the three nodes of the cluster (the local one reached through its own
// monitoring daemon, the others over TCP with host-based authentication) and
// 127 addresses of the nodes' network where no host answers. Nodes 1 and 2
// answer with their domain's state; node 3, which trusts no host, refuses the
// session, and once more after the fall-back without the address's
// authentication, and is reported with the refusal; every silent address is
// reported unreachable by the ICMP check, by name, without a session being
// tried, well within the time three echo requests take.
#include "tests/domainmgrd/cluster/daemon_group_cluster.h"

namespace {

using namespace dmgtest;
using namespace std::chrono_literals;

// Node 3 trusts no one: a session to it is refused.
class RemoteOperations : public DaemonGroupCluster {
 protected:
  void SetUp() override {
    trusts[3] = {};
    DaemonGroupCluster::SetUp();
  }
};

// The errors the run gave for one target.
std::string errors_of(const std::string& reply, const std::string& target) {
  std::string out;
  for (std::size_t at = reply.find("|" + target + ":"); at != std::string::npos;
       at = reply.find("|" + target + ":", at + 1))
    out += reply.substr(at, reply.find('|', at + 1) - at);
  return out;
}

TEST_F(RemoteOperations, HundredThirtyTargetsAnswerOrAreReportedUnreachable) {
  std::string a1 = h().address(1);
  std::string prefix = a1.substr(0, a1.rfind('.') + 1);
  std::vector<std::string> silent;
  for (int k = 20; k < 147; ++k) silent.push_back(prefix + std::to_string(k));
  std::string line = "remote " + h().address(1) + " " + h().address(2) + " " + h().address(3);
  for (const std::string& s : silent) line += " " + s;
  auto start = std::chrono::steady_clock::now();
  std::string r = send(1, line, 120s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.rfind("ok", 0), 0u) << r << "\n" << logs(1);
  for (int n = 1; n <= 2; ++n)
    EXPECT_NE(r.find(" " + h().address(n) + "=2"), std::string::npos)
        << "node " << n << " did not answer with its offline state: " << errors_of(r, h().address(n));
  // Node 3 refuses the session with and without the address's authentication.
  EXPECT_NE(r.find(" " + h().address(3) + "=failed"), std::string::npos);
  EXPECT_NE(errors_of(r, h().address(3)).find("code 39"), std::string::npos) << errors_of(r, h().address(3));
  int unreachable = 0;
  for (const std::string& s : silent) {
    EXPECT_NE(r.find(" " + s + "=failed"), std::string::npos) << s;
    if (r.find("|" + s + ": 2632-040") != std::string::npos) ++unreachable;
  }
  EXPECT_EQ(unreachable, 127) << r.substr(0, 3000);
  EXPECT_LT(took, 20s) << "the ICMP check did not bound the run";
}

}  // namespace
