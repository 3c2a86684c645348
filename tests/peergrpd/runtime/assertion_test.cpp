// Guards the fatal-inconsistency report: a forked child daemon asserts and the
// test checks what an administrator finds afterwards (the trace line, the died
// mark, the error-log entry or the id passed to the clients) and how the
// process ended; also the double-deletion check of checked objects.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <new>
#include <string>

#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/gs_top_object.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/runtime/upper_layer_hooks.h"
#include "runtime_test_support.h"

namespace {
using rt_test::ErrlogEntries;
using rt_test::ReadFile;

// The fields are filled by position in runDaemonChild's return, so their order must match it.
// status is the raw wait status: decode it with WIFSIGNALED or WIFEXITED before reading a signal
// or exit code from it.
struct Outcome {
  int status;
  std::string log;
  std::string output;
  bool marked;
  std::vector<rt_test::ErrlogRecord> entries;  // made by the child
};

// Runs body in a child daemon with logs and a mark file in a private directory.
template <typename Body>
Outcome runDaemonChild(Body body) {
  rt_test::TempDir dir;
  std::string log = dir.file("peergrpd.log");
  std::string mark = dir.file("mark");
  // The error log outlives one child, so its entries are told apart by position: with 4 entries
  // before and 6 after, made receives the last 2. This relies on the list growing only at its end.
  std::size_t before = ErrlogEntries().size();
  int status = rt_test::RunInChild(
      [&] {
        // Hook, trace level and log file are process-wide, so they are set inside the child and
        // the test process keeps its own. They must be in place before body runs, as body is
        // expected not to come back.
        rt_test::InstallMarkHook(mark);
        _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
        createBothLogFile(nullptr, log.c_str());
        body();
        return 0;
      },
      dir.file("out"));
  auto all = ErrlogEntries();
  std::vector<rt_test::ErrlogRecord> made(all.begin() + static_cast<long>(before), all.end());
  return {status, ReadFile(log), ReadFile(dir.file("out")), rt_test::FileExists(mark), made};
}

// Counts the child's entries whose text begins with label. rfind with position 0 can match only at
// the start, so a label quoted later in a text is not counted.
int countTemplate(const Outcome& o, const char* label) {
  int n = 0;
  for (const auto& e : o.entries)
    if (e.text.rfind(label, 0) == 0) ++n;
  return n;
}

TEST(Assertion, ReportsOnceThenAborts) {
  Outcome o = runDaemonChild([] {
    int queued = 0;
    // queued is 0, so the check fails. The macro reports the source text of its condition, which
    // is why the expectations below look for the literal "queued > 0"; renaming the variable means
    // changing them too.
    HA_ASSERT(queued > 0);
  });
  // A fatal ASSERT, because WTERMSIG has a meaning only once WIFSIGNALED is true.
  ASSERT_TRUE(WIFSIGNALED(o.status)) << "an internal check must abort the daemon";
  EXPECT_EQ(WTERMSIG(o.status), SIGABRT);
  EXPECT_TRUE(o.marked) << "the mark file must say the daemon died";
  EXPECT_NE(o.log.find(" TRACE_ERROR : in main: Failed assertion: queued > 0."), std::string::npos)
      << o.log;
  EXPECT_NE(o.output.find("Assertion `queued > 0' failed."), std::string::npos)
      << "the C library's own message goes to standard error:\n" << o.output;
  // Must stop the test on a mismatch: with no matching entry the loop below would check nothing
  // and still pass.
  ASSERT_EQ(countTemplate(o, "GS_ASSERT_EM"), 1) << "exactly one entry names the failed check";
  for (const auto& e : o.entries) {
    if (e.text.rfind("GS_ASSERT_EM", 0) != 0) continue;
    EXPECT_EQ(e.detail, "Failed assertion: queued > 0.");
    EXPECT_EQ(e.type, 1);
    EXPECT_NE(e.file.find("assertion_test.cpp"), std::string::npos)
        << "the entry carries the failed check's position";
  }
}

// Takes the place of the client layer inside the child. A member variable would vanish with that
// process, so the id goes to a file which the parent reads afterwards.
class RecordingClients : public ClientLayerHooks {
 public:
  explicit RecordingClients(std::string path) : path_(std::move(path)) {}
  void DisplayGroupsRequest(short, const void*, int) override {}
  void DisplayObjectCounts() override {}
  void DisplayGroupMemberships() override {}
  int send_ffdc_to_clients(FFDCID* id) override {
    char buf[FFDCID::kLength + 1];
    // Append mode makes a second call visible: the file would hold two lines and no longer equal
    // the single id the test expects. Closing it at once writes the line out before the abort,
    // which need not flush open streams.
    FILE* f = std::fopen(path_.c_str(), "a");
    std::fprintf(f, "%s\n", id->text(buf));
    std::fclose(f);
    return 1;
  }

