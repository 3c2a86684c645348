// authsvcd as a process under costly requests from users other than root:
// version 2 credentials whose client list no host could have made (one
// trusted address a thousand times, more hosts than a host has, a name twice)
// are refused at once, credentials beyond the size limit are not looked at,
// and while a hundred clients of two users send such credentials as fast as
// they can, root's requests are still answered within a bound. A request
// that finds the daemon idle is served by the listener itself, and that
// takes nothing from its user's share.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "platform/kz_cas/cas_client.h"
#include "proto/cas/envelope_format.h"
#include "proto/cas/records_codec.h"
#include "tests/authsvcd/support/daemon.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;
constexpr uid_t kDaemonUser = 1;  // "daemon", in every Debian password file

std::string envelope(std::uint32_t request, const std::string &payload) {
  std::string s;
  for (std::uint32_t w : {0x77656D70u, 1u, 0x68626173u, request, 0u, 0u, 0u, 0u, static_cast<std::uint32_t>(payload.size())})
    for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(w >> sh));
  return s + payload;
}

// The payload of an authenticate request for the credential bytes.
std::string authenticate_request(const std::string &creds) {
  hba_request rq{cas::kRequestMagic, 1, 0, {0, nullptr}, {0, nullptr},
                 {static_cast<kz_int32_t>(creds.size()), const_cast<char *>(creds.data())}};
  sec_buffer_desc out{};
  if (hba_marshal_request(&rq, &out) != 0) return {};
  std::string s(static_cast<const char *>(out.value), out.length);
  hba__free_buffer(&out);
  return envelope(cas::kRequestAuthenticate, s);
}

// An acquire request: credentials for the user at the host, made without
// resolving names.
std::string acquire_request(const char *user, const char *host) {
  hba_request rq{cas::kRequestMagic, 1, cas::SEC_F_NO_RESOLVE,
                 {static_cast<kz_int32_t>(std::strlen(user) + 1), const_cast<char *>(user)},
                 {static_cast<kz_int32_t>(std::strlen(host) + 1), const_cast<char *>(host)}, {0, nullptr}};
  sec_buffer_desc out{};
  if (hba_marshal_request(&rq, &out) != 0) return {};
  std::string s(static_cast<const char *>(out.value), out.length);
  hba__free_buffer(&out);
  return envelope(cas::kRequestAcquire, s);
}

// The status of the reply record in a reply envelope; -1 for no reply,
// 1000 + the envelope's status when it carries none.
int reply_status(const std::string &reply) {
  if (reply.size() < 36) return -1;
  const auto *p = reinterpret_cast<const unsigned char *>(reply.data());
  const std::uint32_t env = (std::uint32_t{p[16]} << 24) | (std::uint32_t{p[17]} << 16) | (std::uint32_t{p[18]} << 8) | p[19];
  if (env != 0) return 1000 + static_cast<int>(env);
  sec_buffer_desc in{static_cast<kz_int32_t>(reply.size() - 36), const_cast<char *>(reply.data() + 36)};
  hba_reply rp{};
  if (hba_unmarshal_reply(&in, &rp) != 0) return -2;
  const int status = static_cast<int>(rp.hrp_status);
  hba_release_reply(&rp);
  return status;
}

// The same credentials with another plain client list. Only the sealed
// record is signed, so any local user can do this to a credential it got.
std::string with_client_list(const std::string &creds, const std::vector<std::string> &names, std::uint32_t type) {
  sec_buffer_desc in{static_cast<kz_int32_t>(creds.size()), const_cast<char *>(creds.data())};
  hba_creds cr{};
  if (hba_unmarshal_creds(&in, &cr) != 0) return {};
  std::vector<hba_hostid> entries;
  for (const std::string &n : names)
    entries.push_back({type, static_cast<std::int32_t>(n.size() + 1), const_cast<char *>(n.c_str())});
  hba_hostidlist list{static_cast<std::uint32_t>(entries.size()), entries.data()};
  sec_buffer_desc saved = cr.hcr_client;
  cr.hcr_client = {static_cast<kz_int32_t>(list.hil_count * 12), &list};
  sec_buffer_desc out{};
  const int rc = hba_marshal_creds(&cr, &out);
  cr.hcr_client = saved;
  hba_release_creds(&cr);
  if (rc != 0) return {};
  std::string s(static_cast<const char *>(out.value), out.length);
  hba__free_buffer(&out);
  return s;
}

