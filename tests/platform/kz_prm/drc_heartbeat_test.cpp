// Management-domain nodes as two engines in this process see each other
// (127.0.0.1 and 127.0.0.2 on one port, a clock the test moves): heartbeats
// make a node reachable with the token it announces, silence makes it
// unreachable, a restart (or being given up and added again by the other side)
// shows as unreachable then reachable, addresses go up and down; a node that
// heartbeats less often than this one (a server tuned apart from its nodes)
// is waited for as many of its own intervals; with host keys a heartbeat that does not verify asks the caller to
// read the keys again, and a reachable node that still fails is to be
// suspended; a suspended node is not heard until it is resumed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/kz_mss/typed_key.h"
#include "platform/kz_prm/engine/engine.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace kzprm {
namespace {

constexpr int32_t kServerOfB = 1 | kPrmTokenServer;       // A as B sees it
constexpr int32_t kManagedB = 5 | kPrmTokenManagedNode;  // B as A sees it

std::vector<PrmResult_t> gEvents;
std::vector<std::pair<int32_t, int>> gIp;
int gRefreshCalls = 0;
Engine* gRefreshEngine = nullptr;
const sec_key_s* gRefreshKey = nullptr;

void onResult(PrmResult_t r) {
  if (r.RC == PRM_RC_NODE_EVENT) gEvents.push_back(r);
}
void onIp(int token, uint32_t, int state) { gIp.emplace_back(token, state); }
int onRefresh(int token, int* status) {
  ++gRefreshCalls;
  *status = 0;
  if (gRefreshEngine && gRefreshKey) {
    gRefreshEngine->changePublicKey(token, gRefreshKey);
    *status = PRM_DRC_SECKEY_NEW_REM;
  }
  return 0;
}

uint32_t addr(const char* a) { return inet_addr(a); }

int socketAt(const char* address, uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr(address);
  sa.sin_port = htons(*port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

struct Keys {
  sec_key_s pvt{}, pub{};
  Keys() { EXPECT_EQ(sec_generate_typed_key(SEC_C_KEYTYPE_RSA512_SHA, &pvt, &pub), 0); }
  ~Keys() {
    sec_release_typed_key(&pvt);
    sec_release_typed_key(&pub);
  }
};

class DrcHeartbeats : public ::testing::Test {
 protected:
  void SetUp() override {
    gEvents.clear();
    gIp.clear();
    gRefreshCalls = 0;
    gRefreshEngine = nullptr;
    gRefreshKey = nullptr;
    fdA_ = socketAt("127.0.0.1", &port_);
    ASSERT_GE(fdA_, 0);
  }

  // An engine on `address` of the shared port, with its user token and key.
  std::unique_ptr<Engine> open(const char* address, int32_t token, const sec_key_s* key, int fd = -1,
                               const std::string& domainKey = "") {
    auto e = std::make_unique<Engine>([this] { return now_; });
    uint16_t port = port_;
    if (fd < 0) fd = socketAt(address, &port);
    EXPECT_GE(fd, 0) << "no socket at " << address << ":" << port_;
    OpenRequest req;
    req.kind = InitKind::kDrc;
    req.portArg = "port=" + std::to_string(port_);
    req.adoptFd = fd;
    req.callback = onResult;
    if (!domainKey.empty()) {
      req.env.keyFilePath = keyFile(domainKey);
      req.env.localNode = -1;
    }
    int sel = -1;
    EXPECT_EQ(e->open(req, &sel), 0) << e->lastError();
    Engine::DrcOptions o;
    o.userToken = token;
    o.ipStat = onIp;
    o.refreshKeys = onRefresh;
    o.localPrivateKey = key;
    e->setDrcOptions(o);
    return e;
  }
  // Both send their heartbeats and read what came.
  void round(Engine& a, Engine& b) {
    a.redriveHeartbeat();
    b.redriveHeartbeat();
    for (int i = 0; i < 4; ++i) {
      drain(a);
      drain(b);
      usleep(2000);
    }
  }
  static void drain(Engine& e) {
    for (int i = 0; i < 20; ++i) {
      uint8_t buf[64];
      int len = sizeof buf;
      int32_t t = -1;
      if (e.recvFrom(&t, buf, &len, nullptr) == PRM_RECV_NODATA) break;
    }
  }
  std::vector<int> events(int32_t token) const {
    std::vector<int> out;
    for (const PrmResult_t& r : gEvents)
      if (r.Node == token) out.push_back(r.Errno);
    return out;
  }

  // A domain key file of the hex key, private to the test.
  static std::string keyFile(const std::string& hexKey) {
    char t[] = "/tmp/kz_prm_drc_key.XXXXXX";
    int fd = mkstemp(t);
    if (fd < 0) return "";
    std::string line = hexKey + "\n";
    EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fd);
    keyFiles().push_back(t);
    return t;
  }
  static std::vector<std::string>& keyFiles() {
    static std::vector<std::string> files;
    return files;
  }
  void TearDown() override {
    for (const std::string& f : keyFiles()) unlink(f.c_str());
    keyFiles().clear();
  }
  // The key-refusal kinds B was told of for A.
  std::vector<int> refusals(int32_t token) const {
    std::vector<int> out;
    for (const PrmResult_t& r : gEvents)
      if (r.Node == token && r.Errno == PRM_EVENT_KEY_REFUSED) out.push_back(r.UseCnt);
    return out;
  }

  int64_t now_ = 5000000;
  uint16_t port_ = 0;
  int fdA_ = -1;
};

TEST_F(DrcHeartbeats, ReachabilityFollowsHeartbeatsAndARestartShows) {
  auto a = open("127.0.0.1", 11, nullptr, fdA_);
  auto b = open("127.0.0.2", 8, nullptr);
  ASSERT_EQ(a->addDrcNode(kManagedB, std::span<const uint32_t>(std::vector<uint32_t>{addr("127.0.0.2")}), 2), 0);
  ASSERT_EQ(b->addDrcNode(kServerOfB, std::span<const uint32_t>(std::vector<uint32_t>{addr("127.0.0.1")}), 2), 0);
  int32_t level = 0;
  EXPECT_NE(a->remoteToken(kManagedB, &level), 0) << "no token before a heartbeat";
  round(*a, *b);
  EXPECT_EQ(events(kManagedB), std::vector<int>{PRM_EVENT_REACHABLE});
  EXPECT_EQ(events(kServerOfB), std::vector<int>{PRM_EVENT_REACHABLE});
  ASSERT_EQ(a->remoteToken(kManagedB, &level), 0);
  EXPECT_EQ(level, 8);
  ASSERT_EQ(b->remoteToken(kServerOfB, &level), 0);
  EXPECT_EQ(level, 11);
  EXPECT_EQ(a->addressState(kManagedB, addr("127.0.0.2")), PRM_IP_UP);
  ASSERT_FALSE(gIp.empty());
  EXPECT_EQ(gIp.back().second, PRM_IP_UP);

  // B falls silent: 4 heartbeat intervals later A gives it up.
  gEvents.clear();
  gIp.clear();
  now_ += 3000;
  a->redriveHeartbeat();
  EXPECT_TRUE(events(kManagedB).empty()) << "unreachable before its time";
  now_ += 1500;
  a->redriveHeartbeat();
  EXPECT_EQ(events(kManagedB), std::vector<int>{PRM_EVENT_UNREACHABLE});
  EXPECT_EQ(a->addressState(kManagedB, addr("127.0.0.2")), PRM_IP_DN);
  ASSERT_EQ(gIp.size(), 1u);
  EXPECT_EQ(gIp[0], std::make_pair(kManagedB, static_cast<int>(PRM_IP_DN)));
  timeval tv{};
  a->nextHeartbeatTime(&tv);
  EXPECT_GE(tv.tv_sec, 0) << "heartbeats go on for a node that is added";

  // Heard again: reachable. Then a new instance of B: gone and back.
  gEvents.clear();
  round(*a, *b);
  EXPECT_EQ(events(kManagedB), std::vector<int>{PRM_EVENT_REACHABLE});
  gEvents.clear();
  b.reset();
  b = open("127.0.0.2", 9, nullptr);
  ASSERT_EQ(b->addDrcNode(kServerOfB, std::span<const uint32_t>(std::vector<uint32_t>{addr("127.0.0.1")}), 2), 0);
  now_ += 1000;
  round(*a, *b);
  EXPECT_EQ(events(kManagedB), (std::vector<int>{PRM_EVENT_UNREACHABLE, PRM_EVENT_REACHABLE}));
  ASSERT_EQ(a->remoteToken(kManagedB, &level), 0);
  EXPECT_EQ(level, 9) << "the new instance's token";

  // A gives B up and adds it again while B still hears it: B learns it from
  // A's heartbeats, as if A had restarted.
  gEvents.clear();
  ASSERT_EQ(a->removeDrcNode(kManagedB), 0);
  ASSERT_EQ(a->addDrcNode(kManagedB, std::span<const uint32_t>(std::vector<uint32_t>{addr("127.0.0.2")}), 2), 0);
  now_ += 1000;
  round(*a, *b);
  EXPECT_EQ(events(kServerOfB), (std::vector<int>{PRM_EVENT_UNREACHABLE, PRM_EVENT_REACHABLE}));
  EXPECT_EQ(events(kManagedB), (std::vector<int>{PRM_EVENT_REMOVED, PRM_EVENT_REACHABLE}));
}

// A (a management server) heartbeats every 12 s, B (its node) keeps the
// library's 1 s and 4 beats: from A's first heartbeat on, which says A's
// interval, B waits 4 of A's intervals, not 4 s; a silent A is still given up.
TEST_F(DrcHeartbeats, ANodeThatHeartbeatsLessOftenIsWaitedForItsOwnIntervals) {
  auto a = open("127.0.0.1", 11, nullptr, fdA_);
  auto b = open("127.0.0.2", 8, nullptr);
  ASSERT_EQ(a->tuneHeartbeat(12, 8), 0);
  ASSERT_EQ(a->addDrcNode(kManagedB, std::span<const uint32_t>(std::vector<uint32_t>{addr("127.0.0.2")}), 2), 0);
  ASSERT_EQ(b->addDrcNode(kServerOfB, std::span<const uint32_t>(std::vector<uint32_t>{addr("127.0.0.1")}), 2), 0);
  round(*a, *b);
  ASSERT_EQ(events(kServerOfB), std::vector<int>{PRM_EVENT_REACHABLE});
  // Every 12 s from now on: heard in time, however long B's own tuning says.
  for (int beat = 0; beat < 4; ++beat) {
    for (int s = 0; s < 12; ++s) {
      now_ += 1000;
      b->redriveHeartbeat();
      drain(*a);
    }
    round(*a, *b);
  }
  EXPECT_EQ(events(kServerOfB), std::vector<int>{PRM_EVENT_REACHABLE}) << "B gave A up between its heartbeats";
  EXPECT_EQ(events(kManagedB), std::vector<int>{PRM_EVENT_REACHABLE});
  // A falls silent: 4 of its 12 s intervals later B gives it up.
  gEvents.clear();
  now_ += 47000;
  b->redriveHeartbeat();
  EXPECT_TRUE(events(kServerOfB).empty()) << "given up before 4 of its intervals";
  now_ += 2000;
  b->redriveHeartbeat();
  EXPECT_EQ(events(kServerOfB), std::vector<int>{PRM_EVENT_UNREACHABLE});
}

// A's heartbeats (made here, sent from A's address) say how often A beats: B,
// tuned to 1 s and 4 beats, waits 4 of A's intervals, but never longer than 4
// of the longest interval a tuning gives, whatever A says; one peer cannot
// make the others wait an hour before they count it gone. A tuning above that
// longest interval is refused.
TEST_F(DrcHeartbeats, AnIntervalLongerThanAnyTuningGivesIsWaitedForOnlyThatLong) {
  {
    auto b = open("127.0.0.2", 8, nullptr);
    for (int f : {kPrmMaxHbFrequency + 1, 3600}) EXPECT_NE(b->tuneHeartbeat(f, 4), 0) << f << " s";
    EXPECT_EQ(b->tuneHeartbeat(kPrmMaxHbFrequency, 4), 0);
  }
  const int64_t longest = int64_t{kPrmMaxHbFrequency} * 1000;
  struct Case {
    uint32_t saidMs;
    int64_t waitedMs;  // 4 of the intervals taken
  } cases[] = {{12000, 4 * 12000}, {899000, 4 * longest}, {900000, 4 * longest}, {3600000, 4 * longest},
               {0xFFFFFFFFu, 4 * longest}};
  uint64_t boot = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saidMs);
    gEvents.clear();
    auto b = open("127.0.0.2", 8, nullptr);
    ASSERT_EQ(b->addDrcNode(kServerOfB, std::span<const uint32_t>(std::vector<uint32_t>{addr("127.0.0.1")}), 2), 0);
    wire::Heartbeat hb;
    hb.common.domain = 1;  // to a managed node
    hb.common.boot = ++boot;
    hb.seq = 1;
    hb.token = 11;
    hb.view = 1;
    hb.intervalMs = c.saidMs;
    uint8_t bytes[wire::kHeartbeatSize];
    wire::encodeHeartbeat(hb, 0, bytes);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr("127.0.0.2");
    to.sin_port = htons(port_);
    ASSERT_EQ(sendto(fdA_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sizeof bytes));
    for (int i = 0; i < 20 && events(kServerOfB).empty(); ++i) {
      usleep(2000);
      drain(*b);
    }
    ASSERT_EQ(events(kServerOfB), std::vector<int>{PRM_EVENT_REACHABLE});
    now_ += c.waitedMs - 1000;
    b->redriveHeartbeat();
    EXPECT_TRUE(events(kServerOfB).size() == 1) << "given up before 4 of the intervals taken";
    now_ += 2000;
    b->redriveHeartbeat();
    EXPECT_EQ(events(kServerOfB), (std::vector<int>{PRM_EVENT_REACHABLE, PRM_EVENT_UNREACHABLE}))
        << "still waited for after 4 of the longest intervals a tuning gives";
  }
}