 private:
  std::string path_;
};

TEST(Assertion, AfterAnErrorLineTheClientsGetThatIdInstead) {
  // The sent file needs a directory of its own, since the one made by runDaemonChild is local to
  // that function and its path is not returned.
  rt_test::TempDir side;
  std::string sent = side.file("sent");
  Outcome o = runDaemonChild([&] {
    // Handed over by address, so static storage keeps the object valid until the child process
    // ends.
    static RecordingClients clients(sent);
    UpperLayers::SetClientLayer(&clients);
    // The order matters: this error line makes the one entry expected below, and the stop that
    // follows then passes that entry's id to the clients instead of making a GS_ASSERT_EM entry.
    GS_TRACE(TRACE_ERROR) << "table corrupt" << endl;
    HA_NOT_REACHED("Unknown message type");
  });
  ASSERT_TRUE(WIFSIGNALED(o.status));
  EXPECT_EQ(countTemplate(o, "GS_ASSERT_EM"), 0) << "no second entry for the same fault";
  const auto& entries = o.entries;
  // Also guards the entries[0] access that follows.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(rt_test::ReadFile(sent), entries[0].id + "\n")
      << "the error line's id must reach the clients";
  EXPECT_NE(o.log.find("Failed assertion: !\"Unknown message type\"."), std::string::npos) << o.log;
}

TEST(Assertion, AnAssertionWhileReportingAbortsAtOnce) {
  rt_test::TempDir dir;
  std::string log = dir.file("peergrpd.log");
  int status = rt_test::RunInChild(
      [&] {
        DaemonHooks hooks;
        // A string literal is a non-null pointer, so negating it is false and the assertion fails
        // each time while carrying its text. The hook is called while `1 == 2` is being handled,
        // which makes this the nested assertion.
        hooks.makeMarkFileToDie = [] { HA_ASSERT(!"mark file writer broke"); };
        SetDaemonHooks(hooks);
        _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
        createBothLogFile(nullptr, log.c_str());
        HA_ASSERT(1 == 2);
        return 0;
      },
      dir.file("out"));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  std::string out = ReadFile(dir.file("out"));
  EXPECT_NE(out.find("mark file writer broke"), std::string::npos) << out;
  // This covers the outer assertion too: the hook runs before the outer report line is written, so
  // the abort inside it leaves neither message in the log.
  EXPECT_EQ(ReadFile(log).find("Failed assertion"), std::string::npos)
      << "the nested assertion must not report a second time";
}

TEST(Assertion, AStopFromOutsideEndsWithAFailureStatus) {
  // The message is logged in the same form as a failed assertion and also makes a GS_ASSERT_EM
  // entry; what differs from an internal check is the ending, an exit status in place of SIGABRT.
  Outcome o = runDaemonChild([] { HA_FATAL_STOP("COHORTD_NODE_NUMBER not specified."); });
  ASSERT_TRUE(WIFEXITED(o.status)) << "outside causes exit rather than abort";
  EXPECT_EQ(WEXITSTATUS(o.status), kExitOnFatalStop);
  EXPECT_TRUE(o.marked);
  EXPECT_NE(o.log.find("Failed assertion: !\"COHORTD_NODE_NUMBER not specified.\"."),
            std::string::npos)
      << o.log;
  EXPECT_EQ(countTemplate(o, "GS_ASSERT_EM"), 1);
}

// The smallest checked object. The name given to the base class is the one that appears in the
// double-deletion messages.
class Widget : public GSTopObject {
 public:
  Widget() : GSTopObject("Widget") {}
};

TEST(CheckedObject, DoubleDeletionIsReportedAndStopsTheDaemon) {
  Outcome o = runDaemonChild([] {
    // Placement new with explicit destructor calls keeps the bytes in this frame, so the second
    // destructor can still read what the first left. With delete the memory would have gone back
    // to the allocator. alignas is needed because a plain char array has no alignment fit for a
    // Widget.
    alignas(Widget) unsigned char storage[sizeof(Widget)];
    Widget* w = new (storage) Widget;
    w->verify_magic_number("live check", __FILE__, __LINE__);
    GS_TRACE(TRACE_FYI) << "live object passed" << endl;
    w->~Widget();
    // The second destruction reads what the first left; the compiler is not
    // to assume the storage is gone.
    asm volatile("" : : "r"(w) : "memory");
    w->~Widget();
  });
  ASSERT_TRUE(WIFSIGNALED(o.status));
  EXPECT_EQ(o.log.find("live check"), std::string::npos) << "a live object's check writes nothing";
  EXPECT_NE(o.log.find(" TRACE_FYI : in main: An object Widget is being deleted twice at "),
            std::string::npos)
      << o.log;
  EXPECT_NE(o.log.find(" TRACE_ERROR : in main: An object Widget is being deleted twice at "),
            std::string::npos);
  EXPECT_NE(o.log.find("Msg=~GSTopObject"), std::string::npos);
  EXPECT_NE(o.log.find("Failed assertion: !\"Double deletion of an object\"."), std::string::npos);
  // The TRACE_ERROR line about the double deletion has already made this entry, so the assertion
  // after it adds none, the same rule as in the test with the clients.
  EXPECT_EQ(countTemplate(o, "GS_ERROR_ER"), 1);
  EXPECT_EQ(countTemplate(o, "GS_ASSERT_EM"), 0);
}

}  // namespace

