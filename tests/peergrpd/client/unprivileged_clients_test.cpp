// A running group daemon against one unprivileged user (nobody) who floods
// its client socket: the user holds at most its share of connections, root
// sets up with the daemon all through the flood, and the error log keeps
// what it held before, the flood's entries bounded with a count of what was
// left out. Processes: the test (root), a peergrpd it starts, forked
// children that take nobody's identity, and grpclient run as root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "peergrpd/client/user_shares.h"
#include "peergrpd_process.h"
#include "raw_client.h"
#include "support/tool_process.h"

namespace {

uid_t nobodyUid() {
  passwd* pw = ::getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}
gid_t nobodyGid() {
  passwd* pw = ::getpwnam("nobody");
  return pw ? pw->pw_gid : 65534;
}

bool becomeNobody() {
  gid_t g = nobodyGid();
  return ::setgroups(0, nullptr) == 0 && ::setresgid(g, g, g) == 0 && ::setresuid(nobodyUid(), nobodyUid(), nobodyUid()) == 0;
}

// A non-blocking connection to path; -1 when the daemon's queue is full or
// nobody listens.
int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un a {};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the daemon closed the connection (it reads end of stream).
bool closedByDaemon(int fd) {
  char b[256];
  for (;;) {
    ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

class UnprivilegedFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    world.interactive();
    world.env["COHORTD_FREE_SOCKET"] = "peergrp-public";
    ASSERT_EQ(::chmod(world.dir.path().c_str(), 0755), 0);
    // Room for the flood's descriptors in the children.
    rlimit rl {};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 4096 && rl.rlim_max >= 4096) {
      rl.rlim_cur = 4096;
      ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    pid = pg_test::Spawn({world.name()}, world.env, world.path("out"));
    ASSERT_TRUE(pg_test::WaitForText(world.log(), kClientSocketListens)) << world.logText();
    sock = world.env["COHORTD_SUPP_SOCK"];
  }
  void TearDown() override {
    for (pid_t c : children) {
      ::kill(c, SIGKILL);
      pg_test::WaitExit(c, 5000);
    }
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      pg_test::WaitExit(pid, 10000);
    }
  }

  // A child as nobody that opens `count` connections within `seconds`, each
  // sending one header of no request type, holds them for `hold` seconds
  // and exits with the number the daemon left open (at most 250).
  pid_t flood(int count, int seconds, int hold) {
    pid_t c = ::fork();
    if (c == 0) {
      if (!becomeNobody()) ::_exit(254);
      std::vector<int> fds;
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      const std::vector<std::uint8_t> garbage = RawFrame(0x7777, 12, {}, true);
      for (int i = 0; i < count && std::chrono::steady_clock::now() < end;) {
        int fd = connectTo(sock);
        if (fd < 0) {
          ::usleep(1000);
          continue;
        }
        ++i;
        (void)!::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
      }
      ::sleep(static_cast<unsigned>(hold));
      int open = 0;
      for (int fd : fds) open += closedByDaemon(fd) ? 0 : 1;
      ::_exit(open > 250 ? 250 : open);
    }
    children.push_back(c);
    return c;
  }

  // root's grpclient info: its exit status.
  int rootInfo() {
    ToolProcess info("grpclient", {"-s", sock, "info"}, {{"PEER_GRP_CLIENT_TIMEOUT", "5"}});
    return info.exit_status(8000);
  }

  int errlogEntries() {
    int n = 0;
    for (char c : world.errlog()) n += c == '\n';
    return n;
  }

  pg_test::DaemonWorld world;
  std::string sock;
  pid_t pid = 0;
  std::vector<pid_t> children;
};

TEST_F(UnprivilegedFlood, NobodyHoldsItsShareWhileRootIsServed) {
  int before = errlogEntries();
  std::string firstEntries = world.errlog();
  ASSERT_GT(before, 0) << "the daemon's start made no error-log entry to lose";
  pid_t f = flood(1200, 20, 4);
  // Root is served all through the flood.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int tries = 0;
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_EQ(rootInfo(), 0) << "root could not set up during the flood:\n" << world.logText().substr(0, 4000);
    ++tries;
  }
  EXPECT_GE(tries, 2);
  int st = pg_test::WaitExit(f, 40000);
  int open = pg_test::ExitCode(st);
  ASSERT_GE(open, 0) << "the flood did not end";
  EXPECT_LE(open, user_shares::kDefaultConnectionsPerUser) << "nobody held more than its share";
  EXPECT_GT(open, 0) << "nobody's share was refused as well";
  EXPECT_EQ(::kill(pid, 0), 0) << "the daemon died";

  // The error log still holds what came before; the flood added a bounded
  // number of entries.
  std::string errlog = world.errlog();
  EXPECT_EQ(errlog.compare(0, firstEntries.size(), firstEntries), 0) << "entries from before the flood are gone";
  EXPECT_FALSE(rt_test::FileExists(world.path("errlog") + ".bak")) << "the flood wrapped the error log";
  int added = errlogEntries() - before;
  EXPECT_LT(added, 400) << "the flood wrote " << added << " error-log entries";
  // Once the budget has grown again, the next entry says what was left out.
  ::sleep(1);
  pid_t one = flood(1, 5, 0);
  pg_test::WaitExit(one, 10000);
  EXPECT_TRUE(pg_test::WaitForText(world.path("errlog"), "earlier lines caused by clients of user " +
                                                             std::to_string(nobodyUid()) + " were left out"))
      << errlog.substr(errlog.size() > 3000 ? errlog.size() - 3000 : 0);
  // nobody's share is free again once its connections are gone.
  pid_t again = flood(5, 5, 1);
  EXPECT_EQ(pg_test::ExitCode(pg_test::WaitExit(again, 10000)), 5);
}

}  // namespace
