// Guards child processes: records register by pid and are found again, the
// dispatch loop reaps real children and hands each exit code to its record
// (a deactivate script's end reaches its provider; a killed script never reads
// as success), and the scheduling-priority helpers.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/sched_pri.h"
#include "peergrpd/runtime/sig_children.h"
#include "peergrpd/runtime/sig_deact_child.h"
#include "peergrpd/runtime/trace_stream.h"
#include "runtime_test_support.h"

namespace {

// Gives the base class the one override it needs here. Registration happens in the base
// constructor and ends in the destructor, so made-up pids will do and no process has to exist.
class Record : public TSigChildren {
 public:
  explicit Record(pid_t pid) : TSigChildren(pid) {}
  int HandleStatus(int, void*) override { return 0; }
};

class Children : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_test::EnsureDispatcher();
    set = &DispatchControl::gDispatchControl->ChildrenSet();
    // The set belongs to the process-wide dispatcher, not to the fixture. A record left over from
    // an earlier test would spoil the counts below, so the test stops here if there is one.
    ASSERT_EQ(set->Count(), 0);
  }
  rt_test::LogDir logs;
  SigChildrenSet* set = nullptr;
};

TEST_F(Children, ARecordRegistersItselfUntilDestroyed) {
  auto* r = new Record(4242);
  EXPECT_EQ(set->Locate(4242), r);
  delete r;
  EXPECT_EQ(set->Locate(4242), nullptr);
}

TEST_F(Children, PidsSharingABucketAreAllFound) {
  // The pids lie 16 apart, so 3, 19 and 35 all leave the remainder 3 when divided by 16.
  Record a(3), b(19), c(35);  // one chain of the 16-bucket set
  EXPECT_EQ(pidKeyHash(a.GetPidAddr(), 16), pidKeyHash(c.GetPidAddr(), 16));
  EXPECT_EQ(set->Locate(3), &a);
  EXPECT_EQ(set->Locate(19), &b);
  EXPECT_EQ(set->Locate(35), &c);
  {
    // The constructor has already tried to register dup and was refused; the explicit Add makes
    // the refusal visible as a return value. The inner scope then destroys dup while b lives,
    // which would unregister b if removal went by pid alone.
    Record dup(19);
    EXPECT_FALSE(set->Add(&dup)) << "a second record for one pid is not added";
  }
  EXPECT_EQ(set->Locate(19), &b) << "the duplicate's end must leave the first record registered";
  EXPECT_EQ(set->Count(), 3);
}

TEST_F(Children, DeletingAnUnknownPidIsTraced) {
  EXPECT_FALSE(set->Delete(static_cast<pid_t>(777)));
  EXPECT_NE(logs.ShortText().find("TSigChildren instance with pid [777] not found."),
            std::string::npos);
}

TEST_F(Children, IterationOverOneRecordEndsAfterIt) {
  Record only(11);
  TraceLevel saved = _traceStream.GetGlobalTraceLevel();
  // The "Exiting:" lines looked for below need TRACE_BLOCK in the mask. The stream is shared by
  // the whole process, so the saved level is put back afterwards.
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask | TRACE_BLOCK));
  EXPECT_EQ(set->InitIteration(), &only);
  EXPECT_EQ(set->IterateNext(), nullptr);
  // Needed even though IterateNext has already returned null: running out of records and ending
  // the iteration are separate steps, each with its own trace block.
  set->EndIteration();
  _traceStream.SetGlobalTraceLevel(saved);
  // Each step of the iteration is a block of its own in a detailed trace.
  const std::string log = logs.ShortText();
  for (const char *block : {"SigChildrenSet::InitIteration", "SigChildrenSet::IterateNext",
                            "SigChildrenSet::EndIteration( void)"})
    EXPECT_NE(log.find(std::string("Exiting:  ") + block), std::string::npos) << block << "\n" << log;
}

TEST_F(Children, ANegativePidIsReportedAndNotRegistered) {
  std::size_t before = rt_test::ErrlogEntries().size();
  {
    // The constructor cannot refuse to make the object, so a record with a bad pid exists without
    // being registered, and its destructor has to cope with that.
    Record bad(-4);
    EXPECT_EQ(set->Count(), 0);
  }
  EXPECT_NE(logs.ShortText().find("ERORR: given negative process id [-4] in TSigChildren "
                                  "constructor."),
            std::string::npos);
  EXPECT_EQ(rt_test::ErrlogEntries().size(), before + 1) << "an error line makes an entry";
}

// A provider that ran a deactivate script.
class Provider : public DeactScriptOwner {
 public:
  int DeactivateScriptDone(int code, void*) override {
    // Keeping each code, not just the last, lets the test see a second delivery as well as a wrong
    // value.
    codes.push_back(code);
    return 0;
  }
  TraceStream& WriteProviderId(TraceStream& ts) override { return ts << "prov-7/node-2"; }
  std::vector<int> codes;
};

