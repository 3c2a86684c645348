// Who may use a running group daemon's client socket: the file's mode and
// group in each access setting, and, when the daemon checks connecting
// processes itself, which users it admits. The daemon runs in a private
// mount namespace whose /etc/passwd and /etc/group carry a few users and a
// client group of the test's own, so nothing depends on the machine's
// accounts; clients are forked children that take those identities.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "peergrpd_process.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "raw_client.h"

namespace {

// Identities of the fake databases.
constexpr gid_t kClientGid = 47190;
constexpr uid_t kMemberUid = 47101;    // listed as a member of the client group
constexpr uid_t kPrimaryUid = 47102;   // the client group is its primary group
constexpr uid_t kOtherUid = 47103;     // neither
constexpr gid_t kOtherGid = 47193;
constexpr uid_t kUnknownUid = 47109;   // in no database
const char* const kClientGroup = "pgaccess";

std::string realFile(const char* path) { return rt_test::ReadFile(path); }

// The daemon started in its own mount namespace over the fake databases.
pid_t spawnWithDatabases(pg_test::DaemonWorld& world) {
  std::string passwd = world.path("passwd"), group = world.path("group");
  {
    std::ofstream p(passwd);
    p << realFile("/etc/passwd") << "pgmember:x:" << kMemberUid << ":" << kOtherGid << "::/:/bin/false\n"
      << "pgprimary:x:" << kPrimaryUid << ":" << kClientGid << "::/:/bin/false\n"
      << "pgother:x:" << kOtherUid << ":" << kOtherGid << "::/:/bin/false\n";
    std::ofstream g(group);
    g << realFile("/etc/group") << kClientGroup << ":x:" << kClientGid << ":pgmember\n"
      << "pgother:x:" << kOtherGid << ":\n";
  }
  std::vector<std::string> envText;
  for (const auto& kv : world.env) envText.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = pg_test::Program(), name = world.name(), out = world.path("out");
  char* argv[] = {prog.data(), name.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(126);
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(o, 2);
    ::close_range(3, ~0U, 0);
    ::execve(prog.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

enum class Outcome { kAdmitted, kRefused, kError };

// A client that runs as uid/gid (no supplementary groups), connects, sends
// its init request claiming claimUid (its own when -1) and waits for the
// reply or the end of its connection.
Outcome clientOutcome(const std::string& sock, uid_t uid, gid_t gid, uid_t claimUid) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
      ::_exit(2);
    RawClient c(sock);
    if (!c.connected()) ::_exit(3);
    c.init(claimUid == static_cast<uid_t>(-1) ? uid : claimUid, gid);
    PeerGrpNotification n;
    if (c.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n, 5000)) ::_exit(0);
    ::_exit(c.closed_by_peer(100) ? 1 : 4);
  }
  int st = pg_test::WaitExit(pid, 10000);
  int code = pg_test::ExitCode(st);
  return code == 0 ? Outcome::kAdmitted : code == 1 ? Outcome::kRefused : Outcome::kError;
}

const char* text(Outcome o) {
  return o == Outcome::kAdmitted ? "admitted" : o == Outcome::kRefused ? "refused" : "error";
}

struct Client {
  const char* who;
  uid_t uid;
  gid_t gid;
  Outcome expected;
  uid_t claims = static_cast<uid_t>(-1);  // the user its init request names; its own when -1
};

struct Setting {
  const char* what;
  std::vector<std::pair<std::string, std::string>> env;  // added to the world's
  mode_t mode;
  bool clientGroupOwns;  // the file's group is the client group
  const char* backlog;   // the traced listen backlog (-1 unset: the listen's most)
  std::vector<Client> clients;
};

void PrintTo(const Setting& s, std::ostream* os) { *os << s.what; }

class AccessControl : public ::testing::TestWithParam<Setting> {};

TEST_P(AccessControl, SocketModeAndAdmittedUsersFollowTheSetting) {
  const Setting& s = GetParam();
  pg_test::DaemonWorld world;
  world.interactive();
  world.env.erase("COHORTD_FREE_SOCKET");
  world.env.erase("COHORTD_AUTH_BY_DAEMON");
  world.env.erase("COHORTD_SOCKET_MAXCONN");
  world.env["COHORTD_PEERGRPUSER_GROUP"] = kClientGroup;
  for (const auto& kv : s.env) world.env[kv.first] = kv.second;
  // Clients of other users must reach the socket inside the test's directory.
  ASSERT_EQ(::chmod(world.dir.path().c_str(), 0755), 0);
  pid_t pid = spawnWithDatabases(world);
  ASSERT_GT(pid, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      pg_test::WaitExit(pid, 10000);
    }
  } stop{pid};
  // The file's mode and group are final only once the socket listens.
  ASSERT_TRUE(pg_test::WaitForText(world.log(), kClientSocketListens))
      << s.what << "\n" << world.logText() << rt_test::ReadFile(world.path("out"));
  ASSERT_NE(world.logText().find(std::string("Max. socket connections = ") + s.backlog + "\n"), std::string::npos)
      << s.what << "\n" << world.logText();