// The client list of credentials.
std::vector<std::string> client_list(const std::string &creds) {
  sec_buffer_desc in{static_cast<kz_int32_t>(creds.size()), const_cast<char *>(creds.data())};
  hba_creds cr{};
  std::vector<std::string> names;
  if (hba_unmarshal_creds(&in, &cr) != 0) return names;
  const auto *l = static_cast<const hba_hostidlist *>(cr.hcr_client.value);
  for (std::uint32_t i = 0; l != nullptr && i < l->hil_count; i++) names.emplace_back(l->hil_entries[i].hid_name);
  hba_release_creds(&cr);
  return names;
}

// The shortest address of the list that is not a loopback one, so that a
// thousand of them stay within the size limit.
std::string shortest_address(const std::vector<std::string> &names) {
  std::string best;
  for (const std::string &n : names)
    if (n != "127.0.0.1" && n != "::1" && (best.empty() || n.size() < best.size())) best = n;
  return best.empty() ? names.front() : best;
}

// The signature block is the last k bytes of the sealed data: a junk
// signature is the genuine one with its bytes changed.
std::string with_junk_signature(const std::string &creds) {
  sec_buffer_desc in{static_cast<kz_int32_t>(creds.size()), const_cast<char *>(creds.data())};
  hba_creds cr{};
  if (hba_unmarshal_creds(&in, &cr) != 0) return {};
  auto *sealed = static_cast<unsigned char *>(cr.hcr_encdata.value);
  for (int i = 1; i <= 8; i++) sealed[cr.hcr_encdata.length - i] ^= 0x5A;
  sec_buffer_desc out{};
  const int rc = hba_marshal_creds(&cr, &out);
  hba_release_creds(&cr);
  if (rc != 0) return {};
  std::string s(static_cast<const char *>(out.value), out.length);
  hba__free_buffer(&out);
  return s;
}

class Starvation : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(tmp.path().c_str(), 0755);
    d = std::make_unique<castest::Daemon>(fs::path(tmp.path()) / "node");
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "trace:\n%s\n", castest::read_bytes(d->trace()).c_str());
  }
  // Genuine version 2 credentials for root on this host by address, from
  // the daemon itself.
  std::string genuine_v2() {
    for (const auto &kv : d->env()) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    const std::string sock = d->socket_path();
    kz_cas_options opts{sock.c_str(), 10000};
    kz_cas_result made{};
    EXPECT_EQ(kz_cas_acquire_creds("root", "127.0.0.1", cas::SEC_F_NO_RESOLVE, &opts, &made), 0);
    std::string creds(static_cast<const char *>(made.creds.value), made.creds.length);
    kz_cas_release_result(&made);
    return creds;
  }
  int authenticate(const std::string &creds, std::chrono::milliseconds *took = nullptr) {
    const auto t0 = Clock::now();
    const int status = reply_status(castest::round_trip(d->socket_path(), authenticate_request(creds), 10s));
    if (took != nullptr) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    return status;
  }
  kz::test::TempDir tmp;
  std::unique_ptr<castest::Daemon> d;
};