// A's datagrams fail B's domain key: while B does not hear A, it is told so
// and why, at once and then once a heartbeat limit (4 s here) while they go
// on. A node B hears stays heard: a datagram from its address that fails the
// key (anyone can send one) is only refused.
TEST_F(DrcHeartbeats, ANodeWhoseDatagramsFailTheDomainKeyIsReportedUnheardAndWhy) {
  const std::string k1 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string k2 = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
  struct Case {
    const char* what;
    std::string keyA, keyB;
    int kind;  // what B hears of A (0: A is heard)
  } cases[] = {{"another key", k1, k2, PRM_KEY_OTHER},
               {"A has none", "", k2, PRM_KEY_PLAIN},
               {"B has none", k1, "", PRM_KEY_KEYED},
               {"one key", k1, k1, 0}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gEvents.clear();
    auto a = open("127.0.0.1", 11, nullptr, first ? fdA_ : -1, c.keyA);
    first = false;
    auto b = open("127.0.0.2", 8, nullptr, -1, c.keyB);
    ASSERT_EQ(a->addDrcNode(kManagedB, std::span<const uint32_t>(std::vector<uint32_t>{addr("127.0.0.2")}), 2), 0);
    ASSERT_EQ(b->addDrcNode(kServerOfB, std::span<const uint32_t>(std::vector<uint32_t>{addr("127.0.0.1")}), 2), 0);
    round(*a, *b);
    if (c.kind == 0) {
      ASSERT_EQ(events(kServerOfB), std::vector<int>{PRM_EVENT_REACHABLE});
      // A plain heartbeat from A's address (B is keyed): refused, A still heard.
      wire::Heartbeat hb;
      hb.common.domain = 1;
      hb.common.boot = 5;
      hb.seq = 99;
      uint8_t bytes[wire::kHeartbeatSize];
      wire::encodeHeartbeat(hb, 0, bytes);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = addr("127.0.0.2");
      to.sin_port = htons(port_);
      ASSERT_EQ(sendto(fdA_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(sizeof bytes));
      usleep(5000);
      drain(*b);
      EXPECT_EQ(events(kServerOfB), std::vector<int>{PRM_EVENT_REACHABLE}) << "a forged datagram made A look gone";
      EXPECT_TRUE(b->drcReachable(kServerOfB));
      continue;
    }
    EXPECT_EQ(refusals(kServerOfB), std::vector<int>{c.kind});
    const std::vector<int> heard = events(kServerOfB);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), PRM_EVENT_REACHABLE), 0) << "A was heard";
    now_ += 1000;
    round(*a, *b);
    EXPECT_EQ(refusals(kServerOfB).size(), 1u) << "told again within the heartbeat limit";
    now_ += 4000;
    round(*a, *b);
    EXPECT_EQ(refusals(kServerOfB), (std::vector<int>{c.kind, c.kind})) << "not told again after the limit";
  }
}

