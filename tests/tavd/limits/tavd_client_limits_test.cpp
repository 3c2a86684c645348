// Guards a running tavd against what one unprivileged local user can do to it
// through its client socket: hold every session (the user's share is bounded
// and the last descriptors are root's), make it keep answers it never reads or
// groups it never finishes sending (bounded per connection, per user and for
// all users; the connection over a bound is dropped and the memory goes back),
// make one command expand into gigabytes by pointing every name of a list at
// one long text, and stall it with a big-endian group whose structured data
// names itself over and over. After each, root is still served at once.
// Each case runs the user's side in a child process of uid 65534 (or 65533 for
// a second user); root is needed to become them.
// Processes: the test (root), its children, the controller's master, tavd.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "proto/tav_client/pmsg_header.h"
#include "proto/tav_client/value_format.h"
#include "tests/tavd/support/cmd_client.h"
#include "tests/tavd/support/cmd_values.h"
#include "tests/tavd/support/raw_client.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

using namespace tavdtest;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534, kOtherUser = 65533;

// The daemon's resident memory in KiB.
long rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// A child process running as another user: body(socket path, to_parent)
// writes one byte to to_parent when it is ready for the parent to look, and
// the child then waits until the parent lets it go (or gives up after 60 s).
class UserProcess {
 public:
  using Body = std::function<int(const std::string& path, int to_parent)>;
  UserProcess(uid_t uid, const std::string& path, Body body) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Nothing of the parent's stays open here (other children's pipes above all).
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != up[1] && fd != down[0]) ::close(fd);
      rlimit r{1024, 1024};
      ::setrlimit(RLIMIT_NOFILE, &r);
      if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(90);
      int rc = body(path, up[1]);
      pollfd p{down[0], POLLIN, 0};
      ::poll(&p, 1, 60000);
      ::_exit(rc);
    }
    ::close(up[1]);
    ::close(down[0]);
    up_ = up[0];
    down_ = down[1];
  }
  ~UserProcess() { finish(); }

  // Waits (bounded) for the child's "ready" byte; false when it ended first.
  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    pollfd p{up_, POLLIN, 0};
    char c;
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::read(up_, &c, 1) == 1;
  }
  // Lets the child end; its exit status (or 128 + a signal, -1 on failure).
  int finish() {
    if (pid_ <= 0) return status_;
    if (down_ >= 0) ::close(down_);
    down_ = -1;
    int st = 0;
    auto deadline = Clock::now() + std::chrono::seconds(70);
    while (::waitpid(pid_, &st, WNOHANG) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid_, &st, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
    }
    ::close(up_);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = 0;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int up_ = -1, down_ = -1;
  int status_ = -1;
};

void say_ready(int to_parent) {
  char c = 1;
  (void)!::write(to_parent, &c, 1);
}

bool send_all(int fd, const Bytes& b) {
  for (std::size_t at = 0; at < b.size();) {
    ssize_t w = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (w <= 0) return false;
    at += static_cast<std::size_t>(w);
  }
  return true;
}

// True when the daemon closed fd (reading and dropping what it still sent).
bool closed_by_daemon(int fd, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  char buf[65536];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// Root's own session: set up and a definition query answered, in time.
::testing::AssertionResult root_is_served(const TavdNode& node) {
  auto t0 = Clock::now();
  CmdClient c(node.socket_path());
  if (!c.ok()) return ::testing::AssertionFailure() << "root's session could not be set up\n" << node.logs();
  auto a = c.run({qdef_cmd(0x10, c.id(), "ZEQ.TestRsrc")}, false, std::chrono::seconds(5));
  if (!a) return ::testing::AssertionFailure() << "root's definition query went unanswered\n" << node.logs();
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  if (took > 3.0) return ::testing::AssertionFailure() << "root waited " << took << " s";
  return ::testing::AssertionSuccess();
}

class ClientLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run clients as other users";
  }
  void start(std::vector<std::string> env = {}) {
    node = std::make_unique<TavdNode>(std::move(env));
    node->start();
  }
  bool started() const { return !IsSkipped() && !HasFatalFailure(); }
  std::unique_ptr<TavdNode> node;
};

// ---- sessions

