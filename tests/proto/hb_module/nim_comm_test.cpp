// Guards the daemon/module socket: a daemon and a module process talk over it both
// ways, the module retries until the daemon listens, the daemon refuses a peer that
// is not its module, a peer vanishing mid-message reads as end of file, oversized
// announcements are refused, and writes of several module threads never interleave.
//
// Processes: the test process plays pulsard (listening side); a forked child plays
// an interface module (connecting side) and answers the daemon's commands.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nim_recorder.h"
#include "proto/hb_module/nim_comm.h"
#include "proto/hb_module/nim_message.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
// The recorded texts begin with this pair as "1.1", so changing it here also means changing the
// expected strings below.
constexpr nim_msg_version_t V{1, 1};

using TempDir = kz::test::TempDir;

// The port is given in host order and converted here, while inet_addr already returns network
// order. A port left out stays 0, which is why the recorded broadcast address ends in ":0".
sockaddr_in sin(const char* dotted, std::uint16_t port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(dotted);
  return a;
}

// The module side of the child process: answers each command, ends on HA_NIM_EXIT.
class ChildModule : public NIM_message_handlers {
 public:
  // Only a reference is kept, so the connection must outlive this object; run_child_module
  // declares it first.
  explicit ChildModule(NIM_comm& c) : comm_(c) {}
  // Failures are counted instead of asserted, because a gtest failure recorded in the forked child
  // would not reach the parent. The count becomes exit code 40.
  int errors = 0;
  bool done = false;

  // The expected values mirror what the parent packs: no local addresses, one remote and a packet
  // size of 1500. A mismatch is counted but still answered, so the parent does not block waiting
  // for its first response.
  void open(nim_msg_version_t, const nim_adap_addr_union_t* local, int n_local, nim_addr_array, int n_remote,
            nim_addr_array remotes, const nim_open_data_t* d) override {
    if (local->addrtype != NIM_ADDR_IPV4 || n_local != 0 || n_remote != 1 || !remotes || d->max_packet_size != 1500)
      ++errors;
    // Value-initialisation supplies the zero status fields and the empty function name that the
    // parent compares in the recorded text.
    nim_open_response_data_t r{};
    r.status = HA_NIM_OPEN_OK;
    std::strcpy(r.ifname, "lo");
    sockaddr_in b = sin("127.255.255.255");
    reply([&](NIM_message& m) { return m.pack_open_response_IPv4(V, &r, &b); });
  }
  void send_hb(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet,
               const nim_hb_send_info_t*) override {
    // Echo the heartbeat back as if a peer had sent it.
    reply([&](NIM_message& m) { return m.pack_incoming_msg_IPv4(V, &dest->addr.in4, len, packet.get()); });
  }
  void are_you_alive(nim_msg_version_t) override {
    nim_statistics_t s{};
    s.packets_sent = 42;
    nim_vendor_info_t vi{};
    std::strcpy(vi.vendor, "test module");
    reply([&](NIM_message& m) { return m.pack_i_am_alive(V, &s, &vi); });
  }
  // Setting the flag is enough: the read loop tests it after this handler returns, so no further
  // read is started.
  void exit(nim_msg_version_t) override { done = true; }

 private:
  template <typename F>
  void reply(F pack) {
    // Each reply gets its own message object. It has no handlers because it is only packed and
    // sent, and a failed pack skips the send.
    NIM_message m(&comm_, kNimMessageSize, nullptr);
    if (pack(m) != NIM_MESSAGE_OK || m.send() != NIM_MESSAGE_OK) ++errors;
  }
  NIM_comm& comm_;
};

