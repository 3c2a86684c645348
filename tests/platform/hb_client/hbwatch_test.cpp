// Guards hbwatch, the command that prints the topology daemon's events: run as its
// own process against the daemon's client code in this test, it shows the
// configuration, the initial groups and each node and adapter event on its own line
// as the daemon sends them, and says plainly when the daemon cannot be reached.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/monitor_host.h"
#include "support/temp_dir.h"

namespace {

using namespace clients_test;

// hbwatch with the given arguments, its output read line by line; killed at the end.
class Watch {
 public:
  Watch(const std::string& socket, std::vector<std::string> args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::string prog = std::string(std::getenv("HA_BUILD_BIN") ? std::getenv("HA_BUILD_BIN") : ".") + "/hbwatch";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::setenv("HB_SERVER_SOCKET", socket.c_str(), 1);
      ::unsetenv("HA_DOMAIN_NAME");
      ::unsetenv("HA_SYSPAR_NAME");
      std::vector<char*> argv{const_cast<char*>(prog.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Watch() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  // The next output line that contains text, within wait_ms.
  bool line_with(const std::string& text, std::string& line, int wait_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      std::size_t nl;
      while ((nl = buf_.find('\n')) != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        all_ += line + "\n";
        if (line.find(text) != std::string::npos) return true;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) return false;
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The exit status within wait_ms (-1 when it is still running).
  int exit_status(int wait_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      ::usleep(10000);
    }
    return -1;
  }
  std::string errors() {
    std::string s;
    char chunk[4096];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(err_, chunk, sizeof chunk)) > 0) s.append(chunk, static_cast<std::size_t>(n));
    return s;
  }
  const std::string& seen() const { return all_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_ = -1, err_ = -1;
  std::string buf_, all_;
};

class HbWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    topo.name_network(0, "net_0", "ether");
    topo.add_adapter(1, 0, "10.0.0.1", "eth0");
    topo.add_adapter(2, 0, "10.0.0.2", "eth0");
    topo.reachable[1] = topo.reachable[2] = Hb_True;
    topo.form_group(0, {"10.0.0.1", "10.0.0.2"});
  }
  std::string socket() const { return dir.file("server_socket"); }
  TempDir dir;
  FakeTopology topo;
};

TEST_F(HbWatch, PrintsTheInitialGroupsAndEachEvent) {
  MonitorHost host(topo, socket());
  ASSERT_TRUE(host.ok());
  Watch w(socket(), {"-n", "-a", "-c", "5"});
  std::string line;
  ASSERT_TRUE(w.line_with("subscribed hbwatch_adapters", line)) << "hbwatch did not subscribe; it printed:\n" << w.seen();
  ASSERT_TRUE(w.line_with("group hbwatch_nodes", line));
  EXPECT_NE(line.find("event Hb_New_Group"), std::string::npos) << line;
  EXPECT_NE(line.find("nodes: 1 2"), std::string::npos) << line;

  host.run([](ClientMonitor& m) {
    std::vector<Hb_Boolean> l(HB_MAX_NODES, Hb_False);
    l[2] = Hb_True;
    m.send_node_mon_messages(Hb_Death, l.data(), "FFDCIDFFDCIDFFDCIDFFDCIDFFDCIDFFDCIDFFDCID1");
    auto g = std::make_unique<GSid_array>();
    clear_GSid_array(*g);
    add_id_to_GSid_array(*g, GSid_t{{ip("10.0.0.2"), 0x40000101 | 0x08000000}});
    m.send_adapter_mon_messages(Hb_Death, *g, 0);
  });
  ASSERT_TRUE(w.line_with("event Hb_Death group hbwatch_nodes", line)) << "printed:\n" << w.seen();
  EXPECT_NE(line.find("nodes: 2"), std::string::npos) << line;
  EXPECT_NE(line.find("ffdc FFDCIDFFDCID"), std::string::npos) << "the death's first-failure id was not shown: " << line;
  ASSERT_TRUE(w.line_with("event Hb_Death group hbwatch_adapters", line)) << "printed:\n" << w.seen();
  EXPECT_NE(line.find("96(10.0.0.2 inc 40000101 removed)"), std::string::npos) << line;
  EXPECT_EQ(w.exit_status(), 0) << "hbwatch did not end after the events asked for";
}

TEST_F(HbWatch, PrintsTheConfiguration) {
  MonitorHost host(topo, socket());
  ASSERT_TRUE(host.ok());
  Watch w(socket(), {"-C"});
  std::string line;
  ASSERT_TRUE(w.line_with("configuration:", line));
  EXPECT_NE(line.find("local node 1, 2 nodes, 1 networks, 2 adapters"), std::string::npos) << line;
  ASSERT_TRUE(w.line_with("network 0 name net_0 type ether:", line));
  EXPECT_NE(line.find("48(10.0.0.1 eth0) 96(10.0.0.2 eth0)"), std::string::npos) << line;
  EXPECT_EQ(w.exit_status(), 0);
}

TEST_F(HbWatch, SaysWhenTheDaemonCannotBeReached) {
  Watch w(socket(), {"-n"});
  EXPECT_EQ(w.exit_status(), 2);
  EXPECT_NE(w.errors().find("cannot connect to the topology daemon"), std::string::npos);
}

TEST_F(HbWatch, EndsWhenTheDaemonGoes) {
  auto host = std::make_unique<MonitorHost>(topo, socket());
  ASSERT_TRUE(host->ok());
  Watch w(socket(), {"-n"});
  std::string line;
  ASSERT_TRUE(w.line_with("group hbwatch_nodes", line));
  host.reset();
  EXPECT_EQ(w.exit_status(), 3) << "hbwatch kept running after the daemon closed its connection";
  EXPECT_NE(w.errors().find("closed the connection"), std::string::npos);
}

TEST_F(HbWatch, RefusesUnknownOptions) {
  Watch w(socket(), {"-z"});
  EXPECT_EQ(w.exit_status(), 1);
  EXPECT_NE(w.errors().find("Usage:"), std::string::npos);
}

}  // namespace
