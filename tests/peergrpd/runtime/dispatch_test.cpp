// Guards the dispatch loop serving real descriptors and timers: the wait's
// time limit, output served before input, the descriptor table and its
// bounds, handlers that delete sockets, descriptors beyond the served limit, and
// the daemon's end after a controller stop request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "peergrpd/runtime/cohort_tsocket.h"
#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/sig_children.h"
#include "peergrpd/runtime/trace_stream.h"
#include "runtime_test_support.h"

namespace {

std::vector<std::string> gEvents;

// A served end of a socket pair that records what the loop did with it.
class PairSocket : public CohortTSocket {
 public:
  PairSocket(int fd, std::string name) : CohortTSocket(fd), name_(std::move(name)) {}
  void HandleInput() override {
    char buf[256];
    ssize_t n = ::read(socketFd, buf, sizeof buf);
    gEvents.push_back(name_ + ":in:" + std::to_string(n));
    if (onInput) onInput(this);
  }
  void HandleOutput() override {
    gEvents.push_back(name_ + ":out");
    if (onOutput)
      onOutput(this);
    else
      DeregisterForWrite();
  }
  std::function<void(PairSocket*)> onInput;
  std::function<void(PairSocket*)> onOutput;

 private:
  std::string name_;
};

struct Pair {
  // Non-blocking, so that a handler called with nothing to read records it
  // instead of hanging the test.
  Pair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
  }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void poke() { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
  int fds[2];
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_test::EnsureDispatcher();
    d = DispatchControl::gDispatchControl;
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->NumberDescriptors(), 0) << "an earlier test left a socket registered";
    gEvents.clear();
  }
  void TearDown() override {
    while (DelayedJob* j = DelayedJob::HighQueue().min()) delete j;
    while (DelayedJob* j = DelayedJob::LowQueue().min()) delete j;
  }
  rt_test::LogDir logs;
  DispatchControl* d = nullptr;
};

class NoteJob : public DelayedJob {
 public:
  NoteJob(const char* name, unsigned long s, unsigned long us) : DelayedJob(name, s, us, 0) {}
  void main() override { gEvents.push_back(std::string("job:") + Name()); }
};

// Hooks stay registered for the process: they only record while a test
// switches them on.
bool gHooksOn = false;
int gGatherAgain = 0;
void passHook() {
  if (gHooksOn) gEvents.push_back("pass-hook");
}
void firstWaitHook() {
  if (gHooksOn) gEvents.push_back("wait-hook-1");
}
void secondWaitHook() {
  if (!gHooksOn) return;
  gEvents.push_back("wait-hook-2");
  if (gGatherAgain > 0) {
    --gGatherAgain;
    DispatchControl::NoteOutputGathered();
  }
}

// The pass hook sees what the due jobs made, in the same pass; before the
// loop waits, a hook that gathers output for an earlier hook gets that one run
// again.
TEST_F(Dispatch, PassHooksFollowTheJobsAndWaitHooksRunUntilNothingGathers) {
  DispatchControl::AddPassHook(&passHook);
  DispatchControl::AddBeforeWaitHook(&firstWaitHook);
  DispatchControl::AddBeforeWaitHook(&secondWaitHook);
  gHooksOn = true;
  gGatherAgain = 1;
  DispatchControl::SetGlobalTime();
  new NoteJob("due", 0, 0);
  new NoteJob("soon", 0, 100000);
  DispatchControl::NoteOutputGathered();
  d->RunOnePass();
  gHooksOn = false;
  EXPECT_EQ(gEvents, (std::vector<std::string>{"job:due", "pass-hook", "wait-hook-1", "wait-hook-2",
                                               "wait-hook-1", "wait-hook-2", "job:soon", "pass-hook"}));
}

TEST_F(Dispatch, ASecondInitKeepsTheFirstInstance) {
  EXPECT_EQ(DispatchControl::InitDispatchControl(), -1);
  EXPECT_EQ(DispatchControl::gDispatchControl, d);
  EXPECT_NE(logs.ShortText().find("ERROR - already initted DispatchControl!"), std::string::npos);
}

