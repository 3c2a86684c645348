// Guards pulsard's local clients end to end, the daemon run as a process and the
// clients over its real socket: a subscriber gets the configuration and the current
// groups, adapter administration is carried out for root only, the adapter comes
// back after a client disabled it and after a simulated death, and a critical
// client's exit while the dead man switch is armed halts the node (drill mode: the
// daemon ends instead of the machine) or, without the switch, simulates its death.
// Processes: the test (root), pulsard with its fake interface module, hbwatch, and
// clients of the test itself, one of them a child running as user nobody.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <sstream>
#include <vector>
#include <regex>
#include <string>
#include <thread>

#include "proto/hb_client/client_kinds.h"
#include "proto/hb_client/reply_bodies_codec.h"
#include "proto/hb_client/request_bodies_codec.h"
#include "support/raw_client.h"
#include "tests/pulsard/main/daemon_process.h"

namespace {

using namespace std::chrono_literals;
using clients_test::RawClient;
using clients_test::Reply;
using pulsard_test::DaemonDir;

constexpr uid_t kNobody = 65534;

// A daemon on the loopback network, started and up (its adapter in a group).
struct RunningDaemon {
  explicit RunningDaemon(const std::string& extra_list = "", const std::vector<std::string>& words = {"-d"},
                         const std::string& network_lines = "") {
    d.dir.write("machines.lst", pulsard_test::loopback_list(extra_list, network_lines));
    pid = d.start(words);
  }
  bool up() { return pid > 0 && d.wait_for_log("and is Stable", 20s); }
  std::string socket() const { return d.dir.path() + "/server_socket"; }
  DaemonDir d;
  pid_t pid = -1;
};

// Runs a client command against the daemon of d; its output.
std::string testrun(const std::string& command, const DaemonDir& d) {
  std::string cmd = "HB_SERVER_SOCKET=" + d.dir.path() + "/server_socket " + command + " 2>&1";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// How often the daemon's logs hold regex so far.
int log_count(const DaemonDir& d, const std::string& regex) {
  const std::string logs = d.logs();
  std::regex re(regex);
  return static_cast<int>(std::distance(std::sregex_iterator(logs.begin(), logs.end(), re), std::sregex_iterator()));
}

// Whether the logs come to hold regex more often than before within timeout.
bool wait_for_more(const DaemonDir& d, const std::string& regex, int before, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (log_count(d, regex) > before) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The state the daemon reports for the local adapter of network; -100 - the reply's
// value when it reports none.
int adapter_state(RawClient& c, int network) {
  if (!c.request(HB_GET_ADAPTER_STATE, 0, encode_body(NetworkBody{static_cast<std::int16_t>(network)}, kHostOrder)))
    return -1;
  Reply r;
  if (!c.wait_for(HB_ADAPTER_STATE, r)) return -1;
  std::int32_t state = -1;
  if (!decode_word_body(r.body.data(), r.body.size(), kHostOrder, state)) return -100 - r.h.value;
  return state;
}

TEST(PulsardClients, ASubscriberSeesTheConfigurationAndTheCurrentGroups) {
  RunningDaemon p;
  ASSERT_TRUE(p.up()) << "pulsard formed no group\n" << p.d.logs();
  auto out = testrun(pulsard_test::bin("hbwatch") + " -n -a -c 3 -t 10", p.d);
  EXPECT_NE(out.find("event Hb_Config_Update group Hb_Config_Group"), std::string::npos) << out;
  EXPECT_NE(out.find("configuration: 1 nodes, 1 networks, 1 adapters"), std::string::npos) << out;
  EXPECT_NE(out.find("event Hb_New_Group group hbwatch_nodes status Stable nodes: 1"), std::string::npos)
      << "the subscriber should see node 1 (this node) reachable\n" << out;
  EXPECT_NE(out.find("event Hb_New_Group group hbwatch_adapters status Stable adapters: 48(127.0.0.1"),
            std::string::npos)
      << "the subscriber should see the loopback adapter's group\n" << out;
}

// The daemon's processor time (user and system) and resident size so far.
struct ProcessUse {
  double cpu_seconds = 0;
  long rss_kb = 0;
};
ProcessUse process_use(pid_t pid) {
  ProcessUse u;
  std::string stat = pulsard_test::slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream in(stat.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> f; ++i) {
      if (i == 14) utime = std::stol(f);
      if (i == 15) stime = std::stol(f);
    }
    u.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  std::istringstream status(pulsard_test::slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) u.rss_kb = std::atol(line.c_str() + 6);
  return u;
}

// One unprivileged user floods the daemon with configuration requests on every
// connection it may open, half of them never reading a reply: the daemon keeps well
// away from its own runaway stop (almost all of a processor for 15 s) and from
// holding the replies nobody reads.
TEST(PulsardClients, AnUnprivilegedFloodNeitherRunsAwayNorFillsMemory) {
  RunningDaemon p;
  ASSERT_TRUE(p.up()) << p.d.logs();
  ASSERT_EQ(::chmod(p.d.dir.path().c_str(), 0711), 0);
  const ProcessUse before = process_use(p.pid);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    std::vector<std::unique_ptr<RawClient>> c;
    for (int i = 0; i < 8; ++i) c.push_back(std::make_unique<RawClient>(p.socket()));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end)
      for (std::size_t i = 0; i < c.size(); ++i) {
        (void)c[i]->request(HB_GET_CONFIG_INFO);
        Reply r;
        if (i % 2 == 0)
          while (c[i]->read(r, 0)) {
          }
      }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const ProcessUse after = process_use(p.pid);
  ASSERT_EQ(::kill(p.pid, 0), 0) << "the flood stopped the daemon\n" << p.d.logs();
  const double share = (after.cpu_seconds - before.cpu_seconds) / wall;
  EXPECT_LT(share, 0.3) << "the daemon used " << share * 100 << " % of a processor serving one user's flood";
  EXPECT_LT(after.rss_kb, before.rss_kb + 64 * 1024) << "the daemon grew from " << before.rss_kb << " KB to "
                                                     << after.rss_kb << " KB holding replies nobody read";
  RawClient root(p.socket());
  EXPECT_EQ(adapter_state(root, 0), Hb_Adapter_Up) << "root's query was not answered after the flood";
}

TEST(PulsardClients, AdapterAdministrationIsForRootOnly) {
  RunningDaemon p;
  ASSERT_TRUE(p.up()) << p.d.logs();
  // The socket's directory must let an unprivileged user reach the socket.
  ASSERT_EQ(::chmod(p.d.dir.path().c_str(), 0711), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    RawClient c(p.socket());
    if (!c.ok()) ::_exit(11);
    // Asking is open to everyone; changing is not.
    if (adapter_state(c, 0) != Hb_Adapter_Up) ::_exit(12);
    if (!c.request(HB_DISABLE_ADAPTER, 0, encode_body(NetworkBody{0}, kHostOrder))) ::_exit(13);
    Reply r;
    if (!c.wait_for(HB_REQUEST_REFUSED, r)) ::_exit(14);
    if (r.h.value != HB_REFUSED_NOT_PERMITTED) ::_exit(15);
    if (!c.request(HB_SIMULATE_DEATH, 0, encode_body(IntBody{-1}, kHostOrder))) ::_exit(16);
    if (!c.wait_for(HB_REQUEST_REFUSED, r)) ::_exit(17);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unprivileged client must be refused adapter administration and "
                                       "simulated death (step "
                                    << WEXITSTATUS(status) << ")\n" << p.d.logs();

  RawClient root(p.socket());
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(adapter_state(root, 0), Hb_Adapter_Up) << "the refused request must not have disabled the adapter";
  // Root may disable the adapter; the daemon then leaves it alone until enabled again.
  ASSERT_TRUE(root.request(HB_DISABLE_ADAPTER, 0, encode_body(NetworkBody{0}, kHostOrder)));
  ASSERT_TRUE(p.d.wait_for_log("Adapter has been successfully disabled", 5s)) << p.d.logs();
  EXPECT_EQ(adapter_state(root, 0), Hb_Adapter_Not_Monitored);
  // A grace asked for the disabled adapter is granted at once, and the log names the
  // client it was granted to, once.
  {
    NetworkGraceBody grace;
    grace.network = 0;
    grace.seconds = 12;
    const std::string granted = "Sending Node Reachability Grace Notification packet to Client [^\\n]* with PID=" +
                                std::to_string(::getpid()) + "\\b";
    ASSERT_TRUE(root.request(HB_ADAPTER_GRACE_REQ, 0, encode_body(grace, kHostOrder)));
    Reply gr;
    ASSERT_TRUE(root.wait_for(HB_ADAPTER_GRACE, gr));
    EXPECT_EQ(gr.h.value, HB_REQUEST_SUCCESSFUL);
    EXPECT_TRUE(wait_for_more(p.d, granted, 0, 5s)) << p.d.logs();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(log_count(p.d, granted), 1) << "a grant is logged once\n" << p.d.logs();
  }
  // Moving a service address onto it is refused while it is enabled, and the current
  // address is the same address.
  ASSERT_TRUE(root.request(HB_CONFIGURE_ADAPTER, 0,
                           encode_body(NetworkAddressBody{0, 0x0100007f}, kHostOrder)));
  Reply r;
  ASSERT_TRUE(root.wait_for(HB_CONFIG_ADAPTER, r));
  EXPECT_EQ(r.h.value, HB_SAME_ADDRESS);
  const int enabled = log_count(p.d, "Adapter has been successfully enabled");
  ASSERT_TRUE(root.request(HB_ENABLE_ADAPTER, 0, encode_body(NetworkBody{0}, kHostOrder)));
  ASSERT_TRUE(wait_for_more(p.d, "Adapter has been successfully enabled", enabled, 15s))
      << "the adapter did not come back after the client enabled it\n" << p.d.logs();
  EXPECT_EQ(adapter_state(root, 0), Hb_Adapter_Up);
  ASSERT_TRUE(root.request(HB_CONFIGURE_ADAPTER, 0,
                           encode_body(NetworkAddressBody{0, 0x0200007f}, kHostOrder)));
  ASSERT_TRUE(root.wait_for(HB_CONFIG_ADAPTER, r));
  EXPECT_EQ(r.h.value, HB_ADAPTER_ENABLED);
  EXPECT_EQ(adapter_state(root, 7), -100 - HB_ADAPTER_NOT_CONFIG) << "an offset without a local adapter has no state";
}

// A network of two nodes (node 2 never runs), heartbeats every 0.25 s so that node 1's
// group settles soon: a simulated death lasts 7 T F with T rounded up to 1 s, 56 s.
const char* kTwoNodes = "*!TS_Frequency=0\n*!TS_FrequencyFraction=250000\n2 lo 127.0.0.2\n";

// The same network at Sensitivity 1: a simulated death lasts 7 s.
const char* kTwoNodesQuick = "*!TS_Frequency=0\n*!TS_FrequencyFraction=250000\n*!TS_Sensitivity=1\n2 lo 127.0.0.2\n";

// The node membership is unstable from the start; changes that keep coming each
// restart its quiet period, so only the default period (five quiet periods, 50 s at
// these intervals) counted from the start makes it stable. Node 2 is configured and
// never starts; root disables and enables the local adapter every 3 s.
TEST(PulsardClients, TheNodeMembershipIsStableAfterTheDefaultPeriodWhileChangesKeepComing) {
  const auto start = std::chrono::steady_clock::now();
  RunningDaemon p("", {"-d"}, "2 lo 127.0.0.2\n");
  ASSERT_TRUE(p.up()) << p.d.logs();
  RawClient root(p.socket());
  ASSERT_TRUE(root.ok());
  const std::string stable = "Node membership being set to Stable\\. Timer ([A-Za-z_]+) has expired";
  bool disabled = false;
  while (log_count(p.d, stable) == 0 && std::chrono::steady_clock::now() < start + 90s) {
    root.request(disabled ? HB_ENABLE_ADAPTER : HB_DISABLE_ADAPTER, 0, encode_body(NetworkBody{0}, kHostOrder));
    disabled = !disabled;
    std::this_thread::sleep_for(3s);
  }
  const std::string logs = p.d.logs();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(logs, m, std::regex(stable)))
      << "the node membership was still unstable 90 s after the start\n" << logs;
  EXPECT_EQ(m[1].str(), "Tdefault_node_unstable") << logs;
  ::kill(p.pid, SIGTERM);
  EXPECT_TRUE(DaemonDir::wait_exit(p.pid, 15s).has_value());
}

TEST(PulsardClients, ASimulatedDeathDisablesTheAdaptersForItsLengthOnly) {
  RunningDaemon p("", {"-d"}, kTwoNodesQuick);
  ASSERT_TRUE(p.up()) << p.d.logs();
  // The client went away after the daemon started: it has run 4 s at least.
  std::this_thread::sleep_for(4s);
  RawClient root(p.socket());
  ASSERT_TRUE(root.ok());
  const int enabled = log_count(p.d, "Adapter has been successfully enabled");
  // A client that slept 4 s of the 7 leaves 3 s of death.
  ASSERT_TRUE(root.request(HB_SIMULATE_DEATH, 0, encode_body(IntBody{4}, kHostOrder)));
  ASSERT_TRUE(p.d.wait_for_log("Started simulating death for 3 seconds", 5s)) << p.d.logs();
  EXPECT_TRUE(p.d.wait_for_log("Adapter has been successfully disabled", 2s));
  ASSERT_TRUE(p.d.wait_for_log("Finished simulating death", 8s)) << p.d.logs();
  ASSERT_TRUE(wait_for_more(p.d, "Adapter has been successfully enabled", enabled, 15s))
      << "the adapter did not come back after the simulated death\n" << p.d.logs();
  EXPECT_EQ(adapter_state(root, 0), Hb_Adapter_Up);
}

// A client down longer than the daemon has run ended under the daemon before
// it (the node's daemons were stopped and started again): the node's death
// went with that daemon, so the node is not held out for the period.
TEST(PulsardClients, NoSimulatedDeathForAClientThatEndedBeforeTheDaemonStarted) {
  RunningDaemon p("", {"-d"}, kTwoNodes);
  ASSERT_TRUE(p.up()) << p.d.logs();
  RawClient root(p.socket());
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.request(HB_SIMULATE_DEATH, 0, encode_body(IntBody{30}, kHostOrder)));
  EXPECT_FALSE(p.d.wait_for_log("Started simulating death", 3s)) << p.d.logs();
  EXPECT_EQ(log_count(p.d, "Adapter has been successfully disabled"), 0);
  EXPECT_EQ(adapter_state(root, 0), Hb_Adapter_Up);
}

TEST(PulsardClients, ACriticalClientsExitWithoutTheSwitchSimulatesTheNodesDeath) {
  RunningDaemon p("", {"-d"}, kTwoNodes);
  ASSERT_TRUE(p.up()) << p.d.logs();
  {
    RawClient root(p.socket());
    ASSERT_TRUE(root.ok());
    // Asking to stop a simulated death that is not running only makes the client critical.
    ASSERT_TRUE(root.request(HB_SIMULATE_DEATH, 0, encode_body(IntBody{-1}, kHostOrder)));
    EXPECT_EQ(adapter_state(root, 0), Hb_Adapter_Up) << "a stop request starts no death";
  }
  EXPECT_TRUE(p.d.wait_for_log("Started simulating death for 56 seconds", 5s))
      << "a critical client that went away should make the node look dead\n" << p.d.logs();
  EXPECT_EQ(::kill(p.pid, 0), 0) << "without the dead man switch the daemon keeps running";
}

TEST(PulsardClients, ACriticalClientsExitWhileTheSwitchIsArmedHaltsTheNodeInDrillMode) {
  RunningDaemon p("*!TS_environment=DOMAINMGR\n", {"-d", "-o", "deadManSwitch"});
  ASSERT_TRUE(p.up()) << p.d.logs();
  {
    RawClient root(p.socket());
    ASSERT_TRUE(root.ok());
    ASSERT_TRUE(root.request(HB_SIMULATE_DEATH, 0, encode_body(IntBody{-1}, kHostOrder)));
    EXPECT_EQ(adapter_state(root, 0), Hb_Adapter_Up);
  }
  auto st = DaemonDir::wait_exit(p.pid, 15s);
  ASSERT_TRUE(st.has_value()) << "the daemon should have taken its halt action\n" << p.d.logs();
  EXPECT_EQ(*st, 0) << "drill mode ends the process with 0 instead of rebooting";
  EXPECT_TRUE(p.d.errlog_has("TS_CRITICAL_CLNT_ER")) << "the critical client's failure needs an error-log entry";
  EXPECT_TRUE(p.d.wait_for_log("2523-281 Critical client failure. Client .* Failure Code: EXITED. Action: NODE REBOOT",
                               1s))
      << p.d.logs();
  const std::string dev = p.d.dir.read("watchdog");
  ASSERT_FALSE(dev.empty()) << "the heartbeating thread should have armed the switch";
  EXPECT_EQ(dev.back(), 'V') << "the drill disarms the switch before it ends the process";
}

}  // namespace