TEST_F(ClientLimits, OneUserHoldsItsShareOfSessionsAndRootAlwaysGetsOne) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    int low, high;  // how many of the user's 240 connections the daemon may keep
  };
  const Case cases[] = {
      {"the user's share", {}, 32, 32},
      // With a share as large as the descriptors allow, the last 32 below 232
      // stay root's (the daemon itself holds some of the lower ones).
      {"root's reserve", {"KZ_TAV_MAX_SESSIONS_PER_USER=231"}, 150, 199},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.env);
    if (!started()) return;
    UserProcess user(kNobody, node->socket_path(), [](const std::string& path, int to_parent) {
      std::vector<int> fds;
      for (int i = 0; i < 240; ++i) fds.push_back(connect_local(path));
      // The first session of the share is served all the way (and stays open
      // until the child ends).
      auto* first = new RawClient(fds[0]);
      fds[0] = -1;
      if (!first->setup()) return 10;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      int kept = 1;
      for (int fd : fds)
        if (fd >= 0 && !closed_by_daemon(fd, std::chrono::milliseconds(5))) ++kept;
      say_ready(to_parent);
      return kept > 200 ? 200 : kept;  // the exit status carries the count
    });
    ASSERT_TRUE(user.ready()) << "the user's side ended early";
    EXPECT_TRUE(root_is_served(*node)) << "root was shut out by the user's sessions";
    int kept = user.finish();
    EXPECT_GE(kept, c.low) << "the daemon kept fewer of the user's sessions than its share";
    EXPECT_LE(kept, c.high) << "the daemon kept more of the user's sessions than it may";
    EXPECT_TRUE(node->wait_for_log("A client connection of user 65534 is refused")) << node->logs();
    node.reset();
  }
}

// ---- answers nobody reads

// A definition query of every persistent attribute of the big test class; its
// answer is a few kilobytes.
Bytes big_query(RawClient& c) { return qdef_cmd(0x11, c.next_id(), "ZEQ.TestRsrc"); }

// The bytes of the answers to one big_query, read by root.
std::size_t answer_size(const TavdNode& node) {
  RawClient c(node.socket_path());
  if (!c.setup() || !c.send_group({big_query(c)})) return 0;
  std::size_t total = 0;
  for (;;) {
    auto g = c.read_group(std::chrono::seconds(5));
    if (!g) return 0;
    total += c.last_group().size();
    bool last = false;
    for (const Bytes& r : *g) last |= rsp_final(r);
    if (last) return total;
  }
}

// Sends groups of big queries (never reading) until about `bytes` of answers
// are due; false when a send failed (the daemon dropped the connection).
bool ask_without_reading(RawClient& c, std::size_t bytes, std::size_t one) {
  int small = 4096;
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  for (std::size_t due = 0; due < bytes; due += one)
    if (!c.send_group({big_query(c)})) return false;
  return true;
}

TEST_F(ClientLimits, AnswersAConnectionLeavesUnreadAreBoundedAndTheMemoryGoesBack) {
  start();
  if (!started()) return;
  std::size_t one = answer_size(*node);
  ASSERT_GT(one, 1000u) << node->logs();
  long before = rss_kib(node->pid());
  UserProcess user(kNobody, node->socket_path(), [one](const std::string& path, int to_parent) {
    RawClient c(path);
    if (!c.setup()) return 10;
    // Three times what one connection may leave unread (16 MiB).
    ask_without_reading(c, std::size_t{48} << 20, one);
    bool closed = closed_by_daemon(c.fd(), std::chrono::seconds(20));
    say_ready(to_parent);
    return closed ? 0 : 11;
  });
  ASSERT_TRUE(user.ready(std::chrono::seconds(60)));
  EXPECT_EQ(user.finish(), 0) << "11: the daemon kept the unread answers and the connection";
  EXPECT_TRUE(node->wait_for_log("would take it past its share")) << node->logs();
  EXPECT_TRUE(root_is_served(*node));
  long after = rss_kib(node->pid());
  EXPECT_LT(after, before + 8 * 1024) << "the daemon kept " << (after - before) << " KiB after the client was dropped";
}

// What each connection leaves unread: below one connection's bound of 1 MiB;
// three of them pass the user's 2 MiB.
constexpr std::size_t each = 900 * 1024;