// A client's spent share of error entries (the gate refuses every line) must
// not silence the daemon's own stop: its report is the last thing an
// administrator gets.
TEST(Assertion, AStopWhileAClientsShareIsSpentIsStillReported) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*stop)();
    const char* line;
    const char* label;
  };
  // The label differs by row: the first two stops make their own assertion entry, while double
  // deletion is entered through its error line. That row therefore shows that the gate does not
  // hold back this error line either.
  const Case cases[] = {
      {"internal check", [] { HA_ASSERT(1 == 0); }, "Failed assertion: 1 == 0.", "GS_ASSERT_EM"},
      {"outside cause", [] { HA_FATAL_STOP("Cannot go on."); }, "Failed assertion: !\"Cannot go on.\".",
       "GS_ASSERT_EM"},
      {"double deletion",
       [] {
         alignas(Widget) unsigned char storage[sizeof(Widget)];
         Widget* w = new (storage) Widget;
         w->~Widget();
         asm volatile("" : : "r"(w) : "memory");
         w->~Widget();
       },
       "Failed assertion: !\"Double deletion of an object\".", "GS_ERROR_ER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = runDaemonChild([&] {
      // Refuses each line it is asked about. It is set in the child, so the next case starts
      // without it.
      SetErrorLineGate([](std::string*) { return false; });
      c.stop();
    });
    EXPECT_NE(o.log.find(c.line), std::string::npos) << o.log;
    EXPECT_EQ(countTemplate(o, c.label), 1);
  }
}
