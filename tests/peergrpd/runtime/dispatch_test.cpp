// Guards the dispatch loop serving real descriptors and timers: the wait's
// time limit, output served before input, the descriptor table and its
// bounds, handlers that delete sockets, descriptors select() cannot hold, and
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
    DeregisterForWrite();
  }
  std::function<void(PairSocket*)> onInput;

 private:
  std::string name_;
};

struct Pair {
  Pair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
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

TEST_F(Dispatch, DescriptorsBeyondTheSelectLimitAreRefused) {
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
  EXPECT_NE(logs.ShortText().find("beyond the select() limit of 1024; it is not served."),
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