TEST_F(Dispatch, OutputIsServedBeforeInputInTheSamePass) {
  Pair p;
  PairSocket s(p.fds[0], "a");
  ASSERT_TRUE(s.IsServed());
  p.poke();
  s.RegisterForWrite();
  EXPECT_TRUE(s.RegisteredForWrite());
  d->RunOnePass();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"a:out", "a:in:1"}));
}

TEST_F(Dispatch, TheWaitLastsUntilTheNextJob) {
  Pair p;
  PairSocket s(p.fds[0], "ready");
  struct Case {
    long jobSecs, jobUsecs;  // -1: no job
    double lo, hi;
  };
  const Case cases[] = {
      {-1, 0, 600.0, 600.0},     // nothing queued: the default
      {1, 500000, 1.3, 1.5},     // 1.5 seconds away
      {3600, 0, 3599.8, 3600.0}, // no upper bound on a queued job
  };
  for (const auto& c : cases) {
    NoteJob* job = nullptr;
    if (c.jobSecs >= 0) {
      DispatchControl::SetGlobalTime();
      job = new NoteJob("later", static_cast<unsigned long>(c.jobSecs),
                        static_cast<unsigned long>(c.jobUsecs));
    }
    p.poke();  // a ready descriptor: the pass does not really wait
    d->RunOnePass();
    const timeval& tv = d->LastTimeLimit();
    double limit = static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
    EXPECT_GE(limit, c.lo);
    EXPECT_LE(limit, c.hi);
    delete job;
  }
}

TEST_F(Dispatch, ADetailedTraceShowsEachWaitInTheKnownTexts) {
  Pair p;
  PairSocket s(p.fds[0], "ready");
  TraceLevel saved = _traceStream.GetGlobalTraceLevel();
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask | TRACE_DEBUG));
  p.poke();
  d->RunOnePass();
  _traceStream.SetGlobalTraceLevel(saved);
  std::string log = logs.ShortText();
  EXPECT_NE(log.find("Entering select() descriptors:[totnum/highest:1/" + std::to_string(p.fds[0]) +
                     "]Time limit is: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Returned from select, rc: 1"), std::string::npos) << log;
}

TEST_F(Dispatch, AJobDueSoonEndsTheWaitAndRuns) {
  DispatchControl::SetGlobalTime();
  new NoteJob("soon", 0, 200000);
  auto t0 = std::chrono::steady_clock::now();
  d->RunOnePass();
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(gEvents, std::vector<std::string>{"job:soon"});
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(Dispatch, TableGrowsBy32AndReusesFreedSlots) {
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<std::unique_ptr<PairSocket>> socks;
  for (int i = 0; i < 33; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    socks.push_back(std::make_unique<PairSocket>(pairs.back()->fds[0], "s"));
  }
  EXPECT_EQ(d->SlotCount(), 64) << "33 descriptors need a second block of 32 slots";
  EXPECT_EQ(d->NumberDescriptors(), 33);
  socks[5].reset();
  Pair extra;
  PairSocket again(extra.fds[0], "again");
  EXPECT_EQ(d->SlotCount(), 64);
  EXPECT_EQ(d->NumberDescriptors(), 33);
  socks.clear();
}

int freeFdAtOrAbove(int want) {
  while (::fcntl(want, F_GETFD) != -1) ++want;
  return want;
}

TEST_F(Dispatch, HighestDescriptorFollowsRegistrations) {
  Pair p;
  int lo = freeFdAtOrAbove(200);
  ASSERT_EQ(::dup2(p.fds[0], lo), lo);
  int hi = freeFdAtOrAbove(lo + 4);
  ASSERT_EQ(::dup2(p.fds[0], hi), hi);
  auto* a = new PairSocket(lo, "lo");
  auto* b = new PairSocket(hi, "hi");
  EXPECT_EQ(d->HighestDescriptor(), hi);
  EXPECT_EQ(d->LowestDescriptor(), lo);
  delete b;
  EXPECT_EQ(d->HighestDescriptor(), lo);
  delete a;
  EXPECT_EQ(d->HighestDescriptor(), 0);
  EXPECT_EQ(d->LowestDescriptor(), d->SlotCount());
  ::close(lo);
  ::close(hi);
}

TEST_F(Dispatch, AHandlerMayDeleteItsOwnSocketMidPass) {
  Pair p1, p2;
  auto* first = new PairSocket(p1.fds[0], "first");
  PairSocket second(p2.fds[0], "second");
  first->onInput = [](PairSocket* self) { delete self; };
  p1.poke();
  p2.poke();
  d->RunOnePass();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"first:in:1", "second:in:1"}));
  EXPECT_EQ(d->NumberDescriptors(), 1);
}

