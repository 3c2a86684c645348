// The domain master client of a running group daemon in a peer domain: it is
// told apart by the program name of the connecting process (as the kernel
// knows it) and root, and only it may ask that the daemon stop when it stops
// answering pings or its connection ends, and only it may ask that the domain
// be dissolved. An ordinary client asking the same only gets its pings and a
// refusal in the trace. Clients are forked children that rename themselves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd_process.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "raw_client.h"

namespace {

constexpr const char* kMasterName = "pgmastertest";

enum class Then { kNeverAnswer, kClose, kDissolve };

// A child named `name` that connects, asks for pings every second with a
// one-second limit and the daemon's death when slow, then never answers,
// closes its connection, or asks that the domain be dissolved (and answers
// its pings); it stays until the daemon closes its end.
pid_t clientNamed(const std::string& sock, const char* name, Then then) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_NAME, name);
  RawClient c(sock);
  if (!c.connected()) ::_exit(3);
  cohort_init_msg m;
  m.pid = static_cast<std::int32_t>(::getpid());
  m.supp_version = kPeerGrpClientLevel;
  m.supp_euid = ::geteuid();
  m.supp_egid = ::getegid();
  m.cwd.assign(1, '/');
  m.responsiveness.gs_responsiveness_type = PEER_GRP_PING_RESPONSIVENESS | PEER_GRP_DAEMON_MUST_DIE_WHEN_SLOW;
  m.responsiveness.gs_responsiveness_interval = 1;
  m.responsiveness.gs_responsiveness_response_time_limit = 1;
  if (!c.send(CohortRequest{m})) ::_exit(4);
  PeerGrpNotification n;
  if (!c.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n)) ::_exit(5);
  if (then == Then::kClose) ::_exit(0);
  if (then == Then::kDissolve) {
    // Answers pings from here on: only the dissolve request may matter.
    if (!c.send(CohortRequest{cohort_dissolve_domain_msg{}})) ::_exit(7);
    for (int i = 0; i < 50 && c.next(n, 200);)
      if (auto* ping = std::get_if<ResponsivenessNotification>(&n)) {
        cohort_responsiveness_ack_msg ack;
        ack.protocol_token = ping->protocol_token;
        ack.responsive_rc = PEER_GRP_CALLBACK_OK;
        c.send(CohortRequest{ack});
      }
    ::_exit(0);
  }
  ::_exit(c.closed_by_peer(15000) ? 0 : 6);
}

struct Case {
  const char* what;
  const char* name;
  Then then;
  int exitCode;  // the daemon's, or -1: it goes on
  const char* says;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class DomainMasterClient : public ::testing::TestWithParam<Case> {};

TEST_P(DomainMasterClient, OnlyTheMasterMayStopTheDaemonOrDissolveTheDomain) {
  const Case& c = GetParam();
  pg_test::DaemonWorld world;
  world.interactive();
  world.env["HA_DOMAIN_TYPE"] = "CLUSTER";
  world.env["KPD_ACTIVE_NORQ_VERSION"] = "2.3.1.0";
  world.env["PEER_GRP_DOMAIN_MASTER_NAME"] = kMasterName;
  pid_t daemon = pg_test::Spawn({world.name()}, world.env, world.path("out"));
  ASSERT_TRUE(pg_test::WaitForText(world.log(), kClientSocketListens, 15000))
      << world.logText() << rt_test::ReadFile(world.path("out"));
  pid_t client = clientNamed(world.env["COHORTD_SUPP_SOCK"], c.name, c.then);
  ASSERT_GT(client, 0);
  if (c.exitCode >= 0) {
    EXPECT_EQ(pg_test::ExitCode(pg_test::WaitExit(daemon, 15000)), c.exitCode) << c.what << "\n" << world.logText();
    EXPECT_TRUE(pg_test::WaitForText(world.log(), c.says, 100)) << c.what << "\n" << world.logText();
  } else {
    // Two missed pings later the daemon still runs and has let it be.
    EXPECT_TRUE(pg_test::WaitForText(world.log(), c.says, 10000)) << c.what << "\n" << world.logText();
    if (c.then == Then::kNeverAnswer) {
      EXPECT_TRUE(pg_test::WaitForText(world.log(), "Supplicant responsiveness check timed out!", 10000));
      ::usleep(2500000);
    }
    EXPECT_EQ(::kill(daemon, 0), 0) << c.what << "\n" << world.logText();
    EXPECT_EQ(world.logText().find("So ZIZ will exit"), std::string::npos) << c.what;
    ::kill(daemon, SIGTERM);
    pg_test::WaitExit(daemon, 10000);
  }
  pg_test::WaitExit(client, 15000);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, DomainMasterClient,
    ::testing::Values(
        Case{"the master stops answering", kMasterName, Then::kNeverAnswer, kExitMasterDaemonNotResponding,
             "Domain Master daemon (pgmastertest) is not responding. So ZIZ will exit."},
        Case{"the master's connection ends", kMasterName, Then::kClose, kExitMasterDaemonStopped,
             "Domain Master daemon (pgmastertest) is stopped. So ZIZ will exit."},
        Case{"an ordinary client stops answering", "pgordinary", Then::kNeverAnswer, -1,
             "progname: pgordinary  uid/gid/version: [0/0/"},
        Case{"an ordinary client asks to dissolve the domain", "pgordinary", Then::kDissolve, -1,
             "progname[pgordinary] submitted domain_dissolve request, but it has no authority"},
        Case{"the master asks to dissolve the domain", kMasterName, Then::kDissolve, -1,
             "progname[pgmastertest] requested to dissolve the domain"}));

}  // namespace