TEST_F(Starvation, ClientListsNoHostCouldHaveMadeAreRefusedAtOnce) {
  ASSERT_TRUE(d->start());
  const std::string creds = genuine_v2();
  ASSERT_FALSE(creds.empty());
  ASSERT_EQ(authenticate(creds), 0) << "the genuine credentials pass";
  const std::vector<std::string> own = client_list(creds);
  ASSERT_FALSE(own.empty());
  const std::string trusted = shortest_address(own);

  std::vector<std::string> distinct;
  for (int i = 0; i < 257; i++) distinct.push_back("10.200." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  std::vector<std::string> twice = own;
  twice.push_back(own.front());
  std::vector<std::string> untrusted_first = {"192.0.2.77"};
  untrusted_first.insert(untrusted_first.end(), own.begin(), own.end());
  struct Case {
    const char *what;
    std::string creds;
    int status;
  } cases[] = {
      {"one trusted address 1024 times", with_client_list(creds, std::vector<std::string>(1024, trusted), 2), 13},
      {"the same with a junk signature", with_junk_signature(with_client_list(creds, std::vector<std::string>(1024, trusted), 2)), 13},
      {"257 hosts", with_client_list(creds, distinct, 2), 13},
      {"an address twice", with_client_list(creds, twice, 2), 13},
      // Lists a host does make pass: an untrusted address first is skipped
      // only when the signed list says the same, so this one fails the
      // challenge; the genuine one passes.
      {"another host's address added", with_client_list(creds, untrusted_first, 2), 13},
      {"the genuine list", with_client_list(creds, own, 2), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.creds.empty());
    ASSERT_LE(c.creds.size(), KZ_CAS_MAX_CREDS) << "refused for its list, not its size";
    std::chrono::milliseconds took{};
    EXPECT_EQ(authenticate(c.creds, &took), c.status);
    EXPECT_LT(took, 200ms) << "one check of these costs next to nothing";
  }
  // Credentials beyond the size limit are refused unread.
  std::string big = creds + std::string(32769 - creds.size(), '\0');
  EXPECT_EQ(authenticate(big), 23);
}

// Children of the test that connect as another user and send one request
// over and over until told to stop; each reports how many replies it got.
struct Flood {
  std::vector<pid_t> pids;
  std::vector<int> pipes;

  void start(const std::string &socket_path, const std::string &frame_body, uid_t uid, int clients, int stop_writer) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      close(stop_writer);
      if (setgid(uid == kNobody ? 65534 : 1) != 0 || setuid(uid) != 0) _exit(3);
      std::atomic<long> answered{0}, busy{0};
      std::atomic<bool> stop{false};
      std::vector<std::thread> threads;
      for (int t = 0; t < clients; t++)
        threads.emplace_back([&] {
          const auto until = Clock::now() + 60s;  // bounded even if never told
          while (!stop.load() && Clock::now() < until) {
            const int s = reply_status(castest::round_trip(socket_path, frame_body, 10s));
            if (s == 1109) busy++;
            else if (s >= 0) answered++;
          }
        });
      // Standard input is the read end of the parent's stop pipe.
      char c;
      while (read(STDIN_FILENO, &c, 1) > 0) {
      }
      stop.store(true);
      for (auto &t : threads) t.join();
      long r[2] = {answered.load(), busy.load()};
      ssize_t n = write(fds[1], r, sizeof r);
      (void)n;
      _exit(0);
    }
    close(fds[1]);
    pids.push_back(pid);
    pipes.push_back(fds[0]);
  }
};