TEST_F(Dispatch, DestroyingAWriteRegisteredSocketWithdrawsBothAndLeavesItOpen) {
  Pair p;
  {
    PairSocket s(p.fds[0], "w");
    s.RegisterForWrite();
    EXPECT_EQ(d->NumberWriteDescriptors(), 1);
  }
  EXPECT_EQ(d->NumberWriteDescriptors(), 0);
  EXPECT_EQ(d->NumberDescriptors(), 0);
  EXPECT_NE(::fcntl(p.fds[0], F_GETFD), -1) << "the loop does not own the descriptor";
}

TEST_F(Dispatch, MovingToAnotherDescriptorKeepsReadInterestOnly) {
  Pair p, q;
  PairSocket s(p.fds[0], "mv");
  s.RegisterForWrite();
  CohortTSocket& base = s;
  base = -5L;  // refused: nothing changes
  EXPECT_EQ(s.GetSocketFd(), p.fds[0]);
  EXPECT_TRUE(s.RegisteredForWrite());
  base = static_cast<long>(q.fds[0]);
  EXPECT_EQ(s.GetSocketFd(), q.fds[0]);
  EXPECT_FALSE(s.RegisteredForWrite());
  EXPECT_EQ(d->NumberWriteDescriptors(), 0);
  EXPECT_TRUE(s.IsServed());
  q.poke();
  d->RunOnePass();
  EXPECT_EQ(gEvents, std::vector<std::string>{"mv:in:1"});
}

TEST_F(Dispatch, AStaleObjectOnAReusedNumberDoesNotUnserveTheNewOwner) {
  auto* p = new Pair;
  int fd = p->fds[0];
  auto* stale = new PairSocket(fd, "stale");
  stale->RegisterForWrite();
  ::close(fd);  // the owner closed it but has not deleted its object yet
  p->fds[0] = -1;
  Pair fresh;  // the same number comes back for a new connection
  int reused = fresh.fds[0] == fd ? fresh.fds[0] : fresh.fds[1];
  ASSERT_EQ(reused, fd) << "the kernel hands out the lowest free number";
  int peer = reused == fresh.fds[0] ? fresh.fds[1] : fresh.fds[0];
  PairSocket owner(reused, "owner");
  delete stale;
  EXPECT_TRUE(owner.IsServed()) << "a new client must not lose service when an old object goes";
  ASSERT_EQ(::write(peer, "y", 1), 1);
  d->RunOnePass();
  EXPECT_EQ(gEvents, std::vector<std::string>{"owner:in:1"})
      << "no write event may fire on the new owner for the old one";
  delete p;
}

