// Guards the monitoring daemon's client library: answers that are not the
// protocol (a stand-in daemon sends each) end the start with a code and never
// hang or crash the caller, and a caller waiting for an answer is woken by the
// answer only; against a running tavd, many threads start and
// end sessions at once, mc_dispatch returns MC_ESESSEND when another thread
// ends the session and MC_ESESSLOST when the daemon goes away, and a command
// the daemon refuses gives an error instead of a wait without end.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_exchange.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/setup_records.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

using namespace std::chrono_literals;
using tavp::Bytes;

// A daemon stand-in on the local socket path that answers the first group
// of one connection with what the test gives, then closes.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::function<Bytes(const Bytes& first_group)> answer,
                      std::chrono::milliseconds before_reading = 0ms)
      : answer_(std::move(answer)) {
    std::filesystem::create_directories(dir_.path() + "/IW/soc/mc");
    ::setenv("KZ_TAV_VAR_DIR", dir_.path().c_str(), 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/IW/soc/mc/clsrv", dir_.path().c_str());
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    thread_ = std::thread([this, before_reading] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::this_thread::sleep_for(before_reading);
      Bytes g(32);
      if (::recv(fd, g.data(), 32, MSG_WAITALL) == 32) {
        std::uint32_t len = load_u32(g.data(), kHostOrder);
        g.resize(len);
        if (len > 32) ::recv(fd, g.data() + 32, len - 32, MSG_WAITALL);
        Bytes out = answer_(g);
        if (!out.empty()) ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }
  ~FakeDaemon() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    ::unsetenv("KZ_TAV_VAR_DIR");
  }

 private:
  kz::test::TempDir dir_;
  int listener_ = -1;
  std::function<Bytes(const Bytes&)> answer_;
  std::thread thread_;
};

Bytes answer_to(const Bytes& g, std::function<void(tavp::SetupAnswer&)> edit = {}, std::uint32_t seq = 1,
                std::uint8_t version = 0x14) {
  std::uint32_t first = load_u32(g.data() + tavp::kOffFirstOff, kHostOrder);
  tavp::SetupAnswer a;
  a.code = load_u32(g.data() + first + tavp::kOffCmdCode, kHostOrder);
  a.id = load_u32(g.data() + first + tavp::kOffCmdId, kHostOrder);
  a.flags = tavp::kRspLast | tavp::kRspNegotiate;
  if (edit) edit(a);
  return tavp::build_group(tavp::kKindResponse, 0, seq, version, {tavp::encode_setup_answer(a, {}, kHostOrder)},
                           kHostOrder);
}

TEST(ClientLibrary, AnswersOutsideTheProtocolEndTheStartWithACode) {
  struct Case {
    const char* what;
    std::function<Bytes(const Bytes&)> answer;
  };
  auto put = [](Bytes b, std::size_t off, std::uint32_t v) {
    store_u32(b.data() + off, v, kHostOrder);
    return b;
  };
  const Case cases[] = {
      {"no answer at all", [](const Bytes&) { return Bytes{}; }},
      {"sequence number 2 first", [](const Bytes& g) { return answer_to(g, {}, 2); }},
      {"sequence number 0", [](const Bytes& g) { return answer_to(g, {}, 0); }},
      {"wrong magic", [&](const Bytes& g) { return put(answer_to(g), tavp::kOffMagic, 1); }},
      {"a command group", [&](const Bytes& g) {
         Bytes b = answer_to(g);
         store_u16(b.data() + tavp::kOffKind, tavp::kKindCommand, kHostOrder);
         return b;
       }},
      {"length word of a gigabyte", [&](const Bytes& g) { return put(answer_to(g), 0, 1u << 30); }},
      {"length word below 32", [&](const Bytes& g) { return put(answer_to(g), 0, 8); }},
      {"record cut below its common part", [&](const Bytes& g) { return put(answer_to(g), 32, 40); }},
      {"answer to another command id", [](const Bytes& g) { return answer_to(g, [](auto& a) { a.id += 1; }); }},
      {"no negotiation flag", [](const Bytes& g) { return answer_to(g, [](auto& a) { a.flags = tavp::kRspLast; }); }},
      {"error answer", [](const Bytes& g) { return answer_to(g, [](auto& a) { a.error = 0x30001; }); }},
      {"unknown group version", [](const Bytes& g) { return answer_to(g, {}, 1, 0x30); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDaemon fake(c.answer);
    mc_session_params_t p{};
    p.options = 1;
    p.protect = -1;
    mc_sess_hndl_t s = 0;
    auto t0 = std::chrono::steady_clock::now();
    int rc = mc_start_session_x(&p, &s);
    EXPECT_NE(rc, MC_OK);
    EXPECT_EQ(s, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  }
}

// The test setting of a daemon's TCP port is taken as given or the start
// fails with MC_EINVAL naming it: a value that is no port never sends the
// session to another daemon (the service's port) instead.
TEST(ClientLibrary, ATcpPortSettingThatIsNoPortFailsTheStart) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  struct Case {
    std::string value;
    int rc;  // of the start; a good port reaches the listener, which closes
  };
  const Case cases[] = {{"notaport", MC_EINVAL}, {"99999", MC_EINVAL}, {"0", MC_EINVAL},
                        {port + "x", MC_EINVAL}, {"", MC_EINVAL},      {port, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("KZ_TAV_TCP_PORT=" + c.value);
    ::setenv("KZ_TAV_TCP_PORT", c.value.c_str(), 1);
    std::thread closer;
    if (c.rc < 0)
      closer = std::thread([&] {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0) ::close(fd);
      });
    mc_session_params_t p{};
    p.host = "127.0.0.1";
    p.protect = -1;
    p.wait_ms = 5000;
    mc_sess_hndl_t s = 0;
    int rc = mc_start_session_x(&p, &s);
    if (closer.joinable()) closer.join();
    if (c.rc >= 0) {
      EXPECT_EQ(rc, c.rc);
      cu_error_t* err = nullptr;
      char* text = nullptr;
      ASSERT_EQ(cu_get_error_1(&err), 0);
      ASSERT_EQ(cu_get_errmsg_1(err, &text), 0);
      EXPECT_NE(std::string(text).find("KZ_TAV_TCP_PORT=" + c.value), std::string::npos) << text;
      cu_rel_errmsg_1(text);
      cu_rel_error_1(err);
    } else {
      EXPECT_NE(rc, MC_EINVAL) << "a good port is taken";
    }
  }
  ::unsetenv("KZ_TAV_TCP_PORT");
  ::close(listener);
}

// Voluntary context switches of the calling thread so far.
long own_sleeps() {
  std::ifstream in("/proc/thread-self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

// A caller waiting for its answer sleeps once: taking in its request (here
// 50 ms after it was sent, and 50 ms before the answer) does not wake it. (The
// stand-in then ends the connection, which ends the start too.) The fewest
// sleeps of three starts count: a busy machine may put the caller to sleep once
// more now and then, a wake-up on the request's intake does so every time.
TEST(ClientLibrary, ACallerWaitingForItsAnswerIsWokenOnlyByTheAnswer) {
  long fewest = -1;
  for (int i = 0; i < 3 && fewest != 1; ++i) {
    FakeDaemon fake([](const Bytes& g) {
      std::this_thread::sleep_for(50ms);
      return answer_to(g);
    }, 50ms);
    mc_session_params_t p{};
    p.options = 1;
    p.protect = -1;
    mc_sess_hndl_t s = 0;
    const long before = own_sleeps();
    mc_start_session_x(&p, &s);
    const long sleeps = own_sleeps() - before;
    if (s != 0) mc_end_session(s);
    if (fewest < 0 || sleeps < fewest) fewest = sleeps;
  }
  EXPECT_LE(fewest, 1) << "the caller slept at least " << fewest << " times for one answer";
}

class WithDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.start();
  }
  tavdtest::TavdNode node_;
};

TEST_F(WithDaemon, ManyThreadsStartAndEndSessionsAtOnce) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        mc_sess_hndl_t s = 0;
        if (mc_start_session(nullptr, 0, 1, &s) != MC_OK) {
          ++failed;
          continue;
        }
        mc_session_info_t info{};
        if (mc_session_info_x(s, &info) != MC_OK || info.version != 0x14) ++failed;
        if (mc_end_session(s) != MC_OK) ++failed;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0) << node_.logs();
  EXPECT_EQ(mc_end_session(12345), MC_EINVAL) << "an unknown session number is refused";
}

TEST_F(WithDaemon, DispatchEndsWhenTheSessionEndsOrTheDaemonGoes) {
  if (IsSkipped() || HasFatalFailure()) return;
  mc_sess_hndl_t s = 0;
  ASSERT_EQ(mc_start_session(nullptr, 0, 1, &s), MC_OK);
  std::atomic<int> rc{-1};
  std::thread d([&] { rc = mc_dispatch(s, MC_DISPATCH_OPTS_ASSIGN); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rc.load(), -1) << "dispatch holds its thread while the session lives";
  EXPECT_EQ(mc_end_session(s), MC_OK);
  d.join();
  EXPECT_EQ(rc.load(), MC_ESESSEND);

  ASSERT_EQ(mc_start_session(nullptr, 0, 1, &s), MC_OK);
  std::thread d2([&] { rc = mc_dispatch(s, MC_DISPATCH_OPTS_ASSIGN); });
  node_.opctl("stop kztav");
  d2.join();
  EXPECT_EQ(rc.load(), MC_ESESSLOST) << "the daemon's end ends the dispatch";
  mc_end_session(s);
}

TEST_F(WithDaemon, ACommandTheDaemonRefusesGivesAnErrorNotAWait) {
  if (IsSkipped() || HasFatalFailure()) return;
  mc_sess_hndl_t s = 0;
  ASSERT_EQ(mc_start_session(nullptr, 0, 1, &s), MC_OK);
  std::uint32_t id = kzmc::mc__next_id(s);
  Bytes cmd(32, 0);
  store_u32(cmd.data(), 32, kHostOrder);
  store_u32(cmd.data() + 4, 0x00000009, kHostOrder);
  store_u32(cmd.data() + 8, id, kHostOrder);
  std::vector<Bytes> answers;
  int rc = kzmc::mc__exchange(s, {cmd}, false, {id}, &answers);
  EXPECT_NE(rc, MC_OK) << "without a command layer the daemon closes the session";
  mc_end_session(s);
}

}  // namespace