TEST_F(ClientLimits, AUsersConnectionsTogetherStayWithinItsShareAndRootsDoNotCount) {
  start({"KZ_TAV_MAX_SESSION_OUTPUT=1048576", "KZ_TAV_MAX_USER_BUFFERED=2097152"});
  if (!started()) return;
  std::size_t one = answer_size(*node);
  ASSERT_GT(one, 1000u) << node->logs();
  UserProcess user(kNobody, node->socket_path(), [one](const std::string& path, int to_parent) {
    std::vector<std::unique_ptr<RawClient>> c;
    for (int i = 0; i < 3; ++i) {
      c.push_back(std::make_unique<RawClient>(path));
      if (!c.back()->setup()) return 10 + i;
    }
    for (auto& k : c) {
      ask_without_reading(*k, each, one);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    int rc = 0;
    if (!closed_by_daemon(c[2]->fd(), std::chrono::seconds(5))) rc = 20;
    // The first two still get every answer.
    std::size_t due = (each + one - 1) / one;
    for (int i = 0; i < 2 && !rc; ++i)
      for (std::size_t n = 0; n < due && !rc;) {
        auto g = c[i]->read_group(std::chrono::seconds(5));
        if (!g) rc = 30 + i;
        for (const Bytes& r : g ? *g : std::vector<Bytes>{}) n += rsp_final(r);
      }
    say_ready(to_parent);
    return rc;
  });
  // Root leaves as much unread meanwhile, and is not dropped for it.
  RawClient root(node->socket_path());
  ASSERT_TRUE(root.setup());
  ASSERT_TRUE(ask_without_reading(root, each, one));
  ASSERT_TRUE(user.ready(std::chrono::seconds(60)));
  EXPECT_EQ(user.finish(), 0) << "1x: set-up failed; 20: the third connection was kept; 3x: an answer was lost";
  std::size_t due = (each + one - 1) / one;
  for (std::size_t n = 0; n < due;) {
    auto g = root.read_group(std::chrono::seconds(5));
    ASSERT_TRUE(g) << "root's connection was dropped or its answers lost\n" << node->logs();
    for (const Bytes& r : *g) n += rsp_final(r);
  }
}

// ---- groups that never finish

TEST_F(ClientLimits, GroupsLeftHalfSentAreBoundedPerUserAndForAllUsers) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::vector<uid_t> users;  // one connection each, in turn
    std::size_t dropped;       // the connection the daemon must drop
  };
  const Case cases[] = {
      {"one user's share", {"KZ_TAV_MAX_USER_BUFFERED=5242880"}, {kNobody, kNobody, kNobody}, 2},
      {"all users' share", {"KZ_TAV_MAX_BUFFERED=5242880"}, {kNobody, kOtherUser, kNobody}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.env);
    if (!started()) return;
    std::vector<std::unique_ptr<UserProcess>> users;
    for (std::size_t i = 0; i < c.users.size(); ++i) {
      users.push_back(std::make_unique<UserProcess>(c.users[i], node->socket_path(),
                                                    [i, &c](const std::string& path, int to_parent) {
        int fd = connect_local(path);
        // A group that announces 4 MiB and brings 1.5 MiB of it (the daemon
        // holds 2 MiB for it: two such fit the share of 5 MiB, three do not).
        Bytes head(32, 0);
        std::uint32_t len = 4u << 20;
        std::memcpy(head.data(), &len, 4);
        head[tavp::kOffPmsgVersion] = 0x14;
        head[tavp::kOffPmsgArchProps] = tavp::arch_of_order(kHostOrder);
        head[tavp::kOffPmsgProtoType] = tavp::kProtoClient;
        Bytes body(1536 * 1024, 0);
        // The connection stays open until the child ends.
        bool sent = send_all(fd, head) && send_all(fd, body);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bool closed = closed_by_daemon(fd, std::chrono::milliseconds(500));
        say_ready(to_parent);
        if (i == c.dropped) return closed || !sent ? 0 : 20;
        return closed ? 21 : 0;
      }));
      ASSERT_TRUE(users.back()->ready()) << "connection " << i;
    }
    EXPECT_TRUE(root_is_served(*node));
    for (std::size_t i = 0; i < users.size(); ++i)
      EXPECT_EQ(users[i]->finish(), 0) << "connection " << i << " (20: kept past the share, 21: dropped within it)";
    EXPECT_TRUE(node->wait_for_log("bytes of a command group would take it past its share")) << node->logs();
    users.clear();
    node.reset();
  }
}

// ---- costly commands