// Leaves through _exit on each path, so the copies of the parent's objects inherited by fork are
// not destroyed and the child does not go on to run tests. The exit code tells the parent where it
// stopped: 10 plus the connection status, 30 for a read, 31 for a handler and 40 for wrong content
// or a failed reply.
[[noreturn]] void run_child_module(const std::string& dir) {
  alarm(20);  // never outlive a stuck test
  // The child's own pid is the value fork returned to the parent, so both processes build the same
  // path without exchanging it.
  std::string path = nim_comm_socket_name(dir.c_str(), "/usr/sbin/norq/bin/ipnetmon", getpid());
  nim_comm_status_t st;
  int err;
  NIM_comm comm(1, path.c_str(), st, err);
  if (st != NIM_COMM_STAT_OK) _exit(10 + st);
  ChildModule h(comm);
  while (!h.done) {
    NIM_message m(&comm, kNimMessageSize, &h);
    nim_msg_type_t t;
    nim_msg_version_t v;
    if (m.read(t, v) != NIM_MESSAGE_OK) _exit(30);
    if (m.handle_incoming_message() != NIM_MESSAGE_OK) _exit(31);
  }
  // _exit runs no destructors, so the connection is closed explicitly. The parent's last read
  // depends on seeing this end.
  comm.close_socket();
  _exit(h.errors == 0 ? 0 : 40);
}

// Polls instead of blocking, so a hung child cannot hang the test. Returns the exit code, 100 plus
// the signal number, or -1 on timeout: exit code 40 gives 40, and death by SIGKILL (9) gives 109.
int wait_child(pid_t pid, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (Clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  // The killed child is still reaped, as it would otherwise remain a zombie for the rest of the
  // test run.
  waitpid(pid, &status, 0);
  return -1;
}

TEST(NimComm, DaemonAndModuleProcessesExchangeCommandsAndResponses) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child does not return from this call, so everything below runs in the parent only. The
  // child may try to connect before the daemon listens and relies on the connection retry.
  if (child == 0) run_child_module(dir.path());

  std::string path = nim_comm_socket_name(dir.path().c_str(), "/usr/sbin/norq/bin/ipnetmon", child);
  nim_comm_status_t st;
  int err;
  {
    // The inner block ends the daemon's lifetime before the check below that the socket file is
    // gone.
    NIM_comm daemon(0, path.c_str(), st, err);
    ASSERT_EQ(st, NIM_COMM_STAT_OK) << "bind/listen failed, errno " << err;
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0660u) << "the module socket must not be open to everyone";
    // The expected pid must be set before accept, which compares the connecting process with it
    // and refuses any other.
    daemon.expect_peer(child);
    daemon.accept(st, err);
    ASSERT_EQ(st, NIM_COMM_STAT_OK) << "the module was not let in, errno " << err;

    sockaddr_in local = sin("127.0.0.1"), remote = sin("127.0.0.2"), peer = sin("127.0.0.2", 4890);
    nim_open_data_t od{};
    od.max_packet_size = 1500;
    nim_hb_send_info_t hb{1000};
    // ASSERT_EQ returns from the enclosing function, here the lambda. A failed send is thus
    // recorded, but the test body carries on.
    auto send = [&](auto pack) {
      NIM_message m(&daemon, kNimMessageSize, nullptr);
      ASSERT_EQ(pack(m), NIM_MESSAGE_OK);
      ASSERT_EQ(m.send(), NIM_MESSAGE_OK);
    };
    // All three commands are written before any response is read. They wait in the socket, and the
    // child answers them one at a time, so the responses come back in the order of the commands.
    send([&](NIM_message& m) { return m.pack_open_IPv4_cmd(V, &local, 0, nullptr, 1, &remote, &od); });
    send([&](NIM_message& m) { return m.pack_start_hb_IPv4(V, &peer, 9, "heartbeat", &hb); });
    send([&](NIM_message& m) { return m.pack_are_you_alive(V); });

    Recorder rec;
    for (int i = 0; i < 3; ++i) {
      NIM_message m(&daemon, kNimMessageSize, &rec);
      nim_msg_type_t t;
      nim_msg_version_t v;
      ASSERT_EQ(m.read(t, v), NIM_MESSAGE_OK) << "response " << i;
      ASSERT_EQ(m.handle_incoming_message(), NIM_MESSAGE_OK);
    }
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls[0],
              "open_response 1.1 status=0 errno=0 code=00000000 fct= bflag=0 if=lo bcast=127.255.255.255:0");
    EXPECT_EQ(rec.calls[1], "incoming_msg 1.1 src=127.0.0.2:4890 len=9 packet=heartbeat");
    // rfind with position 0 is a prefix test: only the start of the text is compared, up to the
    // packet count of 42 set by the child.
    EXPECT_EQ(rec.calls[2].rfind("i_am_alive 1.1 sent=42 ", 0), 0u) << rec.calls[2];

    send([&](NIM_message& m) { return m.pack_exit(V); });
    // This read blocks until the child has handled the exit command and closed its end.
    NIM_message last(&daemon, kNimMessageSize, nullptr);
    nim_msg_type_t t;
    nim_msg_version_t v;
    EXPECT_EQ(last.read(t, v), NIM_MESSAGE_EOF) << "the module's end must read as end of file";
  }
  EXPECT_EQ(wait_child(child, 20), 0) << "the module process saw a protocol error";
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the daemon leaves no socket file behind";
}

