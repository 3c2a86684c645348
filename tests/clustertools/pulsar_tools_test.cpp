// Guards pulsaropts and pulsarnodenum, the topology daemon's small clients: without a
// daemon the refused request with its reason (2523-700, 2523-701) and exit 1; the usage
// and domain checks; the reason texts; and with pulsard running on two namespace hosts,
// each node's number and the stale-message switch taken.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "clustertools/pulsaropts/pulsar_tool_texts.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/pulsard/cluster/topology_cluster.h"
#include "tests/support/command_run.h"

namespace {

using namespace std::chrono_literals;
using cmdrun::Result;

// Tests the clients at three levels: as processes with no daemon behind their socket path, through
// direct calls to the text functions, and inside a two-node cluster with running daemons. The
// fixture points the socket into its own temporary directory, while the cluster test points each
// call at the socket of the node it runs on, so the daemonless cases cannot reach a daemon by
// accident.
class PulsarTools : public ::testing::Test {
 protected:
  Result run(const std::string& cmd, const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    // Nothing creates this socket, so connecting fails. emplace keeps an entry the caller has
    // already put in env, which lets a test override either default.
    env.emplace("HB_SERVER_SOCKET", dir_.file("server_socket"));
    env.emplace("HB_CLIENT_TIMEOUT", "2");
    return cmdrun::run(cmd, args, env, {"HA_DOMAIN_NAME", "HA_SYSPAR_NAME"});
  }
  // The usage texts begin with the full path of the program, so the expected text is built from
  // the same directory.
  std::string prog(const std::string& cmd) const { return std::string(std::getenv("HA_BUILD_BIN")) + "/" + cmd; }
  kz::test::TempDir dir_;
};

TEST_F(PulsarTools, WithoutADaemonTheRequestIsRefusedWithItsReason) {
  // Given both switches, the last one wins: "-s -d" reports only 2523-701. No argument at all is a
  // usage error, yet a lone operand such as "x" exits 0 without a word.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-s"}, 1, "2523-700 Cannot discard stale messages: Cannot connect to PULSAR daemon\n"},
      {{"-d"}, 1, "2523-701 Cannot accept stale messages: Cannot connect to PULSAR daemon\n"},
      {{"-s", "-d"}, 1, "2523-701 Cannot accept stale messages: Cannot connect to PULSAR daemon\n"},
      {{}, 1, "Usage: " + prog("pulsaropts") + " -s|-d\n"},
      {{"x"}, 0, ""},
  };
  for (const auto& c : cases) {
    Result r = run("pulsaropts", c.args);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "(none)" : c.args.back());
    EXPECT_EQ(r.err, c.err);
  }
  // The valid -s comes first on purpose: a request sent while options were still being read would
  // leave its 2523-700 in the output.
  Result bad = run("pulsaropts", {"-s", "-x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Usage: " + prog("pulsaropts") + " -s|-d\n"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("2523-700"), std::string::npos) << "a usage error asks the daemon nothing";

  // With a domain but no daemon the command prints nothing on either stream, so a script has only
  // the exit code to go by.
  Result none = run("pulsarnodenum", {"-d", "dom"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
  Result nodomain = run("pulsarnodenum", {});
  EXPECT_EQ(nodomain.status, 1);
  EXPECT_EQ(nodomain.err, "No Domain parameter passed(-d) and HA_DOMAIN_NAME not set\n");
  Result help = run("pulsarnodenum", {"-h"});
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.err, "Usage: " + prog("pulsarnodenum") + " [-d <Domain Name]\n");
  // One character more than the 240 allowed.
  Result longname = run("pulsarnodenum", {"-d", std::string(241, 'd')});
  EXPECT_EQ(longname.status, 1) << "a domain name that does not fit is refused";
  EXPECT_NE(longname.err.find("longer than 240"), std::string::npos);
}

TEST(PulsarToolTexts, ReasonsAndBadIndexes) {
  // A number without a text of its own falls back to a sentence that contains it.
  EXPECT_EQ(pulsar_tool_reason(99), "Error 99 occurred");
  EXPECT_EQ(pulsar_tool_reason(2), "Timeout while contacting PULSAR daemon");
  EXPECT_EQ(pulsar_tool_reason(16), "PULSAR daemon closed socket connection");
  // Indexes 0 and 23 are out of range and yield a text naming the function and the index, not a
  // null pointer; 18 is a valid one.
  EXPECT_STREQ(getmsg_pulsar_tool(0), "getmsg_pulsar_tool: Bad msg index(0) for msg cat pulsar set tool.");
  EXPECT_STREQ(getmsg_pulsar_tool_def(23), "getmsg_pulsar_tool_def: Bad msg index(23) for default message.\n");
  EXPECT_STREQ(getmsg_pulsar_tool(18), "Usage: %1$s device_name\n");
  EXPECT_STREQ(getmsg_pulsar_tool_catfile(nullptr), "pulsar.cat");
}

TEST(PulsarToolsCluster, NodeNumbersFromTheRunningDaemons) {
  HA_CLUSTER_REQUIRE();
  topo_test::TopologyCluster c({.nodes = 2, .extra_env = {{"HA_DOMAIN_NAME", "tdom"}}});
  c.start({1, 2});
  cluster::Harness& h = c.harness();
  // Puts the program's path in front of the arguments and adds the socket of the given node, so
  // each client talks to the daemon on its own node.
  auto on = [&](int node, const std::string& cmd, std::vector<std::string> args,
                std::vector<std::pair<std::string, std::string>> env = {}) {
    args.insert(args.begin(), cluster::Harness::program(cmd));
    env.emplace_back("HB_SERVER_SOCKET", (h.dir(node, cluster::Dir::Socket) / "server").string());
    return h.exec(node, {.argv = args, .env = env});
  };
  for (int node : {1, 2}) {
    // Declared outside the lambda so that the output of the last attempt is still there for the
    // failure message and the comparison below.
    cluster::ExecResult r;
    // A daemon may not know its number right after the start, so the request is repeated for up to
    // 20 seconds.
    bool known = topo_test::TopologyCluster::wait_until(
        [&] {
          r = on(node, "pulsarnodenum", {"-d", "tdom"});
          return r.ok();
        },
        20s);
    ASSERT_TRUE(known) << "node " << node << "'s daemon never gave its number: " << r.output;
    EXPECT_EQ(r.output, std::to_string(node) + "\n");
    // Needs no retry, because the wait above has already seen this daemon answer.
    EXPECT_EQ(on(node, "pulsarnodenum", {}, {{"HA_DOMAIN_NAME", "tdom"}}).output, std::to_string(node) + "\n")
        << "the domain from the environment";
  }
  EXPECT_EQ(on(1, "pulsaropts", {"-s"}, {{"HA_DOMAIN_NAME", "tdom"}}).exit_code(), 0);
  EXPECT_EQ(on(1, "pulsaropts", {"-d"}, {{"HA_DOMAIN_NAME", "tdom"}}).exit_code(), 0);
  // The same daemon has just answered for "tdom", so the failure comes from the domain name and
  // not from a daemon that is down.
  cluster::ExecResult other = on(1, "pulsarnodenum", {"-d", "otherdom"});
  EXPECT_EQ(other.exit_code(), 1) << "no daemon serves another domain";
}

}  // namespace
