// The resource commands across a peer domain: three namespace nodes run the
// monitoring daemon with the scripted test manager (two resources each, r<n>a
// and r<n>b); an administrator on node 1 lists, changes, starts and acts on the
// resources of every node in the peer-domain scope (KZ_MANAGEMENT_SCOPE=2), and
// each command is carried out by the manager of the node that has the resource.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/mccli/support/run_command.h"
#include "tests/tavd/cluster/peers_cluster.h"

namespace {

using mcclitest::lines;
using mcclitest::Result;
using peerstest::PeersClusterWithManager;
using namespace std::chrono_literals;

class PeerDomainCommands : public PeersClusterWithManager {
 protected:
  // A command on node 1 in the peer-domain scope (or the scope given).
  Result cmd(const std::string& program, const std::vector<std::string>& args, const std::string& scope = "2") {
    std::map<std::string, std::string> env{{"KZ_TAV_VAR_DIR", (tav(1) / "var").string()},
                                           {"NLSPATH", HA_TEST_MSG_DIR "/C/%N"},
                                           {"KZ_MANAGEMENT_SCOPE", scope}};
    return mcclitest::run(program, args, env, {"KZ_CONTACT", "KZ_CLI_QUOTE_STRING", "KZ_IP_AUTHENT", "LC_ALL",
                                               "LC_MESSAGES", "LANG"},
                          "", 60000);
  }
  static std::vector<std::string> sorted(const std::string& out) {
    std::vector<std::string> l = lines(out);
    std::sort(l.begin(), l.end());
    return l;
  }
  // How often node n's manager received commands of a code (its control socket).
  int received(int n, const char* code) {
    std::string r = control(n, std::string("count ") + code);
    return r.rfind("ok ", 0) == 0 ? std::atoi(r.c_str() + 3) : -1;
  }
};

TEST_F(PeerDomainCommands, ResourcesOfEveryNodeAreListedChangedAndActedOnFromOneNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Every node's resources, each once.
  Result r = cmd("reslist-api", {"-n", "-s", "ZEQ.TestScript::::Name::Port"});
  ASSERT_EQ(r.status, 0) << r.err << logs(1) << logs(2);
  EXPECT_EQ(sorted(r.out), (std::vector<std::string>{"Name::r1a::Port::10", "Name::r1b::Port::20", "Name::r2a::Port::10",
                                                     "Name::r2b::Port::20", "Name::r3a::Port::10", "Name::r3b::Port::20"}))
      << r.out << r.err;
  // The local scope sees node 1's alone.
  r = cmd("reslist-api", {"-s", "ZEQ.TestScript::::Name"}, "1");
  EXPECT_EQ(sorted(r.out), (std::vector<std::string>{"r1a", "r1b"})) << r.err;

  // A resource of node 3 by selection and by its handle.
  r = cmd("reslist-api", {"-s", "ZEQ.TestScript::Name=='r3b'"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string r3b = r.out.substr(0, r.out.find('\n'));
  ASSERT_EQ(r3b.size(), 57u) << r.out;
  r = cmd("reslist-api", {"-n", "-r", r3b + "::Name::Port"});
  EXPECT_EQ(r.out, "Name::r3b::Port::20\n") << r.err << logs(1) << logs(3);
  EXPECT_EQ(r.status, 0);

  // A change of node 3's resource is made by node 3's manager only.
  int sets1 = received(1, "4014"), sets3 = received(3, "4014");
  r = cmd("reschange-api", {"-s", "ZEQ.TestScript::Name=='r3a'::Port::33"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << logs(1) << logs(3);
  r = cmd("reslist-api", {"-n", "-s", "ZEQ.TestScript::Port==33::Name"});
  EXPECT_EQ(r.out, "Name::r3a\n") << r.err;
  EXPECT_GT(received(3, "4014"), sets3) << manager_log(3);
  EXPECT_EQ(received(1, "4014"), sets1) << manager_log(1);
  r = cmd("reschange-api", {"-r", r3b + "::Port::44"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = cmd("reslist-api", {"-r", r3b + "::Port"});
  EXPECT_EQ(r.out, "44\n") << r.err;

  // An action on a resource of node 2, answered by node 2's manager.
  r = cmd("resaction-api", {"-s", "ZEQ.TestScript::Name=='r2b'::Restart::Delay::3"});
  EXPECT_EQ(r.status, 0) << r.err << logs(2);
  EXPECT_NE(r.out.find("done on r2b"), std::string::npos) << r.out << r.err;

  // A class action on two named nodes: one line per node that ran it, naming it.
  r = cmd("resaction-api", {"-c", "ZEQ.TestScript::pn2,pn3::Rescan::Deep::1"});
  EXPECT_EQ(r.status, 0) << r.err << logs(2);
  EXPECT_EQ(sorted(r.out), (std::vector<std::string>{"pn2::(KZ_INT32)::0::(KZ_CHAR_PTR)::class action done",
                                                     "pn3::(KZ_INT32)::0::(KZ_CHAR_PTR)::class action done"}))
      << r.out << r.err;

  // Online on two nodes at once: every resource of nodes 2 and 3 named 'a'.
  r = cmd("resstart-api", {"-s", "ZEQ.TestScript::Name=='r2a' || Name=='r3a'"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
  r = cmd("reslist-api", {"-n", "-s", "ZEQ.TestScript::Name=='r2a' || Name=='r2b' || Name=='r3a' || Name=='r3b'::Name::OpState"});
  EXPECT_EQ(sorted(r.out), (std::vector<std::string>{"Name::r2a::OpState::1", "Name::r2b::OpState::0",
                                                     "Name::r3a::OpState::1", "Name::r3b::OpState::0"}))
      << r.err;
}

TEST_F(PeerDomainCommands, ANodeThatCannotBeReachedIsReportedAndTheOthersAnswer) {
  if (IsSkipped() || HasFatalFailure()) return;
  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);
  Result r = cmd("reslist-api", {"-n", "-s", "ZEQ.TestScript::::Name"});
  EXPECT_EQ(sorted(r.out), (std::vector<std::string>{"Name::r1a", "Name::r1b", "Name::r2a", "Name::r2b"}))
      << r.out << r.err;
  // Node 3 is named as not reachable, with an error status.
  EXPECT_NE(r.err.find("2610-425"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pn3"), std::string::npos) << r.err;
  EXPECT_NE(r.status, 0) << r.err;
}

}  // namespace
