// The ping collection's timing and bookkeeping on a wire of the test's own,
// driven by a clock the test moves: how many requests a silent address gets
// and how far apart, when it is given up, that a host-name target is matched
// by its address, that timed-out targets stop counting as awaited, that two
// collections running side by side never take each other's replies, and that
// a clock set back keeps the intervals running.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "domainmgrd/ping/kz_ping.h"
#include "domainmgrd/ping/ping_collection.h"

namespace {

using namespace dmg;

// Runs PingCollection and the one-shot calls on FakeWire, which is handed over twice, as the port
// and as the clock. A send to an address in live queues a reply, due after that address's delay,
// on the open sockets; wait() moves the clock to the due time or through the whole time-out, and
// receiveFrom() hands out what has fallen due. No real time passes, so spacing and give-up times
// can be checked closely. The tests read them from the sent log, which also holds requests that
// get no answer.
long usecs(const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; }

// A wire like the kernel's raw ICMP sockets: a request to a live address is
// answered after the address's delay, and the reply reaches every open
// socket; the clock only moves when the collection waits or sleeps.
class FakeWire : public IcmpPort, public PingClock {
 public:
  struct Sent {
    long at;
    std::string to;
    int fd;
  };
  std::map<std::string, long> live;             // address -> reply delay (us)
  std::map<std::string, std::string> names;     // host name -> address
  std::set<int> dropFrom;                       // sockets whose requests are lost
  std::vector<Sent> sent;
  // Starts at 1000 s, so the test that sets the clock back by 5 s stays well above zero.
  long clock = 1000L * 1000000L;

  timeval now() override { return {clock / 1000000L, clock % 1000000L}; }
  void sleepUsecs(long u) override { clock += u; }

  int open() override {
    int fd = next_++;
    // Indexing creates the queue, and from then on the socket gets a copy of each reply on the
    // wire.
    queues_[fd];
    return fd;
  }
  void close(int fd) override { queues_.erase(fd); }
  // Logs the request before deciding its fate. One to a silent address, or from a socket in
  // dropFrom, still reports all its bytes as sent, so the sender cannot tell that no answer will
  // come.
  long sendTo(int fd, const unsigned char* p, std::size_t n, const in_addr& to) override {
    char text[16];
    inet_ntop(AF_INET, &to, text, sizeof text);
    sent.push_back({clock, text, fd});
    auto l = live.find(text);
    if (l == live.end() || dropFrom.count(fd)) return static_cast<long>(n);
    // The request comes back behind a 20-byte IPv4 header (0x45), with the address it was sent to
    // as the source, because that is what a target is matched by.
    std::vector<unsigned char> d(20 + n, 0);
    d[0] = 0x45;
    std::memcpy(d.data() + 12, &to, 4);
    in_addr me{};
    inet_pton(AF_INET, "10.0.0.1", &me);
    std::memcpy(d.data() + 16, &me, 4);
    std::memcpy(d.data() + 20, p, n);
    d[20] = 0;  // echo reply, identifier and sequence as sent
    // Other collections' sockets get the reply too, so a collection that ignored the sequence
    // number would take it for its own.
    for (auto& q : queues_) q.second.push_back({clock + l->second, to, d});
    return static_cast<long>(n);
  }
  int wait(int fd, timeval* timeout) override {
    // A null time-out counts as 0 here: look once and do not wait.
    long limit = timeout ? usecs(*timeout) : 0;
    long due = -1;
    // Delays differ between addresses, so the first datagram queued need not be the first due and
    // the whole queue is searched.
    for (const Datagram& g : queues_[fd])
      if (due < 0 || g.due < due) due = g.due;
    if (due >= 0 && due <= clock + limit) {
      // The clock moves forward to the due time and never back for a datagram that is already due.
      // With a delay of 300000 us and a time-out of 1 s, the call returns after 300000 us.
      if (due > clock) clock = due;
      return 1;
    }
    clock += limit;
    return 0;
  }
  long receiveFrom(int fd, unsigned char* b, std::size_t n, in_addr* from) override {
    auto& q = queues_[fd];
    auto first = q.end();
    // Picks the earliest datagram already due, and of several due at the same moment the one sent
    // first. If the rest are still on their way, the result is -1.
    for (auto it = q.begin(); it != q.end(); ++it)
      if (it->due <= clock && (first == q.end() || it->due < first->due)) first = it;
    if (first == q.end()) return -1;
    std::size_t len = std::min(n, first->bytes.size());
    std::memcpy(b, first->bytes.data(), len);
    *from = first->from;
    // Comes last because erasing invalidates the iterator that the bytes, the length and the
    // sender were read through.
    q.erase(first);
    return static_cast<long>(len);
  }
  bool resolve(const char* name, in_addr* out, std::string* official) override {
    auto it = names.find(name);
    if (official) official->assign(it != names.end() ? std::string(name) + ".example" : "");
    return inet_pton(AF_INET, it != names.end() ? it->second.c_str() : name, out) == 1;
  }