TEST_F(Dispatch, DescriptorsBeyondTheServedLimitAreRefused) {
  rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max < 1100) GTEST_SKIP() << "cannot open descriptors above 1024 here";
  rlimit raised = old;
  raised.rlim_cur = old.rlim_max < 2048 ? old.rlim_max : 2048;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  Pair p;
  int big = freeFdAtOrAbove(1050);
  ASSERT_EQ(::dup2(p.fds[0], big), big);
  {
    PairSocket s(big, "big");
    EXPECT_FALSE(s.IsServed());
    s.RegisterForWrite();
    EXPECT_FALSE(s.RegisteredForWrite());
    EXPECT_EQ(d->NumberDescriptors(), 0);
  }
  ::close(big);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_NE(logs.ShortText().find("beyond the dispatch loop's limit of 1024; it is not served."),
            std::string::npos)
      << logs.ShortText();
}

TEST_F(Dispatch, NegativeDescriptorsAreNotServed) {
  PairSocket neg(-1, "neg");
  EXPECT_FALSE(neg.IsServed());
  EXPECT_NE(logs.ShortText().find(
                "ERROR: given negative file descriptor [-1] in CohortTSocket constructor."),
            std::string::npos);
}

// The messaging library hands the loop an epoll descriptor, not a socket.
TEST_F(Dispatch, DescriptorsThatAreNotSocketsAreServedToo) {
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  {
    PairSocket notSock(pipefd[0], "pipe");
    ASSERT_TRUE(notSock.IsServed()) << "a pipe must be served although it has no buffer sizes";
    ASSERT_EQ(::write(pipefd[1], "x", 1), 1);
    d->RunOnePass();
    EXPECT_EQ(gEvents, (std::vector<std::string>{"pipe:in:1"}));
  }
  ::close(pipefd[0]);
  ::close(pipefd[1]);
  EXPECT_EQ(logs.ShortText().find("Cannot setsockopt for socketFd: "), std::string::npos);
}

// One wait takes a bounded number of events; the ready descriptors beyond it
// are served by the next pass, before any is served twice.
TEST_F(Dispatch, MoreReadyDescriptorsThanOneWaitTakesAreServedInTurn) {
  const int n = DispatchControl::kMaxEventsPerWait + 5;
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<std::unique_ptr<PairSocket>> socks;
  for (int i = 0; i < n; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    socks.push_back(std::make_unique<PairSocket>(pairs.back()->fds[0], std::to_string(i)));
    socks.back()->onInput = [&pairs, i](PairSocket*) { pairs[i]->poke(); };  // stays ready
    pairs.back()->poke();
  }
  d->RunOnePass();
  EXPECT_EQ(static_cast<int>(gEvents.size()), DispatchControl::kMaxEventsPerWait);
  d->RunOnePass();
  std::set<std::string> served(gEvents.begin(), gEvents.end());
  EXPECT_EQ(static_cast<int>(served.size()), n) << "a descriptor waited while another was served twice";
  socks.clear();
}

