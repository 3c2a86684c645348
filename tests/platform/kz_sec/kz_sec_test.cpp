// Guards the security library as the monitoring daemon and its client library
// drive it: the local mechanism over real sockets takes the identity from the
// kernel (a child running as another user is that user, whatever it sends);
// every unusable token or list from a client is refused with the codes the
// daemon answers (12, 8), never a code it treats as fatal; signatures match on
// both ends however the bytes are split and fail on one flipped bit; ended
// contexts are refused by number.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_sec/hmac_sha1.h"
#include "platform/kz_sec/kz_sec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes take(sec_buffer_s& b) {
  Bytes out(static_cast<const std::uint8_t*>(b.value), static_cast<const std::uint8_t*>(b.value) + b.length);
  sec_release_buffer(&b);
  return out;
}

sec_buffer_s view(const Bytes& b) { return {static_cast<std::int32_t>(b.size()), const_cast<std::uint8_t*>(b.data())}; }

std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

TEST(HmacSha1, KnownAnswersAndAnySplitOfTheData) {
  // RFC 2202 test cases 1, 2 and 6 (a key longer than a block).
  struct Case {
    Bytes key;
    std::string data, mac;
  };
  const Case cases[] = {
      {Bytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"}};
  for (const Case& c : cases) {
    std::uint8_t mac[20];
    kzsec::HmacSha1 h(c.key.data(), c.key.size());
    h.update(c.data.data(), c.data.size());
    h.finish(mac);
    EXPECT_EQ(hex(mac, 20), c.mac);
  }
  std::string big(1000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::uint8_t whole[20], pieces[20];
  kzsec::HmacSha1 a(reinterpret_cast<const std::uint8_t*>("k"), 1);
  a.update(big.data(), big.size());
  a.finish(whole);
  kzsec::HmacSha1 b(reinterpret_cast<const std::uint8_t*>("k"), 1);
  for (std::size_t at = 0, step = 1; at < big.size(); at += step, step = step * 3 % 97 + 1)
    b.update(big.data() + at, std::min(step, big.size() - at));
  b.finish(pieces);
  EXPECT_EQ(hex(whole, 20), hex(pieces, 20));
}

// A connected pair of local stream sockets through a bound listener, so the
// server side sees the client process's credentials.
struct LocalPair {
  int listener = -1, server = -1, client = -1;
  std::string path;
  LocalPair() {
    path = "/tmp/kzsec-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++);
    listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::unlink(path.c_str());
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::chmod(path.c_str(), 0777);
    ::listen(listener, 4);
  }
  void connect_here() {
    client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    server = ::accept(listener, nullptr, nullptr);
  }
  ~LocalPair() {
    for (int fd : {listener, server, client})
      if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
  }
  // Threads make pairs at once: each needs a path of its own.
  static std::atomic<int>& counter() {
    static std::atomic<int> n{0};
    return n;
  }
};

sec_token_t service() {
  static sec_token_t s = [] {
    sec_token_t t = 0;
    EXPECT_EQ(sec_start(64, &t), 0);
    EXPECT_EQ(sec_login_as_service(t, "kztav"), 0);
    return t;
  }();
  return s;
}

// Runs the local exchange the way daemon and client library do; the server
// and client contexts in *s and *c.
void local_exchange(LocalPair& p, bool protect, sec_context_t* s, sec_context_t* c) {
  sec_buffer_s methods{}, reconciled{}, token{}, answer{}, next{};
  ASSERT_EQ(sec_client_methods(SEC_F_LOCAL, &methods), 0);
  ASSERT_EQ(sec_reconcile_auth_methods(service(), SEC_F_LOCAL, &methods, &reconciled), 0);
  sec_release_buffer(&methods);
  ASSERT_EQ(sec_client_start(p.client, SEC_F_LOCAL | (protect ? SEC_F_PROTECT : 0), &reconciled, nullptr, c, &token), 0);
  sec_release_buffer(&reconciled);
  ASSERT_EQ(sec_setup_socket(service(), p.server, SEC_F_SOCKET | SEC_F_LOCAL, s), 0);
  ASSERT_EQ(sec_renew_identity(service(), 300), 0);
  ASSERT_EQ(sec_receive_sec_context(*s, &token, &answer), 0);
  sec_release_buffer(&token);
  int complete = 0;
  ASSERT_EQ(sec_client_continue(*c, &answer, &next, &complete), 0);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(next.length, 0);
  sec_release_buffer(&answer);
}

TEST(LocalMechanism, IdentityComesFromTheKernelAndBothEndsSign) {
  LocalPair p;
  p.connect_here();
  sec_context_t s = 0, c = 0;
  local_exchange(p, true, &s, &c);
  char *net = nullptr, *mapped = nullptr;
  ASSERT_EQ(sec_get_client_identity(s, &net, &mapped), 0);
  passwd* pw = ::getpwuid(::getuid());
  std::string login = pw ? pw->pw_name : std::to_string(::getuid());
  EXPECT_EQ(std::string(net), login + "@LOCALHOST");
  EXPECT_EQ(std::string(mapped), login);
  std::free(net);
  std::free(mapped);
  EXPECT_EQ(sec_context_mechanism(s), static_cast<int>(SEC_MECH_UNIX));

  std::uint32_t attr = 0;
  ASSERT_EQ(sec_get_ctx_attribute(s, SEC_ATTR_PROTECTION, &attr), 0);
  EXPECT_EQ(attr & SEC_ATTR_PROTECT, SEC_ATTR_PROTECT) << "the client asked for protection";

  Bytes part1 = {1, 2, 3, 4, 5}, part2(3000, 9), whole = part1;
  whole.insert(whole.end(), part2.begin(), part2.end());
  sec_buffer_s two[2] = {view(part1), view(part2)}, one[1] = {view(whole)};
  sec_buffer_s sig{};
  ASSERT_EQ(sec_sign_data_v(c, two, 2, &sig), 0);
  EXPECT_LE(sig.length, 4096);
  EXPECT_EQ(sec_verify_data_v(s, one, 1, &sig), 0) << "the same bytes split otherwise verify";
  Bytes s1 = take(sig);
  ASSERT_EQ(sec_sign_data_v(s, one, 1, &sig), 0);
  EXPECT_EQ(take(sig), s1) << "both ends hold the same key";
  whole[100] ^= 1;
  sec_buffer_s tampered[1] = {view(whole)}, sv = view(s1);
  EXPECT_EQ(sec_verify_data_v(s, tampered, 1, &sv), SEC_E_BADSIG);
  s1[0] ^= 0x80;
  sv = view(s1);
  whole[100] ^= 1;
  EXPECT_EQ(sec_verify_data_v(c, one, 1, &sv), SEC_E_BADSIG);

  EXPECT_EQ(sec_end_context(s), 0);
  EXPECT_EQ(sec_end_context(c), 0);
  EXPECT_EQ(sec_end_context(s), SEC_E_NOTOKEN) << "an ended context is refused by number";
  EXPECT_NE(sec_sign_data_v(c, one, 1, &sig), 0);
}

TEST(LocalMechanism, ProtectionIsOnlyWhatTheClientAskedFor) {
  LocalPair p;
  p.connect_here();
  sec_context_t s = 0, c = 0;
  local_exchange(p, false, &s, &c);
  std::uint32_t attr = 1;
  ASSERT_EQ(sec_get_ctx_attribute(s, SEC_ATTR_PROTECTION, &attr), 0);
  EXPECT_EQ(attr, 0u);
  sec_end_context(s);
  sec_end_context(c);
}

TEST(LocalMechanism, ChildOfAnotherUserIsThatUserWhateverItSends) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  LocalPair p;
  int sync[2];
  ASSERT_EQ(::pipe(sync), 0);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
    char b;
    (void)!::read(sync[0], &b, 1);  // hold the connection until the parent is done
    ::_exit(0);
  }
  p.server = ::accept(p.listener, nullptr, nullptr);
  ASSERT_GE(p.server, 0);
  // A token as the root client would make it: the server must not care.
  sec_context_t s = 0, c = 0;
  sec_buffer_s token{}, answer{};
  ASSERT_EQ(sec_client_start(-1, SEC_F_LOCAL, nullptr, nullptr, &c, &token), 0);
  ASSERT_EQ(sec_setup_socket(service(), p.server, SEC_F_SOCKET | SEC_F_LOCAL, &s), 0);
  ASSERT_EQ(sec_receive_sec_context(s, &token, &answer), 0);
  char *net = nullptr, *mapped = nullptr;
  ASSERT_EQ(sec_get_client_identity(s, &net, &mapped), 0);
  EXPECT_EQ(std::string(net), std::string(nobody->pw_name) + "@LOCALHOST");
  std::free(net);
  std::free(mapped);
  sec_release_buffer(&token);
  sec_release_buffer(&answer);
  sec_end_context(s);
  sec_end_context(c);
  (void)!::write(sync[1], "x", 1);
  int st = 0;
  ::waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ::close(sync[0]);
  ::close(sync[1]);
}

TEST(ServerRefusals, EveryUnusableTokenIsRefusedWithTwelve) {
  auto token = [](std::uint8_t type, std::uint8_t version, std::uint32_t mech, std::size_t data_len) {
    Bytes t{type, version, static_cast<std::uint8_t>(mech >> 24), static_cast<std::uint8_t>(mech >> 16),
            static_cast<std::uint8_t>(mech >> 8), static_cast<std::uint8_t>(mech)};
    t.resize(t.size() + data_len, 0x11);
    return t;
  };
  struct Case {
    const char* what;
    Bytes token;
    bool tcp;
  };
  const Case cases[] = {{"empty token", {}, false},
                        {"wrong type byte", token(0x81, 1, 1, 36), false},
                        {"unknown version", token(0x82, 2, 1, 36), false},
                        {"local token too short", token(0x82, 1, 1, 35), false},
                        {"local token too long", token(0x82, 1, 1, 37), false},
                        {"mechanism none", token(0x82, 1, 0, 0), false},
                        {"unknown mechanism", token(0x82, 1, 77, 36), false},
                        {"host token on a local socket", token(0x82, 1, 2, 36), false},
                        {"local token on a TCP connection", token(0x82, 1, 1, 36), true},
                        {"host token without credentials", token(0x82, 1, 2, 0), true}};
  int lst = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t al = sizeof a;
  ::getsockname(lst, reinterpret_cast<sockaddr*>(&a), &al);
  ::listen(lst, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalPair p;
    int server_fd;
    int tcp_client = -1;
    if (c.tcp) {
      tcp_client = ::socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(::connect(tcp_client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      server_fd = ::accept(lst, nullptr, nullptr);
    } else {
      p.connect_here();
      server_fd = p.server;
    }
    sec_context_t s = 0;
    ASSERT_EQ(sec_setup_socket(service(), server_fd, SEC_F_SOCKET | (c.tcp ? SEC_F_REMOTE : SEC_F_LOCAL), &s), 0);
    sec_buffer_s in = view(c.token), out{};
    EXPECT_EQ(sec_receive_sec_context(s, &in, &out), SEC_E_REFUSED);
    EXPECT_EQ(out.length, 0);
    char* net = reinterpret_cast<char*>(1);
    EXPECT_EQ(sec_get_client_identity(s, &net, nullptr), SEC_E_REFUSED);
    EXPECT_EQ(net, nullptr) << "a refused context yields no identity";
    EXPECT_EQ(sec_receive_sec_context(s, &in, &out), SEC_E_REFUSED) << "nor a second try";
    sec_end_context(s);
    if (c.tcp) {
      ::close(server_fd);
      ::close(tcp_client);
    }
  }
  ::close(lst);

  // A finished context takes no further token.
  LocalPair p;
  p.connect_here();
  sec_context_t s = 0, c = 0;
  local_exchange(p, false, &s, &c);
  Bytes again = token(0x82, 1, 1, 36);
  sec_buffer_s in = view(again), out{};
  EXPECT_EQ(sec_receive_sec_context(s, &in, &out), SEC_E_REFUSED);
  sec_end_context(s);
  sec_end_context(c);
}

TEST(ServerRefusals, ListsWithNothingInCommonGiveEight) {
  struct Case {
    const char* what;
    Bytes list;
    unsigned transport;
  };
  const Case cases[] = {{"empty", {}, SEC_F_LOCAL},
                        {"not a list", {0x82, 1, 0, 0, 0, 1}, SEC_F_LOCAL},
                        {"ragged", {0x81, 1, 0, 0, 1}, SEC_F_LOCAL},
                        {"only none", {0x81, 1, 0, 0, 0, 0}, SEC_F_LOCAL},
                        {"local mechanism on a TCP connection", {0x81, 1, 0, 0, 0, 1}, SEC_F_REMOTE},
                        {"nine codes", Bytes(2 + 36, 0), SEC_F_LOCAL}};
  for (const Case& c : cases) {
    Bytes l = c.list;
    if (l.size() == 38) l[0] = 0x81, l[1] = 1;
    sec_buffer_s in = view(l), out{};
    EXPECT_EQ(sec_reconcile_auth_methods(service(), c.transport, &in, &out), SEC_E_NOCOMMON) << c.what;
  }
  Bytes both = {0x81, 1, 0, 0, 0, 2, 0, 0, 0, 1};
  sec_buffer_s in = view(both), out{};
  ASSERT_EQ(sec_reconcile_auth_methods(service(), SEC_F_LOCAL, &in, &out), 0);
  EXPECT_EQ(take(out), (Bytes{0x81, 1, 0, 0, 0, 1})) << "the server's own mechanism for the transport";
}

TEST(Contexts, ManyThreadsSignOnTheirOwnContexts) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&failures] {
      for (int round = 0; round < 20; ++round) {
        LocalPair p;
        p.connect_here();
        sec_context_t s = 0, c = 0;
        local_exchange(p, true, &s, &c);
        Bytes data(512, static_cast<std::uint8_t>(round));
        sec_buffer_s b[1] = {view(data)}, sig{};
        if (sec_sign_data_v(c, b, 1, &sig) != 0 || sec_verify_data_v(s, b, 1, &sig) != 0) ++failures;
        sec_release_buffer(&sig);
        sec_end_context(s);
        sec_end_context(c);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Buffers, ReleaseFreesOnlyTheBytes) {
  sec_buffer_s b{};
  ASSERT_EQ(sec_client_methods(SEC_F_REMOTE, &b), 0);
  EXPECT_EQ(take(b), (Bytes{0x81, 1, 0, 0, 0, 2}));
  EXPECT_EQ(b.length, 0);
  EXPECT_EQ(b.value, nullptr);
  EXPECT_EQ(sec_release_buffer(nullptr), 0);
  ::setenv("KZ_SEC_MECH", "none", 1);
  ASSERT_EQ(sec_client_methods(SEC_F_LOCAL, &b), 0);
  EXPECT_EQ(take(b), (Bytes{0x81, 1, 0, 0, 0, 0}));
  ::unsetenv("KZ_SEC_MECH");
  ASSERT_EQ(sec_client_methods(SEC_F_LOCAL, &b), 0);
  EXPECT_EQ(take(b), (Bytes{0x81, 1, 0, 0, 0, 1})) << "the variable is read at every call";
}

}  // namespace