  std::vector<long> sendTimes(const std::string& to) const {
    std::vector<long> r;
    for (const Sent& s : sent)
      if (s.to == to) r.push_back(s.at);
    return r;
  }

 private:
  struct Datagram {
    long due;
    in_addr from;
    std::vector<unsigned char> bytes;
  };
  std::map<int, std::deque<Datagram>> queues_;
  // Counts up and is never reset, so a closed descriptor is not given out again and sent entries
  // stay tied to one socket.
  int next_ = 3;
};

// Steps the collection until it completes; false when it never does.
bool drive(PingCollection& c, int steps = 100000) {
  // The step limit turns a collection that never completes into a failed check instead of an
  // endless loop.
  for (int i = 0; i < steps && !c.IsPingComplete(); ++i) c.doPingReceive(nullptr);
  return c.IsPingComplete();
}

// One silent address is asked beside a live one, under settings that are zero, usable or too
// small. The wire's clock then gives the gaps between tries and the time of giving up.
TEST(PingCollectionTiming, SilentAddressGetsItsTriesSpacedAndIsGivenUpHalfASecondAfterTheLast) {
  struct Case {
    int maxtry;
    long host, ping;
    std::size_t tries;
    long spacing;
  } cases[] = {
      {0, 0, 0, 3, 800000},            // the defaults
      {5, 100000, 1000, 5, 100000},    // kept as given
      {1, 99999, 999, 3, 800000},      // too small: the defaults again
  };
  for (const Case& k : cases) {
    FakeWire w;
    w.live["10.0.0.7"] = 2000;
    // The wire is declared before the collection that keeps using it, so it is destroyed after it.
    PingCollection c(&w, &w);
    c.addTarget("10.0.0.9", nullptr, 0);  // silent
    c.addTarget("10.0.0.7", nullptr, 1);
    ASSERT_GE(c.initPing(k.maxtry, k.host, k.ping), 0);
    ASSERT_TRUE(drive(c));
    std::vector<long> t = w.sendTimes("10.0.0.9");
    ASSERT_EQ(t.size(), k.tries) << "maxtry " << k.maxtry;
    // A try goes out at the first step past the interval, so a gap is a little longer than the
    // spacing. A step here takes about 10 ms, and 30000 us leaves room for a few of them.
    for (std::size_t i = 1; i < t.size(); ++i) {
      EXPECT_GT(t[i] - t[i - 1], k.spacing) << "maxtry " << k.maxtry << " try " << i;
      EXPECT_LT(t[i] - t[i - 1], k.spacing + 30000) << "maxtry " << k.maxtry << " try " << i;
    }
    // drive() stops at the step that completes the collection, so the clock still shows the moment
    // of giving up.
    EXPECT_GT(w.clock - t.back(), 500000) << "given up half a second after the last try";
    EXPECT_LT(w.clock - t.back(), 530000);
    EXPECT_EQ(c.getTarget(0)->state, PING_UNREACHABLE);
    EXPECT_EQ(c.getTarget(1)->state, PING_REACHABLE);
    EXPECT_EQ(w.sendTimes("10.0.0.7").size(), 1u) << "an address that answered is not asked again";
    EXPECT_EQ(c.getNumReplyOutstanding(), 0) << "nothing is awaited once every target is decided";
  }
}

TEST(PingCollectionTiming, HostNamesAreResolvedAndMatchedByAddress) {
  FakeWire w;
  w.names["node2.example"] = "10.0.0.2";
  w.names["node2-alias"] = "10.0.0.2";
  w.live["10.0.0.2"] = 1000;
  PingCollection c(&w, &w);
  c.addTarget("node2.example", nullptr, 0);
  c.addTarget("node2-alias", nullptr, 1);  // the same address under another name
  // An unknown name must end as unreachable, or the collection would never complete.
  c.addTarget("no-such-host", nullptr, 2);
  ASSERT_GE(c.initPing(0, 0, 0), 0);
  ASSERT_TRUE(drive(c));
  EXPECT_EQ(c.getTarget(0)->state, PING_REACHABLE);
  EXPECT_STREQ(c.getTarget(0)->response.RespAddr, "10.0.0.2");
  EXPECT_STREQ(c.getTarget(0)->resolved, "10.0.0.2");
  EXPECT_EQ(c.getTarget(1)->state, PING_REACHABLE) << "each request's reply answers one of the two";
  EXPECT_EQ(c.getTarget(2)->state, PING_UNREACHABLE);
  EXPECT_EQ(c.findTarget("node2.example"), c.getTarget(0)) << "targets are still found by the text given";
}

TEST(PingCollectionTiming, TimedOutTargetsStopBeingAwaited) {
  FakeWire w;
  w.live["10.0.0.7"] = 1000;
  PingCollection c(&w, &w);
  c.addTarget("10.0.0.9", nullptr, 0);
  ASSERT_GE(c.initPing(0, 0, 0), 0);
  ASSERT_TRUE(drive(c));
  EXPECT_EQ(c.getTarget(0)->state, PING_UNREACHABLE);
  EXPECT_EQ(c.getNumReplyOutstanding(), 0);
  // A target added now is asked at once: no wait for the given-up requests.
  c.addTarget("10.0.0.7", nullptr, 1);
  long before = w.clock;
  // A single step has to send the request, and the next checks find it logged at the clock's value
  // from before that step.
  c.doPingReceive(nullptr);
  ASSERT_EQ(w.sendTimes("10.0.0.7").size(), 1u);
  EXPECT_EQ(w.sendTimes("10.0.0.7")[0], before);
  ASSERT_TRUE(drive(c));
  EXPECT_EQ(c.getTarget(1)->state, PING_REACHABLE);

  // Disabling and retrying a target with requests under way drop them too.
  PingCollection d(&w, &w);
  d.addTarget("10.0.0.9", nullptr, 0);
  d.addTarget("10.0.0.8", nullptr, 1);
  ASSERT_GE(d.initPing(0, 0, 0), 0);
  // Neither address is live, so both requests stay open. The loop is bounded, and the assertion
  // after it makes sure that both really went out.
  for (int i = 0; i < 100 && d.getNumReplyOutstanding() < 2; ++i) d.doPingReceive(nullptr);
  ASSERT_EQ(d.getNumReplyOutstanding(), 2);
  d.disableTarget(d.getTarget(0));
  d.retryTarget(d.getTarget(1));
  EXPECT_EQ(d.getNumReplyOutstanding(), 0);
  EXPECT_EQ(d.getTarget(0)->state, PING_DISABLED);
}

TEST(PingCollectionTiming, CollectionsSideBySideNeverTakeEachOthersReplies) {
  FakeWire w;
  w.live["10.0.0.5"] = 3000;
  PingCollection a(&w, &w), b(&w, &w);
  EXPECT_NE(a.getSequence(), b.getSequence());
  a.addTarget("10.0.0.5", nullptr, 0);
  b.addTarget("10.0.0.5", nullptr, 0);
  // initPing returns the collection's socket, which is used below to lose this collection's
  // requests and not the other's.
  int fa = a.initPing(0, 0, 0);
  ASSERT_GE(b.initPing(0, 0, 0), 0);
  w.dropFrom.insert(fa);  // a's requests are lost; b's are answered
  // The two take turns on one clock. The reply to b also lands in a's queue, from the very address
  // a is waiting for, and differs from a's own just by its sequence number.
  for (int i = 0; i < 100000 && !(a.IsPingComplete() && b.IsPingComplete()); ++i) {
    a.doPingReceive(nullptr);
    b.doPingReceive(nullptr);
  }
  EXPECT_EQ(b.getTarget(0)->state, PING_REACHABLE);
  EXPECT_EQ(a.getTarget(0)->state, PING_UNREACHABLE) << "a took b's reply for its own";
}

TEST(PingCollectionTiming, AClockSetBackKeepsTheIntervalsRunning) {
  FakeWire w;
  PingCollection c(&w, &w);
  c.addTarget("10.0.0.9", nullptr, 0);
  ASSERT_GE(c.initPing(0, 0, 0), 0);
  c.doPingReceive(nullptr);
  ASSERT_EQ(w.sent.size(), 1u);
  long first = w.sent[0].at;
  for (int i = 0; i < 20; ++i) c.doPingReceive(nullptr);  // 0.2 s later
  // The first request was logged at about 1000 s and the clock now falls from about 1000.2 s to
  // 995.2 s, so that request seems to lie in the future.
  w.clock -= 5000000;                                      // set back by 5 s
  long setBack = w.clock;
  while (w.sent.size() < 2 && w.clock < setBack + 3000000) c.doPingReceive(nullptr);
  ASSERT_EQ(w.sent.size(), 2u);
  // Adding the 5 s puts the second request back on the old time scale: one sent at 995.81 s counts
  // as 1000.81 s, or 0.81 s after the first.
  long waited = (w.sent[1].at + 5000000) - first;
  EXPECT_GT(waited, 800000) << "the second try still keeps its interval";
  EXPECT_LT(waited, 830000) << "and does not wait 5 s longer";
}

TEST(PingCollectionTiming, CompletionAndDisabling) {
  FakeWire w;
  w.live["10.0.0.7"] = 1000;
  PingCollection empty(&w, &w);
  ASSERT_GE(empty.initPing(0, 0, 0), 0);
  empty.doPingReceive(nullptr);
  EXPECT_TRUE(empty.IsPingComplete()) << "no targets: complete after the first step";

  PingCollection c(&w, &w);
  c.addTarget("10.0.0.7", nullptr, 0);
  c.addTarget("10.0.0.9", nullptr, 1);
  ASSERT_GE(c.initPing(0, 0, 0), 0);
  while (c.getTarget(0)->state != PING_REACHABLE || c.getTarget(1)->state != PING_SENT) c.doPingReceive(nullptr);
  c.disableTarget(c.getTarget(0));
  c.disableTarget(c.getTarget(1));
  EXPECT_EQ(c.getTarget(0)->state, PING_REACHABLE) << "a reachable target stays reachable";
  EXPECT_EQ(c.getTarget(1)->state, PING_DISABLED);
  // Counted after both targets are disabled, so a request sent while the collection finishes would
  // show up as a difference.
  std::size_t sends = w.sent.size();
  ASSERT_TRUE(drive(c));
  EXPECT_EQ(w.sent.size(), sends) << "a disabled target is not asked again";
  c.addTarget("10.0.0.7", nullptr, 2);
  EXPECT_FALSE(c.IsPingComplete()) << "a new target reopens the round";
}

TEST(PingCollectionTiming, MadeFromAnAddressListAndEmptiedAgain) {
  FakeWire w;
  w.live["10.0.0.7"] = 1000;
  const char* addrs[] = {"10.0.0.7", "10.0.0.9", "10.0.0.8"};
  // The count limits how much of the list is read: the third address is never added, and the list
  // needs no null at its end.
  PingCollection c(2, addrs, &w, &w);
  ASSERT_EQ(c.getNumTargets(), 2) << "only the first two addresses were asked for";
  EXPECT_STREQ(c.getTarget(1)->pAddr, "10.0.0.9");
  ASSERT_GE(c.initPing(0, 0, 0), 0);
  ASSERT_TRUE(drive(c));
  c.eraseAllTargets();
  EXPECT_EQ(c.getNumTargets(), 0);
  EXPECT_EQ(c.getNumCompleted(), 0);
  EXPECT_FALSE(c.IsPingComplete()) << "an emptied collection is not complete until a step finds it empty";
  c.doPingReceive(nullptr);
  EXPECT_TRUE(c.IsPingComplete());
}

// A wire whose sends go out short or fail.
class ShortWire : public FakeWire {
 public:
  // What sendTo() reports in place of the real length: 10 stands for a partial send, and -1, set
  // later by the test, for a failed one.
  long result = 10;
  long sendTo(int fd, const unsigned char* p, std::size_t n, const in_addr& to) override {
    // The request is still logged and answered as on the plain wire; the reported result is all
    // that changes.
    FakeWire::sendTo(fd, p, n, to);
    return result;
  }
};

TEST(OneShotPings, ALiveAddressAnswersASilentOneDoesNot) {
  FakeWire w;
  // With a delay of 0 the reply is due at the moment of sending, so the first wait finds it.
  w.live["10.0.0.7"] = 0;
  w.names["node7"] = "10.0.0.7";
  EXPECT_EQ(kz_ping(w, w, "node7", 3), 1);
  EXPECT_EQ(w.sendTimes("10.0.0.7").size(), 1u) << "an answer ends the tries";
  EXPECT_EQ(kz_ping(w, w, "10.0.0.9", 0), -4);
  EXPECT_EQ(w.sendTimes("10.0.0.9").size(), 1u) << "a try count of 0 makes one try";
  EXPECT_EQ(kz_ping(w, w, "10.0.0.9", 3), -4);
  // The log covers the whole test: 1 request from the call with a count of 0 and 3 more from this
  // one.
  EXPECT_EQ(w.sendTimes("10.0.0.9").size(), 4u);

  const char* list[] = {"10.0.0.9", "no-such-host", "node7", "10.0.0.8", nullptr};
  // Compares pointers, not text, so the result must be the list's own element. The unknown host
  // ahead of it is passed over without ending the search.
  EXPECT_EQ(kz_ping_any(w, list), list[2]) << "the caller's own text of the first answering address";
  const char* silent[] = {"10.0.0.9", "10.0.0.8", nullptr};
  EXPECT_EQ(kz_ping_any(w, silent), nullptr);

  int fd = kz_init_ping(w);
  ASSERT_GE(fd, 0);
  const char* three[] = {"10.0.0.9", "no-such-host", "10.0.0.8", nullptr};
  EXPECT_EQ(kz_send_grping(w, fd, three), 2) << "the unknown name is not counted";
  EXPECT_EQ(kz_send_ping(w, fd, "fe80::1"), -1) << "IPv6 is not pinged";
  kz_term_ping(fd, w);
}

// A partial send returns 1 like a full one. A failed send returns -5, which a caller can tell from
// the -1 given for a host that does not resolve.
TEST(OneShotPings, AShortSendCountsAsSentAFailedOneDoesNot) {
  ShortWire w;
  int fd = kz_init_ping(w);
  EXPECT_EQ(kz_send_ping(w, fd, "10.0.0.9"), 1);
  w.result = -1;
  EXPECT_EQ(kz_send_ping(w, fd, "10.0.0.9"), -5);
  kz_term_ping(fd, w);
}

// A name that resolves becomes its address, and one that does not is passed through unchanged, up
// to the size of the output.
TEST(OneShotPings, DottedFormsAndAWaitForALateReply) {
  FakeWire w;
  w.names["node2"] = "10.0.0.2";
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"10.0.0.5", "10.0.0.5"}, {"node2", "10.0.0.2"}, {"no-such-host", "no-such-host"}};
  for (const Case& c : cases) {
    // 46 bytes is the customary size for an address in text form, end mark included, so an
    // 80-character name keeps 45 characters.
    char out[46];
    kz_host_to_dottedip(w, c.in, out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  std::string longName(80, 'x');
  char out[46];
  kz_host_to_dottedip(w, longName.c_str(), out);
  EXPECT_EQ(std::strlen(out), 45u) << "an unresolvable long name is cut to the buffer";

  w.live["10.0.0.7"] = 300000;
  int fd = kz_init_ping(w);
  kz_send_ping(w, fd, "10.0.0.7");
  kz_ping_response r{};
  timeval one{1, 0};
  // The reply is due after 0.3 s, within the time-out of 1 s, so the call has to wait for it
  // instead of looking once.
  EXPECT_EQ(kz_receive_ping_ext(w, w, fd, &one, &r), 1);
  EXPECT_STREQ(r.RespAddr, "10.0.0.7");
  long before = w.clock;
  timeval half{0, 500000};
  // The one reply was taken by the call before, so nothing is left to end this wait early and the
  // clock shows how long it lasted.
  EXPECT_EQ(kz_receive_ping_ext(w, w, fd, &half, &r), 0);
  EXPECT_GE(w.clock - before, 500000) << "the wait lasts its whole time-out";
  EXPECT_LT(w.clock - before, 600000);
  kz_term_ping(fd, w);
}

}  // namespace