TEST_F(DrcHeartbeats, HostKeysDecideAndASuspendedNodeIsNotHeardUntilResumed) {
  Keys bKeys, otherKeys;
  auto a = open("127.0.0.1", 11, nullptr, fdA_);
  auto b = open("127.0.0.2", 11, &bKeys.pvt);
  std::vector<uint32_t> toB{addr("127.0.0.2")}, toA{addr("127.0.0.1")};
  // Required, and A knows B's key: B is reachable.
  ASSERT_EQ(a->addDrcNode(kManagedB, toB, 4, &bKeys.pub), 0);
  ASSERT_EQ(b->addDrcNode(kServerOfB, toA, 1), 0);
  round(*a, *b);
  EXPECT_EQ(events(kManagedB), std::vector<int>{PRM_EVENT_REACHABLE});
  EXPECT_EQ(gRefreshCalls, 0);

  // B's host key changes; A still holds the old one: A asks for the keys
  // again, and with no new key B is to be suspended.
  gEvents.clear();
  ASSERT_EQ(b->changePrivateKey(&otherKeys.pvt), 0);
  now_ += 1000;
  round(*a, *b);
  EXPECT_EQ(gRefreshCalls, 1);
  EXPECT_EQ(events(kManagedB), std::vector<int>{PRM_EVENT_SUSPEND});
  EXPECT_FALSE(a->drcReachable(kManagedB));
  ASSERT_EQ(a->suspendDrcNode(kManagedB, true), 0);

  // Suspended: heard no more, even once the key is right.
  gEvents.clear();
  gRefreshEngine = a.get();
  gRefreshKey = &otherKeys.pub;
  for (int i = 0; i < 3; ++i) {
    now_ += 1000;
    round(*a, *b);
  }
  EXPECT_TRUE(events(kManagedB).empty());
  EXPECT_EQ(gRefreshCalls, 1) << "nothing of a suspended node is looked at";
  // Resumed: the next heartbeat fails with the old key, the refresh gives the
  // new one, and it verifies.
  ASSERT_EQ(a->suspendDrcNode(kManagedB, false), 0);
  now_ += 1000;
  round(*a, *b);
  EXPECT_EQ(gRefreshCalls, 2);
  EXPECT_EQ(events(kManagedB), std::vector<int>{PRM_EVENT_REACHABLE});

  // A node without a key under the required policy is never reachable; with
  // policy 2 an unsigned heartbeat is taken.
  struct Case {
    int policy;
    bool reachable;
  } cases[] = {{4, false}, {2, true}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("policy " + std::to_string(c.policy));
    gEvents.clear();
    ASSERT_EQ(a->removeDrcNode(kManagedB), 0);
    ASSERT_EQ(b->changePrivateKey(nullptr), 0);
    ASSERT_EQ(a->addDrcNode(kManagedB, toB, c.policy, c.policy == 4 ? nullptr : &bKeys.pub), 0);
    now_ += 1000;
    round(*a, *b);
    EXPECT_EQ(a->drcReachable(kManagedB), c.reachable);
  }
}

}  // namespace
}  // namespace kzprm