// A handler may withdraw, delete or replace another object whose event came
// in the same wait; whichever of two ready sockets runs first does it to the
// other. The replaced number must not bring the old event to the new owner.
TEST_F(Dispatch, AHandlerMayChangeAnotherSocketOfTheSamePass) {
  enum class Act { kDelete, kDeleteAndReuseTheNumber, kWithdrawWriteInterest };
  const Act acts[] = {Act::kDelete, Act::kDeleteAndReuseTheNumber, Act::kWithdrawWriteInterest};
  for (Act act : acts) {
    SCOPED_TRACE(static_cast<int>(act));
    gEvents.clear();
    auto pa = std::make_unique<Pair>();
    auto pb = std::make_unique<Pair>();
    PairSocket* socks[2] = {new PairSocket(pa->fds[0], "a"), new PairSocket(pb->fds[0], "b")};
    std::unique_ptr<Pair> freshPair;
    std::unique_ptr<PairSocket> fresh;
    bool acted = false;
    auto other = [&](PairSocket* self) -> PairSocket*& { return socks[self == socks[0] ? 1 : 0]; };
    auto actOnOther = [&](PairSocket* self) {
      if (acted) return;
      acted = true;
      PairSocket*& victim = other(self);
      if (act == Act::kWithdrawWriteInterest) {
        victim->DeregisterForWrite();
        return;
      }
      int number = victim->GetSocketFd();
      std::unique_ptr<Pair>& victimPair = victim == socks[0] ? pa : pb;
      delete victim;
      victim = nullptr;
      ::close(victimPair->fds[0]);
      victimPair->fds[0] = -1;
      if (act == Act::kDeleteAndReuseTheNumber) {
        freshPair = std::make_unique<Pair>();
        ASSERT_EQ(freshPair->fds[0], number) << "the kernel hands out the lowest free number";
        fresh = std::make_unique<PairSocket>(freshPair->fds[0], "fresh");
        fresh->RegisterForWrite();
        fresh->onOutput = [](PairSocket* s) { s->DeregisterForWrite(); };
      }
    };
    for (PairSocket* s : socks) {
      s->RegisterForWrite();
      s->onOutput = [&](PairSocket* self) {
        self->DeregisterForWrite();
        actOnOther(self);
      };
    }
    pa->poke();
    pb->poke();
    d->RunOnePass();
    std::vector<std::string> firstPass = gEvents;
    ASSERT_FALSE(firstPass.empty());
    std::string first = firstPass[0].substr(0, 1);
    std::string second = first == "a" ? "b" : "a";
    std::vector<std::string> want = {first + ":out"};
    if (act == Act::kWithdrawWriteInterest) want = {first + ":out", "a:in:1", "b:in:1"};
    else want.push_back(first + ":in:1");
    EXPECT_EQ(firstPass, want) << "nothing of this pass may reach a withdrawn, freed or new object";
    // The hits of the object deleted in the pass were nobody's: said so.
    const std::string warning = "WARNING: Dealing with descriptor input.  We have ";
    if (act != Act::kWithdrawWriteInterest) {
      EXPECT_NE(logs.ShortText().find(warning), std::string::npos) << logs.ShortText();
    }
    if (fresh) {
      gEvents.clear();
      ASSERT_EQ(::write(freshPair->fds[1], "z", 1), 1);
      d->RunOnePass();
      EXPECT_EQ(gEvents, (std::vector<std::string>{"fresh:out", "fresh:in:1"}))
          << "the new owner is served from the next wait on";
    }
    fresh.reset();
    for (PairSocket*& s : socks) delete s;
    EXPECT_EQ(d->NumberDescriptors(), 0);
    EXPECT_EQ(d->NumberWriteDescriptors(), 0);
  }
}

TEST_F(Dispatch, WriteInterestComesAndGoesAndBelongsToItsObject) {
  Pair p, q;
  PairSocket s(p.fds[0], "s");
  PairSocket other(q.fds[0], "other");
  s.RegisterForWrite();
  s.DeregisterForWrite();
  s.DeregisterForWrite();  // twice: no count goes astray
  other.DeregisterForWrite();  // never asked for: changes nothing
  EXPECT_EQ(d->NumberWriteDescriptors(), 0);
  p.poke();
  d->RunOnePass();
  EXPECT_EQ(gEvents, std::vector<std::string>{"s:in:1"}) << "withdrawn write interest fires no more";

  gEvents.clear();
  s.RegisterForWrite();
  other.DeregisterForWrite();
  EXPECT_EQ(d->NumberWriteDescriptors(), 1);
  p.poke();
  d->RunOnePass();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"s:out", "s:in:1"}))
      << "another object's withdrawal must not silence this one";

  // An object that does not hold the number cannot ask for write events on it.
  PairSocket impostor(-1, "impostor");
  CohortTSocket& base = impostor;
  base = static_cast<long>(p.fds[0]);  // takes the slot over: s is stale now
  gEvents.clear();
  s.RegisterForWrite();
  EXPECT_FALSE(s.RegisteredForWrite());
  EXPECT_EQ(d->NumberWriteDescriptors(), 0);
  p.poke();
  d->RunOnePass();
  EXPECT_EQ(gEvents, std::vector<std::string>{"impostor:in:1"});
}

