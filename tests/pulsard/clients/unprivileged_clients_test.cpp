// Guards the daemon against what one unprivileged local user can do to it through its
// client socket: take more than its share of the connection slots (the rest are
// refused at once), keep the main thread busy with a flood of requests (they are
// served in turn at a bounded rate, root's clients are served as they come), make the
// daemon hold replies it never reads (a bounded total for all such users, their
// connections dropped beyond it), and fill the logs with its requests (their lines
// are left out beyond a share, and the count of what was left out is written).
// Each case runs the user's side in a child process of uid 65534 (root is needed to
// become it).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/monitor_host.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace {

using namespace clients_test;
using Clock = std::chrono::steady_clock;

class UnprivilegedClients : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    capture_client_log();
    topo.name_network(0, "net_0", "ether");
    for (int n = 1; n <= 4; ++n) topo.add_adapter(n, 0, ("10.0.0." + std::to_string(n)).c_str(), "eth0");
  }
  void start(ListenerOptions o = {}, ClientMonitorLimits limits = {}) {
    host = std::make_unique<MonitorHost>(topo, dir.file("server_socket"), true, o, limits);
    ASSERT_TRUE(host->ok());
  }
  // Runs body as user 65534 in a child; its exit status (or 128 + a signal).
  int as_nobody(const std::function<int(const std::string& path)>& body) {
    const std::string path = host->listener_path();
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
      ::_exit(body(path));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  static bool config_answered(RawClient& c, int timeout_ms = 5000) {
    Reply r;
    return c.request(HB_GET_CONFIG_INFO) && c.wait_for(HB_CONFIGURATION_INFO, r, timeout_ms);
  }

  TempDir dir;
  FakeTopology topo;
  std::unique_ptr<MonitorHost> host;
};

TEST_F(UnprivilegedClients, OneUserHoldsAtMostItsShareOfTheConnections) {
  ListenerOptions o;
  o.max_connections_per_user = 3;
  start(o);
  const int rc = as_nobody([](const std::string& path) {
    std::vector<std::unique_ptr<RawClient>> c;
    for (int i = 0; i < 4; ++i) c.push_back(std::make_unique<RawClient>(path));
    for (int i = 0; i < 3; ++i)
      if (!config_answered(*c[i])) return 10 + i;
    return c[3]->closed_by_daemon(3000) ? 0 : 20;
  });
  EXPECT_EQ(rc, 0) << "1x: a connection within the user's share was not served; 20: a fourth was kept";
  EXPECT_TRUE(client_log_has("the user has 3 connections, the most allowed", 2000));
  RawClient root(host->listener_path());
  EXPECT_TRUE(config_answered(root)) << "root was refused after another user used its share";
}

TEST_F(UnprivilegedClients, AFloodIsServedInTurnAtTheUsersRateAndRootIsNotHeldUp) {
  ClientMonitorLimits limits;
  limits.requests_per_connection = 1000;
  limits.requests_per_user = 20;  // a second's worth at once, then 20 a second
  start({}, limits);
  auto t0 = Clock::now();
  std::atomic<int> rc{-2};
  std::thread user([&] {
    rc = as_nobody([](const std::string& path) {
      std::vector<std::unique_ptr<RawClient>> c;
      for (int i = 0; i < 3; ++i) c.push_back(std::make_unique<RawClient>(path));
      for (auto& k : c)
        for (int n = 0; n < 20; ++n)
          if (!k->request(HB_GET_CONFIG_INFO)) return 10;
      for (auto& k : c)
        for (int n = 0; n < 20; ++n) {
          Reply r;
          if (!k->wait_for(HB_CONFIGURATION_INFO, r, 10000)) return 11;
        }
      return 0;
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the user's requests wait now
  RawClient root(host->listener_path());
  auto r0 = Clock::now();
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(config_answered(root, 2000));
  const double root_took = std::chrono::duration<double>(Clock::now() - r0).count();
  user.join();
  const double user_took = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_EQ(rc.load(), 0) << "the user's requests were not all answered in turn";
  EXPECT_GE(user_took, 1.5) << "60 requests of one user were served faster than 20 a second after the first 20";
  EXPECT_LT(root_took, 1.0) << "root's requests waited behind the user's";
  EXPECT_TRUE(host->responsive());
}

TEST_F(UnprivilegedClients, RepliesNobodyReadsAreBoundedForAllUsersTogether) {
  ListenerOptions o;
  o.connection_limits.max_unprivileged_queued_bytes = 64 * 1024;  // about 20 configuration replies
  ClientMonitorLimits limits;
  limits.requests_per_connection = limits.requests_per_user = limits.requests_unprivileged = 10000;
  // The user's request lines are left out almost at once: the line saying why its
  // connection was dropped must still be written.
  limits.logged_unprivileged_requests = 1;
  limits.logged_unprivileged_burst = 1;
  start(o, limits);
  const int rc = as_nobody([](const std::string& path) {
    std::vector<std::unique_ptr<RawClient>> c;
    for (int i = 0; i < 3; ++i) {
      c.push_back(std::make_unique<RawClient>(path));
      int small = 4096;
      ::setsockopt(c.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // Ask, never read: beyond what the sockets hold (tens of KB each), the replies
    // pile up in the daemon until it drops someone.
    std::vector<bool> open(c.size(), true);
    for (int n = 0; n < 300; ++n)
      for (std::size_t i = 0; i < c.size(); ++i)
        if (open[i]) open[i] = c[i]->request(HB_GET_CONFIG_INFO);
    for (auto& k : c)
      if (k->closed_by_daemon(3000)) return 0;
    return 10;
  });
  EXPECT_EQ(rc, 0) << "no connection of the user was dropped although its replies passed the bound";
  EXPECT_TRUE(client_log_has("unprivileged clients hold the most the daemon keeps for them", 3000));
  RawClient root(host->listener_path());
  EXPECT_TRUE(config_answered(root));
}

TEST_F(UnprivilegedClients, AFloodOfRequestsWritesOnlyAShareOfLinesAndCountsTheRest) {
  ClientMonitorLimits limits;
  limits.requests_per_connection = limits.requests_per_user = limits.requests_unprivileged = 10000;
  limits.logged_unprivileged_requests = 5;
  limits.logged_unprivileged_burst = 10;
  start({}, limits);
  const int rc = as_nobody([](const std::string& path) {
    RawClient c(path);
    for (int n = 0; n < 200; ++n)
      if (!config_answered(c)) return 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return config_answered(c) ? 0 : 11;  // one more line after the flood
  });
  ASSERT_EQ(rc, 0);
  int logged = 0;
  for (const std::string& l : client_log_lines())
    if (l.rfind("[583] Received a [HB_GET_CONFIG_INFO] Monitor Message.", 0) == 0) ++logged;
  EXPECT_LT(logged, 40) << "the flood's 201 requests wrote " << logged << " request lines";
  EXPECT_GE(logged, 10);
  EXPECT_TRUE(client_log_has("requests of unprivileged clients were left out")) << "what was left out is not said";
  RawClient root(host->listener_path());
  ASSERT_TRUE(config_answered(root));
  EXPECT_TRUE(client_log_has("Received a [HB_GET_CONFIG_INFO] Monitor Message.")) << "root's lines were left out";
}

}  // namespace
