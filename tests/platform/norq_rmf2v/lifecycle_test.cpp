// Guards the manager's connection as the daemon sees it: the announcement
// names the manager, the ready message comes before anything else and reports
// no segment, classes are created on demand at bind (an unknown class id is
// refused per entry), the manager hears about connection loss and the next
// connection, announces itself again after a loss, answers nothing for a
// class until it is bound again, and sleeps while it has nothing to do.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <sstream>

#include "platform/norq_rmf2v/rm_connection.h"
#include "platform/norq_rmf2v/rm_lock_file.h"
#include "proto/rm_stream/rm_paths.h"
#include "tests/platform/norq_rmf2v/framework_fixture.h"

namespace rmtest {
namespace {

TEST_F(Framework, BindCreatesClassesOnDemandAndRefusesUnknownIds) {
  daemon->close();
  ASSERT_EQ(daemon->waitAnnouncement(5000), "TestFW") << "no new announcement after the connection was lost";
  ASSERT_TRUE(daemon->connect("TestFW"));
  Bytes raw;
  auto entries = daemon->bindClasses({kGadget, 999, kWidget}, &raw);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].class_id, kGadget);
  EXPECT_EQ(error_code_at(raw, entries[0].err), 0u);
  EXPECT_EQ(error_code_at(raw, entries[1].err), static_cast<std::uint32_t>(RM_CERR_CLASS_UNKNOWN));
  EXPECT_EQ(error_code_at(raw, entries[2].err), 0u);
  std::string ev = events();
  // Created once, at the first bind, then found.
  EXPECT_EQ(ev.find("createRCCP ZEQ.TestGadget"), ev.rfind("createRCCP ZEQ.TestGadget"));
  EXPECT_NE(ev.find("connectionChanged 1"), std::string::npos);
  EXPECT_NE(ev.find("connectionChanged 0"), std::string::npos);
}

TEST_F(Framework, CommandsForAnUnboundClassAreAnsweredWithAnError) {
  daemon->close();
  ASSERT_EQ(daemon->waitAnnouncement(5000), "TestFW");
  ASSERT_TRUE(daemon->connect("TestFW"));
  Bytes rsp = daemon->classCommand(kGadget, rmp::make_enumerate(nullptr), nullptr);
  std::uint32_t err = 0;
  std::vector<kz_resource_handle_t> hs;
  ASSERT_TRUE(rmp::read_handles_rsp(view_of(rsp), &err, &hs));
  EXPECT_EQ(error_code_at(rsp, err), static_cast<std::uint32_t>(RM_CERR_CLASS_UNKNOWN));
  EXPECT_TRUE(hs.empty());
  rmp::ResponseHeader h = rmp::read_response_header(view_of(rsp));
  EXPECT_EQ(h.flags & rmp::kRspLast, rmp::kRspLast);
}

TEST_F(Framework, ClusterStatusAndMessagesReachTheControlPoint) {
  ASSERT_TRUE(daemon->send(rmp::make_error(rmp::kErrKindClusterConfig, 0x1001)));
  ASSERT_TRUE(daemon->send(rmp::make_tav_message(rmp::kNotMessageToRm, rmp::kMsgPeerNodeStatus, 0,
                                                 rmp::make_node_status(7, true))));
  ASSERT_TRUE(daemon->send(rmp::make_recovery_complete(kGadget)));
  // Two request threads: the three arrive in any order.
  auto all_seen = [&] {
    std::string e = events();
    return e.find("message 5 16") != std::string::npos && e.find("connectionChanged 2") != std::string::npos &&
           e.find("asyncError 2 4097") != std::string::npos;
  };
  for (int i = 0; i < 250 && !all_seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string ev = events();
  EXPECT_NE(ev.find("asyncError 2 4097"), std::string::npos) << ev;
  EXPECT_NE(ev.find("message 5 16"), std::string::npos) << ev;
  EXPECT_NE(ev.find("connectionChanged 2"), std::string::npos) << ev;
  // A message to the daemon goes out as 0x200b.
  ASSERT_EQ(rmcp->sendTAVMessage(2, 0, nullptr, 0), 0);
  Bytes m;
  ASSERT_TRUE(daemon->waitNotification(rmp::kNotMessageToTav, &m, 2000));
  rmp::TavMessage t;
  ASSERT_TRUE(rmp::read_tav_message(view_of(m), &t));
  EXPECT_EQ(t.type, 2u);
}

// The daemon's messages reach the control point in the order it sent them,
// though request threads take them: a node's later state never lands before
// an earlier one.
TEST_F(Framework, TheDaemonsMessagesArriveInTheirOrder) {
  constexpr int kCount = 300;
  for (int i = 1; i <= kCount; ++i)
    ASSERT_TRUE(daemon->send(rmp::make_tav_message(rmp::kNotMessageToRm, static_cast<std::uint32_t>(i), 0,
                                                   rmp::make_node_status(7, i % 2 == 0))));
  auto last_seen = [&] { return events().find("message " + std::to_string(kCount) + " ") != std::string::npos; };
  for (int i = 0; i < 250 && !last_seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::istringstream in(events());
  int expected = 1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("message ", 0) != 0) continue;
    ASSERT_EQ(line, "message " + std::to_string(expected) + " 16");
    ++expected;
  }
  EXPECT_EQ(expected, kCount + 1) << "every message arrived";
}