TEST_F(Starvation, RootIsAnsweredPromptlyWhileUsersFloodTheDaemon) {
  ASSERT_TRUE(d->start());
  const std::string creds = genuine_v2();
  ASSERT_FALSE(creds.empty());
  const std::string trusted = shortest_address(client_list(creds));
  const std::string repeated = authenticate_request(with_client_list(creds, std::vector<std::string>(1024, trusted), 2));
  const std::string junk = authenticate_request(with_junk_signature(with_client_list(creds, std::vector<std::string>(1024, trusted), 2)));

  // Children read their standard input until it closes: that is the stop.
  int stop_pipe[2];
  ASSERT_EQ(pipe(stop_pipe), 0);
  const int saved_stdin = dup(STDIN_FILENO);
  dup2(stop_pipe[0], STDIN_FILENO);
  close(stop_pipe[0]);
  Flood flood;
  for (int i = 0; i < 4; i++)  // 100 clients of two users, both kinds of credential
    flood.start(d->socket_path(), i % 2 ? junk : repeated, i < 2 ? kNobody : kDaemonUser, 25, stop_pipe[1]);
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  ASSERT_EQ(flood.pids.size(), 4u);
  std::this_thread::sleep_for(1s);  // the flood is at full strength

  for (const auto &kv : d->env()) setenv(kv.first.c_str(), kv.second.c_str(), 1);
  const std::string sock = d->socket_path();
  kz_cas_options opts{sock.c_str(), 10000};
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::chrono::milliseconds worst{0};
  int failures = 0;
  for (int round = 0; round < 10; round++) {
    kz_cas_result made{}, checked{};
    auto t0 = Clock::now();
    int rc = kz_cas_acquire_creds("root", host, 0, &opts, &made);
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
    if (rc == 0) {
      t0 = Clock::now();
      rc = kz_cas_authenticate(made.creds.value, static_cast<std::size_t>(made.creds.length), 0, &opts, &checked);
      worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
    }
    if (rc != 0) failures++;
    kz_cas_release_result(&made);
    kz_cas_release_result(&checked);
    std::this_thread::sleep_for(50ms);
  }

  close(stop_pipe[1]);
  long answered = 0, busy = 0;
  for (std::size_t i = 0; i < flood.pids.size(); i++) {
    long r[2] = {0, 0};
    if (read(flood.pipes[i], r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
      answered += r[0];
      busy += r[1];
    }
    close(flood.pipes[i]);
    int st = 0;
    waitpid(flood.pids[i], &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "flood child " << i;
  }
  EXPECT_EQ(failures, 0) << "every request of root answered";
  EXPECT_LT(worst, 500ms) << "root's slowest request while the users flood the daemon";
  EXPECT_GT(answered, 100) << "the flood reached the credential checks (" << busy << " answered busy)";
  EXPECT_TRUE(d->running());
}

// Lines of the trace matching the pattern.
std::size_t trace_count(const castest::Daemon &d, const std::string &pattern) {
  const std::string text = castest::read_bytes(d.trace());
  const std::regex re(pattern);
  return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// Sends the frame `times` times in turn as uid (in a child); the number of
// replies whose status was `want`.
int in_turn_as(uid_t uid, const std::string &socket_path, const std::string &frame_body, int times, int want) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(uid == kNobody ? 65534 : 1) != 0 || setuid(uid) != 0) _exit(255);
    int good = 0;
    for (int i = 0; i < times; i++)
      if (reply_status(castest::round_trip(socket_path, frame_body, 10s)) == want) good++;
    _exit(good);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// A request that finds the daemon idle is served by the listener; requests
// that arrive together go to the workers too, one served by the listener
// beside them. A user held to one worker (MAXTHREADS 4) gets every one of
// its requests in turn answered, before and after: the listener's requests
// count against the share while served and are given back. A check of
// credentials of a user other than root, which may wait on a name server for
// names the user chose, always goes to a worker, so that no user can hold
// the accepts.
TEST_F(Starvation, ALoneRequestIsServedByTheListenerWithinItsUsersShare) {
  d->config["MINTHREADS"] = "2";
  d->config["MAXTHREADS"] = "4";
  d->config["TRACELEVELS"] = "_SEC:Info=4,_SEC:Errors=4,_SEC:Perf=7";
  ASSERT_TRUE(d->start());
  const std::string creds = genuine_v2();
  ASSERT_FALSE(creds.empty());
  const std::string check = authenticate_request(creds);
  const std::string by_listener = "served by the listener", by_worker = "request [0-9]+ taken";

  // nobody presents root's credentials: refused for the target (31), after
  // the whole check.
  std::size_t listener0 = trace_count(*d, by_listener), worker0 = trace_count(*d, by_worker);
  EXPECT_EQ(in_turn_as(kNobody, d->socket_path(), check, 6, 31), 6);
  EXPECT_EQ(trace_count(*d, by_listener), listener0) << "no check served by the listener";
  EXPECT_EQ(trace_count(*d, by_worker), worker0 + 6);

  // nobody asks for credentials of its own: each finds the daemon idle.
  const std::string acquire = acquire_request("nobody", "127.0.0.1");
  ASSERT_FALSE(acquire.empty());
  listener0 = trace_count(*d, by_listener);
  worker0 = trace_count(*d, by_worker);
  EXPECT_EQ(in_turn_as(kNobody, d->socket_path(), acquire, 6, 0), 6);
  EXPECT_EQ(trace_count(*d, by_listener), listener0 + 6) << "each found the daemon idle";
  EXPECT_EQ(trace_count(*d, by_worker), worker0) << "no worker woken for them";

  // Six requests waiting at once: the daemon stopped while they connect
  // and send.
  listener0 = trace_count(*d, by_listener);
  worker0 = trace_count(*d, by_worker);
  d->signal(SIGSTOP);
  std::vector<int> status(6, -1);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < status.size(); i++)
    clients.emplace_back([&, i] { status[i] = reply_status(castest::round_trip(d->socket_path(), acquire, 10s)); });
  std::this_thread::sleep_for(500ms);
  d->signal(SIGCONT);
  for (auto &t : clients) t.join();
  for (std::size_t i = 0; i < status.size(); i++) EXPECT_EQ(status[i], 0) << "client " << i;
  EXPECT_GE(trace_count(*d, by_listener), listener0 + 1);
  EXPECT_GE(trace_count(*d, by_worker), worker0 + 1) << "the others went to the workers meanwhile";
  EXPECT_EQ(trace_count(*d, by_listener) + trace_count(*d, by_worker), listener0 + worker0 + status.size());

  EXPECT_EQ(in_turn_as(kNobody, d->socket_path(), check, 3, 31), 3) << "the share is whole again";
  EXPECT_EQ(in_turn_as(kDaemonUser, d->socket_path(), check, 3, 31), 3);
}

}  // namespace