// Runs in signal context, so it only notes the arrival; the records get their exit codes later, in
// the passes made by serve.
void onSigChld(int) { DispatchControl::SigChildArrived(); }

class Tick : public DelayedJob {
 public:
  Tick() : DelayedJob("tick", 0, 20000, 0) {}
  // Rescheduling from within main keeps the tick going; otherwise only the first wait of the loop
  // would be bounded.
  void main() override { reschedule(0, 20000); }
};

pid_t spawn(const char* script) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child there, without running on into the test
    // code or flushing output buffers copied from the parent. 127 is the shell's own status for a
    // command it cannot find.
    _exit(127);
  }
  return pid;
}

// Runs the loop until `done` or two seconds pass; a short tick bounds each wait.
template <typename Done>
void serve(Done done) {
  Tick* tick = new Tick;
  // done is asked before each pass, so a condition that already holds costs no pass at all.
  for (int i = 0; i < 200 && !done(); ++i) DispatchControl::gDispatchControl->RunOnePass();
  delete tick;
}

TEST_F(Children, TheLoopHandsEachScriptsExitCodeToItsProvider) {
  // The handler must be installed before the first spawn, as a short script can end at once. The
  // empty braces zero the struct, which leaves no flags set.
  struct sigaction sa {};
  sa.sa_handler = onSigChld;
  sigaction(SIGCHLD, &sa, nullptr);
  Provider ok, failing, killed;
  // These records must come from new, since the loop deletes each one after its script ends. A
  // script may finish before its record exists, but nothing is reaped until serve runs, so no exit
  // code is lost.
  new SigDeactChild(spawn("exit 0"), &ok);
  new SigDeactChild(spawn("exit 7"), &failing);
  pid_t hung = spawn("sleep 30");
  new SigDeactChild(hung, &killed);
  ::kill(hung, SIGKILL);
  // Has no record, so the loop can only trace its pid and status.
  pid_t stray = spawn("exit 2");  // nobody waits for it
  serve([&] { return !ok.codes.empty() && !failing.codes.empty() && !killed.codes.empty(); });
  // give the stray one a pass of its own if it ended last
  serve([&] { return logs.ShortText().find("No TSigChildren for pid [") != std::string::npos; });
  signal(SIGCHLD, SIG_DFL);
  EXPECT_EQ(ok.codes, std::vector<int>{0});
  EXPECT_EQ(failing.codes, std::vector<int>{7});
  ASSERT_EQ(killed.codes.size(), 1u);
  // On Linux this is 128 + 9 = 137. The exit-code bits of a killed process are 0, so reading them
  // without asking about the signal would look like success.
  EXPECT_EQ(killed.codes[0], 128 + SIGKILL) << "a killed script must not count as a success";
  EXPECT_EQ(set->Count(), 0) << "the loop deletes each record after its end";
  std::string text = logs.ShortText();
  EXPECT_NE(text.find("Constructing SigDeactChild for provider prov-7/node-2 with descriptor ["),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("] finished with status [7]"), std::string::npos);
  EXPECT_NE(text.find("No TSigChildren for pid [" + std::to_string(stray) + "] with status [2]"),
            std::string::npos)
      << text;
}

TEST(SchedPri, ZeroPriorityMeansNormalSchedulingWhateverThePolicy) {
  pid_t kid = fork();
  if (kid == 0) {
    // Keeps the child alive and idle so that its scheduling can be set and queried; the SIGKILL at
    // the end of the test ends it.
    pause();
    _exit(0);
  }
  // Priority 0 overrides the requested SCHED_RR.
  EXPECT_EQ(set_sched_pri(kid, 0, SCHED_RR), 0);
  EXPECT_EQ(sched_getscheduler(kid), SCHED_OTHER);
  EXPECT_EQ(get_sched_pri(kid), 0);
  // Real-time policies need a privilege the test may not have, so a refusal is not a failure here.
  // A negative priority acts like zero: -3 with SCHED_RR ends in SCHED_OTHER.
  if (set_sched_pri(kid, 5, SCHED_RR) == 0) {
    EXPECT_EQ(sched_getscheduler(kid), SCHED_RR);
    EXPECT_EQ(get_sched_pri(kid), 5);
    EXPECT_EQ(set_sched_pri(kid, -3, SCHED_RR), 0);
    EXPECT_EQ(sched_getscheduler(kid), SCHED_OTHER) << "a forked script gets normal priority back";
  } else {
    std::printf("real-time scheduling not permitted here; checked only the normal policy\n");
  }
  // This pid lies above the largest one Linux hands out, so the query cannot hit a real process.
  EXPECT_EQ(get_sched_pri(999999999), -1) << "a failed query reads as -1";
  ::kill(kid, SIGKILL);
  ::waitpid(kid, nullptr, 0);
}

}  // namespace