// Times each thread of this process went to sleep so far, by thread id.
std::map<std::string, long> sleeps_by_thread() {
  std::map<std::string, long> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) out[e.path().filename().string()] = std::stol(line.substr(24));
  }
  return out;
}

TEST_F(Framework, AConnectedManagerWithNothingToDoDoesNotWakeUp) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = sleeps_by_thread();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto after = sleeps_by_thread();
  const std::string self = std::to_string(::gettid());
  for (const auto& [tid, n] : after) {
    auto b = before.find(tid);
    if (tid == self || b == before.end()) continue;
    // A wake-up every half second would be four or more.
    EXPECT_LT(n - b->second, 3) << "thread " << tid << " woke " << n - b->second << " times in 2.1 s";
  }
}

TEST_F(Framework, MalformedGroupEndsTheConnectionAndTheManagerAnnouncesAgain) {
  // A group whose command offset points outside it.
  Bytes g = daemon->group(rmp::make_enumerate(nullptr), rmp::kTargetClass, kGadget);
  rmp::Writer w(0);
  w.bytes() = g;
  w.put_u32(rmp::kGhCommands, 0xFFFF0);
  ASSERT_TRUE(daemon->send(w.bytes()));
  Bytes m;
  EXPECT_FALSE(daemon->next(&m, 3000)) << "the manager answered a malformed group";
  EXPECT_FALSE(daemon->connected());
  EXPECT_EQ(daemon->waitAnnouncement(5000), "TestFW");
}

// A manager that ends its session to start the next keeps its lock: another
// process (an instance a restarted daemon would start) cannot take it
// meanwhile, and the next session of this one starts.
TEST_F(Framework, AnEndedSessionKeepsTheLockForTheNextOfTheSameProcess) {
  stopManager();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int err = 0;
    std::string why;
    int fd = norq_rmf2v::RMLockFile::take("TestFW", &err, &why);
    ::_exit(fd < 0 && err == EAGAIN ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the lock between sessions";
  startManager();
}

// A manager whose announcement found no daemon announces itself again as soon
// as the daemon's socket appears, not at its next retry a second or more
// later: the restart of the monitoring daemon in a new domain waits on it.
// The daemon's socket is absent, or left behind by a daemon that ended.
TEST(Announcement, ReachesADaemonThatStartsLaterAtOnce) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "a stale socket left behind" : "no socket");
    TestRoot root;
    if (stale) {
      std::string path = rmp::daemon_rm_socket(rmp::default_soc_dir());
      int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
      ::close(s);
    }
    norq_rmf2v::RMConnection conn("TestAnn", {});
    std::string why;
    ASSERT_EQ(conn.start(&why), 0) << why;
    // The first announcement finds nobody listening.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto t0 = std::chrono::steady_clock::now();
    FakeDaemon daemon;
    ASSERT_EQ(daemon.waitAnnouncement(3000), "TestAnn");
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::milliseconds(400))
        << "the announcement waited " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
        << " ms for its retry";
    EXPECT_TRUE(conn.stop(2000));
  }
}

}  // namespace
}  // namespace rmtest