// A descriptor closed while served whose file stays open elsewhere (here a
// duplicate, in the daemon a child that has not yet exec'd) leaves a
// registration in the kernel that the loop cannot withdraw by number. Its
// events must reach nobody, and must not end every later wait at once.
TEST_F(Dispatch, AFileStillOpenElsewhereAfterCloseNeitherReachesTheNewOwnerNorSpins) {
  Pair p;
  int number = p.fds[0];
  int keep = ::dup(number);
  ASSERT_GE(keep, 0);
  auto* stale = new PairSocket(number, "stale");
  ::close(number);
  p.fds[0] = -1;
  p.poke();  // the old file is readable from now on
  Pair fresh;
  ASSERT_EQ(fresh.fds[0], number);
  PairSocket owner(fresh.fds[0], "owner");
  int rebuilds = d->EpollRebuilds();
  DispatchControl::SetGlobalTime();
  new NoteJob("guard", 0, 200000);
  d->RunOnePass();  // ended by the old file's event, which goes to nobody
  EXPECT_TRUE(gEvents.empty()) << gEvents.front();
  EXPECT_EQ(d->EpollRebuilds(), rebuilds + 1);
  auto t0 = std::chrono::steady_clock::now();
  d->RunOnePass();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150))
      << "the pass must wait for the job";
  EXPECT_EQ(gEvents, std::vector<std::string>{"job:guard"});
  ASSERT_EQ(::write(fresh.fds[1], "n", 1), 1);
  gEvents.clear();
  d->RunOnePass();
  EXPECT_EQ(gEvents, std::vector<std::string>{"owner:in:1"});
  delete stale;
  EXPECT_TRUE(owner.IsServed());
  ::close(keep);
}