  std::string sock = world.env["COHORTD_SUPP_SOCK"];
  struct stat st {};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0) << s.what;
  EXPECT_TRUE(S_ISSOCK(st.st_mode)) << s.what;
  EXPECT_EQ(st.st_mode & 07777, s.mode) << s.what;
  EXPECT_EQ(st.st_gid == kClientGid, s.clientGroupOwns) << s.what;

  for (const Client& c : s.clients)
    EXPECT_STREQ(text(clientOutcome(sock, c.uid, c.gid, c.claims)), text(c.expected)) << s.what << ": " << c.who;
  // Refusals never stop the daemon.
  EXPECT_EQ(::kill(pid, 0), 0) << s.what;
  EXPECT_STREQ(text(clientOutcome(sock, 0, 0, 0)), "admitted") << s.what << ": root after the others";
}

const Client kRoot{"root", 0, 0, Outcome::kAdmitted};

INSTANTIATE_TEST_SUITE_P(
    Settings, AccessControl,
    ::testing::Values(
        Setting{"client group missing: root only",
                {{"COHORTD_PEERGRPUSER_GROUP", "pgaccess-none"}, {"COHORTD_SOCKET_MAXCONN", "-5"}},
                0600, false, "128",
                {kRoot, {"root claiming another user", 0, 0, Outcome::kRefused, kOtherUid}}},
        Setting{"client group: its members reach the file",
                {{"COHORTD_SOCKET_MAXCONN", "20"}}, 0660, true, "20",
                {kRoot, {"primary group member", kPrimaryUid, kClientGid, Outcome::kAdmitted}}},
        Setting{"the daemon checks every connecting process",
                {{"COHORTD_AUTH_BY_DAEMON", "1"}, {"COHORTD_SOCKET_MAXCONN", "500"}}, 0666, true, "128",
                {kRoot,
                 {"effective group is the client group", kOtherUid, kClientGid, Outcome::kAdmitted},
                 {"primary group is the client group", kPrimaryUid, kOtherGid, Outcome::kAdmitted},
                 {"listed member of the client group", kMemberUid, kOtherGid, Outcome::kAdmitted},
                 {"any other user", kOtherUid, kOtherGid, Outcome::kRefused},
                 {"a user in no database", kUnknownUid, kOtherGid, Outcome::kRefused},
                 {"a client-group user claiming root", kOtherUid, kClientGid, Outcome::kRefused, 0}}},
        Setting{"open access",
                {{"COHORTD_FREE_SOCKET", "peergrp-public"}}, 0666, false, "-1",
                {kRoot,
                 {"any other user", kOtherUid, kOtherGid, Outcome::kAdmitted},
                 {"a user in no database", kUnknownUid, kOtherGid, Outcome::kAdmitted}}},
        Setting{"a wrong open-access value is no open access",
                {{"COHORTD_FREE_SOCKET", "peergrp-publicX"}, {"COHORTD_AUTH_BY_DAEMON", "1"}}, 0666, true, "-1",
                {{"any other user", kOtherUid, kOtherGid, Outcome::kRefused}}}));

}  // namespace