// An online command for a resource of the test class whose node list holds
// `count` offsets, all naming one text of `text_len` characters.
Bytes aliased_node_names(std::uint32_t id, std::uint32_t count, std::size_t text_len) {
  const std::size_t fixed = tavp::kOffCmdNodeOffs;
  std::size_t text_at = fixed + 4 * std::size_t{count};
  std::size_t len = (text_at + text_len + 1 + 7) & ~std::size_t{7};
  Bytes r(len, 0);
  auto put = [&](std::size_t off, std::uint32_t v) { std::memcpy(r.data() + off, &v, 4); };
  put(tavp::kOffCmdLength, static_cast<std::uint32_t>(len));
  put(tavp::kOffCmdCode, 0x80000035);
  put(tavp::kOffCmdId, id);
  for (std::size_t off : {tavp::kOffCmdDataOff, tavp::kOffCmdPdListOff, tavp::kOffCmdArg56}) put(off, tavp::kAbsent);
  put(tavp::kOffCmdRsrcHndl, 200);  // a resource of ZEQ.TestRsrc
  put(tavp::kOffCmdRsrcHndl + 12, 1);
  put(tavp::kOffCmdNodeCount, count);
  for (std::uint32_t i = 0; i < count; ++i) put(fixed + 4 * i, static_cast<std::uint32_t>(text_at));
  std::memset(r.data() + text_at, 'n', text_len);
  return r;
}

TEST_F(ClientLimits, ACommandWhoseNamesAllNameOneLongTextIsRefusedWithoutExpanding) {
  start();
  if (!started()) return;
  long before = rss_kib(node->pid());
  UserProcess user(kNobody, node->socket_path(), [](const std::string& path, int to_parent) {
    RawClient c(path);
    if (!c.setup()) return 10;
    // 340 KB of offsets, each naming the same 100 KB text: 8.5 GB as copies.
    if (!c.send_group({aliased_node_names(c.next_id(), 85000, 100000)})) return 11;
    bool closed = closed_by_daemon(c.fd(), std::chrono::seconds(5));
    say_ready(to_parent);
    return closed ? 0 : 12;
  });
  ASSERT_TRUE(user.ready(std::chrono::seconds(30)));
  EXPECT_EQ(user.finish(), 0) << "12: the command was not refused in time";
  ASSERT_EQ(::kill(node->pid(), 0), 0) << "tavd ended\n" << node->logs();
  EXPECT_LT(rss_kib(node->pid()), before + 64 * 1024) << "the command's names were expanded";
  EXPECT_TRUE(root_is_served(*node));
}

// A big-endian group of one reset command whose structured-data argument has
// `elements` elements that all name the argument itself again.
Bytes self_naming_group(std::uint32_t elements) {
  constexpr ByteOrder be = ByteOrder::kBig;
  const std::uint32_t data = 64, sd_len = static_cast<std::uint32_t>(tavp::kSdHeadSize + tavp::kSdElemSize * elements);
  Bytes r(data + sd_len, 0);
  auto put = [&](std::size_t off, std::uint32_t v) { store_u32(r.data() + off, v, be); };
  put(tavp::kOffCmdLength, static_cast<std::uint32_t>(r.size()));
  put(tavp::kOffCmdCode, 0x80000028);
  put(tavp::kOffCmdId, 1);
  put(tavp::kOffCmdDataOff, data);
  put(tavp::kOffCmdDataLen, sd_len);
  put(tavp::kOffCmdPdListOff, tavp::kAbsent);
  put(tavp::kOffCmdArg56, 0);
  put(tavp::kOffCmdArg56 + 4, sd_len);
  put(data, elements);
  for (std::uint32_t i = 0; i < elements; ++i) {
    std::size_t e = data + tavp::kSdHeadSize + tavp::kSdElemSize * i;
    put(e, tavp::kTypeSd);
    put(e + 8, 0);
    put(e + 12, sd_len);
  }
  return tavp::build_group(tavp::kKindCommand, 0, 1, 0x14, {r}, be);
}

TEST_F(ClientLimits, AGroupWhoseDataNamesItselfIsConvertedWithBoundedWork) {
  start();
  if (!started()) return;
  Bytes g = self_naming_group(60);  // 1072 bytes
  UserProcess user(kNobody, node->socket_path(), [&g](const std::string& path, int to_parent) {
    RawClient c(path);
    bool sent = c.send_bytes(g);
    say_ready(to_parent);
    return sent && closed_by_daemon(c.fd(), std::chrono::seconds(5)) ? 0 : 10;
  });
  ASSERT_TRUE(user.ready());
  EXPECT_TRUE(root_is_served(*node)) << "the conversion held the daemon up";
  EXPECT_EQ(user.finish(), 0) << "the group was not refused";
}

}  // namespace