// A forked child that goes on using the loop edits a set of its own: what it
// withdraws stays served in the parent.
TEST_F(Dispatch, AForkedChildDoesNotTouchTheParentsRegistrations) {
  Pair p, q;
  PairSocket s(p.fds[0], "s");
  int status = rt_test::RunInChild([&] {
    CohortTSocket& base = s;
    base = static_cast<long>(q.fds[0]);  // withdraws p's number in the child
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  DispatchControl::SetGlobalTime();
  new NoteJob("guard", 1, 0);
  p.poke();
  d->RunOnePass();
  EXPECT_EQ(gEvents, std::vector<std::string>{"s:in:1"});
}

// A detaching daemon forks and closes what it inherited; the numbers then
// name its new files, which the loop must leave open.
TEST_F(Dispatch, AChildThatClosedItsInheritedDescriptorsKeepsTheFilesItOpensAfter) {
  Pair p;
  PairSocket s(p.fds[0], "s");
  int status = rt_test::RunInChild([] {
    ::close_range(3, ~0U, 0);
    std::vector<int> files;
    for (int i = 0; i < 32; ++i) files.push_back(::open("/dev/null", O_RDONLY));
    Pair q;
    PairSocket t(q.fds[0], "t");
    if (!t.IsServed()) return 3;
    q.poke();
    DispatchControl::gDispatchControl->RunOnePass(1);
    for (int fd : files)
      if (fd < 0 || ::fcntl(fd, F_GETFD) == -1) return 2;
    return gEvents.back() == "t:in:1" ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a file of the child was closed; 3, 4: not served";
}

// Output gathered in a pass waits while more is ready (up to the bound of
// passes), and goes out before the loop blocks.
TEST_F(Dispatch, GatheredOutputWaitsForReadyInputThenGoesOutBeforeTheWait) {
  static bool recording = false;
  recording = true;
  DispatchControl::AddBeforeWaitHook([] {
    if (recording) gEvents.push_back("hook");
  });
  DispatchControl::RunBeforeWaitHooks();
  gEvents.clear();
  Pair p;
  PairSocket s(p.fds[0], "s");
  int inputs = 0;
  const int busy = DispatchControl::kMaxGatheringPasses + 3;
  s.onInput = [&](PairSocket*) {
    DispatchControl::NoteOutputGathered();
    if (++inputs < busy) p.poke();  // keeps more input ready
  };
  p.poke();
  for (int i = 0; i < busy; ++i) d->RunOnePass();
  std::vector<std::string> want;
  for (int i = 0; i <= DispatchControl::kMaxGatheringPasses; ++i) want.push_back("s:in:1");
  want.push_back("hook");
  while (static_cast<int>(want.size()) < busy + 1) want.push_back("s:in:1");
  EXPECT_EQ(gEvents, want) << "the hooks run once the bound of gathering passes is reached";

  gEvents.clear();
  DispatchControl::SetGlobalTime();
  new NoteJob("guard", 0, 100000);
  d->RunOnePass();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"hook", "job:guard"}))
      << "with nothing ready, the gathered output goes out before the loop blocks";
  recording = false;
}

// --- the end of the daemon after a stop request (in a child daemon) ---

EStopRequest gStop = EStopRequest::kNone;
EStopRequest stopNow() { return gStop; }
std::string gNotes;
void note(const char* what) {
  std::ofstream(gNotes, std::ios::app) << what << "\n";
}

class NotingChild : public TSigChildren {
 public:
  explicit NotingChild(pid_t pid) : TSigChildren(pid) {}
  int HandleStatus(int status, void*) override {
    note(("child-ended:" + std::to_string(status)).c_str());
    return 0;
  }
};

void onSigChld(int) { DispatchControl::SigChildArrived(); }

struct StopCase {
  EStopRequest kind;
  int code;
  const char* text;
  bool entry;  // an error-log entry from the exit line
};

TEST(DispatchStop, StopRequestEndsTheDaemonAfterThePass) {
  const StopCase cases[] = {
      {EStopRequest::kNormal, 5, "Exiting for STOP Normal request from OPCTL.", false},
      {EStopRequest::kForced, 6, "Exiting for STOP FORCED request from OPCTL.", false},
      {EStopRequest::kCancel, 7, "Exiting for STOP CANCEL request from OPCTL.", false},
      {EStopRequest::kUnknown, 8, "Exiting for STOP Unknown type request from OPCTL.", true},
  };
  for (const auto& c : cases) {
    rt_test::TempDir dir;
    gNotes = dir.file("notes");
    std::string log = dir.file("peergrpd.log");
    std::size_t entriesBefore = rt_test::ErrlogEntries().size();
    int status = rt_test::RunInChild(
        [&] {
          DaemonHooks hooks;
          hooks.stopCondition = stopNow;
          hooks.makeMarkFileToDie = [] { note("marked"); };
          SetDaemonHooks(hooks);
          _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
          createBothLogFile(nullptr, log.c_str());
          rt_test::EnsureDispatcher();
          signal(SIGCHLD, onSigChld);
          pid_t kid = fork();
          if (kid == 0) _exit(3);
          new NotingChild(kid);
          siginfo_t info {};
          waitid(P_PID, static_cast<id_t>(kid), &info, WEXITED | WNOWAIT);  // ended, not reaped
          Pair p;
          PairSocket ctl(p.fds[0], "controller");
          ctl.onInput = [&](PairSocket*) {
            note("stop-request");
            gStop = c.kind;
          };
          p.poke();
          DispatchControl::gDispatchControl->Dispatcher();
          return 0;
        },
        dir.file("out"));
    ASSERT_TRUE(WIFEXITED(status)) << c.text;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.text;
    EXPECT_EQ(rt_test::ReadFile(gNotes), "stop-request\nchild-ended:3\nmarked\n")
        << "the pass ends with the child check, then the died mark, then the exit";
    EXPECT_NE(rt_test::ReadFile(log).find(c.text), std::string::npos) << rt_test::ReadFile(log);
    EXPECT_EQ(rt_test::ErrlogEntries().size() > entriesBefore, c.entry) << c.text;
  }
}

}  // namespace