TEST(NimComm, ModuleRetriesOnceASecondUntilTheDaemonListens) {
  TempDir dir;
  std::string path = dir.path() + "/ipnetmon.1";
  std::atomic<int> module_status{-1};
  auto t0 = Clock::now();
  std::thread module([&] {
    nim_comm_status_t st;
    int err;
    NIM_comm m(1, path.c_str(), st, err);
    module_status = st;
  });
  // The path does not exist for the first 1.5 seconds, so the immediate attempt and the one about
  // a second later both fail. Success then proves that a later retry took place.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  nim_comm_status_t st;
  int err;
  NIM_comm daemon(0, path.c_str(), st, err);
  ASSERT_EQ(st, NIM_COMM_STAT_OK);
  // The join can finish before any accept, because connecting to a Unix stream socket completes
  // once the connection is queued at the listener.
  module.join();
  EXPECT_EQ(module_status.load(), NIM_COMM_STAT_OK) << "a module started before its daemon listened gave up";
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST(NimComm, ModuleGivesUpAfterTenAttempts) {
  TempDir dir;
  std::string path = dir.path() + "/nobody.listens";
  auto t0 = Clock::now();
  nim_comm_status_t st;
  int err;
  NIM_comm m(1, path.c_str(), st, err);
  auto took = Clock::now() - t0;
  EXPECT_EQ(st, NIM_COMM_STAT_CONNECT_ERROR);
  // ENOENT shows that the path was absent at the attempt; a leftover file with no listener would
  // give ECONNREFUSED.
  EXPECT_EQ(err, ENOENT);
  // Ten attempts have nine pauses between them, about 9000 ms, and the bound leaves 100 ms of
  // slack.
  EXPECT_GE(took, std::chrono::milliseconds(8900)) << "ten attempts one second apart";
  EXPECT_LT(took, std::chrono::seconds(15));
}

// A daemon that ends without its clean-up (here a child that leaves by _exit) leaves
// its socket file; the module it served removes it when it goes.
TEST(NimComm, TheModuleRemovesTheSocketPathWhenItGoes) {
  TempDir dir;
  std::string path = dir.path() + "/ipnetmon.3";
  // The pipe holds the daemon process in its read until the path has been checked. A missing file
  // can then only be the module's doing, not a result of the daemon ending.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t daemon = fork();
  ASSERT_GE(daemon, 0);
  if (daemon == 0) {
    nim_comm_status_t st;
    int err;
    auto* d = new NIM_comm(0, path.c_str(), st, err);  // never destroyed
    if (st != NIM_COMM_STAT_OK) _exit(1);
    d->accept(st, err);
    char c;
    (void)!read(go[0], &c, 1);
    _exit(st == NIM_COMM_STAT_OK ? 0 : 2);
  }
  {
    // The module is destroyed at the end of this block, and that is the moment under test.
    nim_comm_status_t st;
    int err;
    NIM_comm module(1, path.c_str(), st, err);
    ASSERT_EQ(st, NIM_COMM_STAT_OK) << "errno " << err;
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the module left the socket file of its daemon behind";
  (void)!write(go[1], "x", 1);
  EXPECT_EQ(wait_child(daemon, 10), 0);
  close(go[0]);
  close(go[1]);
}

TEST(NimComm, DaemonRefusesAPeerThatIsNotItsModule) {
  TempDir dir;
  std::string path = dir.path() + "/ipnetmon.2";
  nim_comm_status_t st;
  int err;
  NIM_comm daemon(0, path.c_str(), st, err);
  ASSERT_EQ(st, NIM_COMM_STAT_OK);
  daemon.expect_peer(1);  // the module would be pid 1: this process is an impostor
  {
    // A raw socket stands in for the wrong peer. Its connect succeeds while queued, so one thread
    // can connect first and accept afterwards; the refusal shows only in accept.
    int impostor = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(connect(impostor, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    daemon.accept(st, err);
    EXPECT_EQ(st, NIM_COMM_STAT_ACCEPT_ERROR);
    EXPECT_EQ(err, EPERM);
    close(impostor);
  }
  EXPECT_GE(daemon.get_listen_socket(), 0) << "after a refused peer the daemon keeps listening";
  // The module object below lives in this same process, so its own pid is now the right one to
  // expect.
  daemon.expect_peer(getpid());
  NIM_comm module(1, path.c_str(), st, err);
  ASSERT_EQ(st, NIM_COMM_STAT_OK);
  st = NIM_COMM_STAT_OK;
  daemon.accept(st, err);
  EXPECT_EQ(st, NIM_COMM_STAT_OK);
  EXPECT_LT(daemon.get_listen_socket(), 0) << "the listening socket closes once the module is in";
}

// Builds both ends in one thread, which works only in this order: the daemon listens, the module
// connects into its queue, then accept takes it. No peer pid is set, and accept is expected to
// succeed without one.
struct Pair {
  explicit Pair(const std::string& path) {
    nim_comm_status_t st;
    int err;
    daemon = std::make_unique<NIM_comm>(0, path.c_str(), st, err);
    module = std::make_unique<NIM_comm>(1, path.c_str(), st, err);
    daemon->accept(st, err);
    ok = st == NIM_COMM_STAT_OK;
  }
  std::unique_ptr<NIM_comm> daemon, module;
  bool ok = false;
};

TEST(NimComm, PeerVanishingMidMessageAndOversizedAnnouncements) {
  TempDir dir;
  {
    Pair p(dir.path() + "/mid.1");
    ASSERT_TRUE(p.ok);
    // The header is 24 little-endian bytes: body size 100, type 32, version 1.1 and twelve zeros.
    // Only 10 of the 100 announced bytes follow before the close.
    std::uint8_t head[24] = {100, 0, 0, 0, 32, 0, 0, 0, 1, 0, 1, 0};
    std::uint8_t part[10] = {};
    ASSERT_EQ(p.module->write_data(head, 24), 24);
    ASSERT_EQ(p.module->write_data(part, 10), 10);
    p.module->close_socket();
    // The byte order is passed explicitly because the header above is written by hand as
    // little-endian, whatever the host uses.
    NIM_message m(p.daemon.get(), kNimMessageSize, nullptr, ByteOrder::kLittle);
    nim_msg_type_t t;
    nim_msg_version_t v;
    EXPECT_EQ(m.read(t, v), NIM_MESSAGE_EOF) << "a module dying mid-message is its end, not a short message";
  }
  {
    Pair p(dir.path() + "/big.1");
    ASSERT_TRUE(p.ok);
    std::uint8_t head[24] = {0x00, 0x00, 0x01, 0x00, 32, 0, 0, 0, 1, 0, 1, 0};  // 65536 body bytes
    // Only the header is sent. A reader that went on to wait for the body would block here instead
    // of returning the size error.
    ASSERT_EQ(p.module->write_data(head, 24), 24);
    NIM_message m(p.daemon.get(), kNimMessageSize, nullptr, ByteOrder::kLittle);
    nim_msg_type_t t;
    nim_msg_version_t v;
    EXPECT_EQ(m.read(t, v), NIM_MESSAGE_MESSAGE_TOO_BIG) << "refused before its body is read";
  }
  {
    Pair p(dir.path() + "/gone.1");
    ASSERT_TRUE(p.ok);
    p.daemon->close_socket();
    NIM_message m(p.module.get(), kNimMessageSize, nullptr);
    ASSERT_EQ(m.pack_are_you_alive(V), NIM_MESSAGE_OK);
    nim_message_stat_t s = NIM_MESSAGE_OK;
    for (int i = 0; i < 3 && s == NIM_MESSAGE_OK; ++i) {  // the first write may still be buffered
      NIM_message again(p.module.get(), kNimMessageSize, nullptr);
      again.pack_are_you_alive(V);
      s = again.send();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(s, NIM_MESSAGE_EOF) << "writing to a vanished daemon reports its end and raises no SIGPIPE";
  }
}

TEST(NimComm, WritesOfSeveralModuleThreadsNeverInterleave) {
  TempDir dir;
  Pair p(dir.path() + "/many.1");
  ASSERT_TRUE(p.ok);
  // Small buffers make the kernel split each message into several pieces, so only
  // the whole-message write keeps two threads' pieces apart.
  int small = 4096;
  setsockopt(p.module->get_socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(p.daemon->get_socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  constexpr int kThreads = 4, kEach = 150;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      sockaddr_in src = sin("127.0.0.1");
      for (int i = 0; i < kEach; ++i) {
        // Lengths vary from 1000 to 14999, so messages split at different places yet stay under
        // the size limit. For t = 1 and i = 0, 150 * 997 = 149550, the remainder by 14000 is 9550,
        // and the length is 10550.
        int len = 1000 + ((t * kEach + i) * 997) % 14000;
        // Each thread fills its packets with one letter of its own, so a packet holding two
        // different letters proves that messages were mixed.
        std::string packet(static_cast<std::size_t>(len), static_cast<char>('a' + t));
        NIM_message m(p.module.get(), kNimMessageSize, nullptr);
        m.pack_incoming_msg_IPv4(V, &src, len, packet.data());
        if (m.send() != NIM_MESSAGE_OK) return;
      }
    });
  }
  struct Check : NIM_message_handlers {
    int good = 0, bad = 0;
    void incoming_msg(nim_msg_version_t, const nim_adap_addr_union_t*, int len, nim_block packet) override {
      // The length is tested first, so an empty packet counts as bad without its first byte being
      // read.
      bool same = len > 0 && std::all_of(packet.get(), packet.get() + len, [&](char c) { return c == packet[0]; });
      (same ? good : bad)++;
    }
  } check;
  int n = 0;
  for (; n < kThreads * kEach; ++n) {
    NIM_message m(p.daemon.get(), kNimMessageSize, &check);
    nim_msg_type_t t;
    nim_msg_version_t v;
    nim_message_stat_t s = m.read(t, v);
    if (s == NIM_MESSAGE_OK) s = m.handle_incoming_message();
    if (s != NIM_MESSAGE_OK) {
      ADD_FAILURE() << "message " << n << ": the stream went out of step (" << nim_message_stat_name(s) << ")";
      break;
    }
  }
  // Must come before the joins: once reading has stopped, a sender waiting on a full buffer would
  // not return and join would hang.
  shutdown(p.daemon->get_socket(), SHUT_RDWR);  // frees senders blocked after a failure
  for (auto& t : senders) t.join();
  EXPECT_EQ(check.good, kThreads * kEach);
  EXPECT_EQ(check.bad, 0);
}

TEST(NimComm, SocketNamesAndRefusedPaths) {
  // A null directory falls back to /tmp, and only the last component of the program path enters
  // the name.
  EXPECT_EQ(nim_comm_socket_name(nullptr, "/usr/sbin/norq/bin/ipnetmon", 123), "/tmp/ipnetmon.123");
  EXPECT_EQ(nim_comm_socket_name("/var/ha/soc", "serialnetmon", 9), "/var/ha/soc/serialnetmon.9");
  EXPECT_STREQ(get_NIM_comm_ud_sockname("/d", "a/b/c", 1), "/d/c.1");
  // This makes 125 characters, more than the 108 bytes sun_path has on Linux.
  std::string long_path = "/tmp/" + std::string(120, 'x');
  nim_comm_status_t st;
  int err;
  NIM_comm c(0, long_path.c_str(), st, err);
  EXPECT_EQ(st, NIM_COMM_STAT_SOCKET_ERROR);
  EXPECT_EQ(err, ENAMETOOLONG) << "a path that does not fit must not be cut to another name";
}

}  // namespace
