// Guards the trace stream and the log files: which lines are written and how
// they look, splitting of long lines without loss, the long log, the wrap of
// both logs to ".bak" with the state summary on top, controller output, and
// the exit when a log cannot be opened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/runtime/upper_layer_hooks.h"
#include "runtime_test_support.h"

namespace {
using rt_test::CountContaining;
using rt_test::LogDir;
using rt_test::ReadLines;

TEST(TraceLines, LayoutLevelsAndTheLongLog) {
  LogDir logs;
  // Of the four lines two have their level switched off, so the short log gets two and the long
  // log the one that carries TRACE_LONGLOG.
  GS_TRACE(TRACE_FYI) << "plain information " << 42 << endl;
  GS_TRACE(TRACE_DEBUG) << "detail is off by default" << endl;
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "for both logs" << endl;
  GS_TRACE(TRACE_DEBUG) << "no stamp" << endl;  // still off: nothing
  auto shortLines = ReadLines(logs.shortLog());
  ASSERT_EQ(shortLines.size(), 2u) << logs.ShortText();
  // The day may be padded with a blank, as in "Mar  5 09:07:01". Outside a trace block the place
  // is given as "main".
  std::regex stamped(R"(^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} TRACE_FYI : in main: plain information 42$)");
  EXPECT_TRUE(std::regex_match(shortLines[0], stamped)) << shortLines[0];
  // The long-log bit chooses a destination and is not printed as a level name, so this line looks
  // like an ordinary TRACE_FYI line.
  EXPECT_NE(shortLines[1].find(" TRACE_FYI : in main: for both logs"), std::string::npos);
  auto longLines = ReadLines(logs.longLog());
  ASSERT_EQ(longLines.size(), 1u) << "only 0x800 lines belong in the long log";
  EXPECT_NE(longLines[0].find("for both logs"), std::string::npos);
}

TEST(TraceLines, DetailLinesCarryNoTimeStamp) {
  LogDir logs;
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask | TRACE_DEBUG));
  GS_TRACE(TRACE_DEBUG) << "detail" << endl;
  auto lines = ReadLines(logs.shortLog());
  ASSERT_EQ(lines.size(), 1u);
  // Compared whole: the line starts with the blank before the level name, with nothing in front of
  // it.
  EXPECT_EQ(lines[0], " TRACE_DEBUG : in main: detail");
}

TEST(TraceLines, GlobalMaskNeverHoldsTheLongLogBit) {
  _traceStream.SetGlobalTraceLevel(TraceLevel(0xFFFFFFFF));
  // 0xFFFFFFFF without 0x800 is 0xFFFFF7FF. Below, 0x812 is 0x800 + 0x10 + 0x02, and the two low
  // bits alone give names.
  EXPECT_EQ(_traceStream.GetGlobalTraceLevel().level, 0xFFFFF7FFu);
  EXPECT_EQ(TraceLevel(0x812).Names(), " TRACE_ERROR TRACE_FYI :");
  // The mask is shared by the process and this case has no LogDir to set it, so the default is put
  // back by hand.
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
}

TEST(TraceBlocks, EntryLinesFollowTheMaskButDepthAlwaysChanges) {
  LogDir logs;
  // Both blocks get the same array, so the second is the same function by address as well as by
  // text.
  static const char kOuter[] = "Outer::run()";
  EXPECT_EQ(TraceBlock::Depth(), 0);
  {
    TraceBlock outer(TraceLevel(TRACE_BLOCK), kOuter);
    EXPECT_EQ(TraceBlock::Depth(), 1) << "a block that is not written still nests";
    // Takes its "in Outer::run()" from the innermost block, although that block wrote no entry
    // line of its own.
    GS_TRACE(TRACE_FYI) << "inside" << endl;
    {
      TraceBlock again(TraceLevel(TRACE_BLOCK), kOuter);
      EXPECT_EQ(TraceBlock::Depth(), 2);
    }
  }
  EXPECT_EQ(TraceBlock::Depth(), 0);
  std::string text = logs.ShortText();
  EXPECT_EQ(text.find("Entering:"), std::string::npos) << "0x20 is off in the default mask";
  EXPECT_NE(text.find(" TRACE_FYI : in Outer::run(): inside"), std::string::npos) << text;
  EXPECT_NE(text.find(".. Recursive call to Outer::run()"), std::string::npos) << text;

  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask | TRACE_BLOCK));
  {
    TraceBlock a(TraceLevel(TRACE_BLOCK), "A()");
    TraceBlock b(TraceLevel(TRACE_BLOCK), "B()");
  }
  auto lines = ReadLines(logs.shortLog());
  // The log still holds the lines from the first half, so the last four are taken. The inner block
  // is destroyed first, and its lines are indented by one blank for the one block around it.
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Entering: A()", " Entering: B()", " Exiting:  B()",
                                            "Exiting:  A()"}));
}

TEST(TraceLines, LongLinesAreSplitBeforeTheyReachTheLimit) {
  LogDir logs;
  const std::string piece(10, 'x');
  // Writes the header and leaves the line open; the pieces sent to _traceStream below go on the
  // same line until endl.
  GS_TRACE(TRACE_FYI);
  // 392 pieces of 10 make 3920 characters, which still fit on one line with the header. The next
  // piece starts a second line, with a header of its own, instead of being cut in the middle.
  for (int i = 0; i < 392; ++i) _traceStream << piece.c_str();  // 3920 characters
  _traceStream << "tail" << endl;
  auto lines = ReadLines(logs.shortLog());
  ASSERT_EQ(lines.size(), 2u);
  // Taking the last 3920 characters leaves out the stamp and header without having to know their
  // length.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3920), std::string(3920, 'x'));
  EXPECT_EQ(lines[0].find("tail"), std::string::npos);
  EXPECT_NE(lines[1].find("in main: tail"), std::string::npos) << lines[1];
}

TEST(TraceLines, ATextLongerThanTheBufferIsKeptWhole) {
  LogDir logs;
  std::string big;
  // A repeating alphabet rather than one letter, so pieces that are lost, repeated or swapped show
  // up in the comparison.
  for (int i = 0; i < 10000; ++i) big += static_cast<char>('a' + i % 26);
  GS_TRACE(TRACE_FYI) << big << endl;
  std::string joined;
  for (const auto& l : ReadLines(logs.shortLog())) {
    // The text is split over several lines, each with a header. The marker "in main: " is 9
    // characters long, so skipping to at + 9 leaves the bare piece for joining.
    std::size_t at = l.find("in main: ");
    ASSERT_NE(at, std::string::npos) << l.substr(0, 80);
    joined += l.substr(at + 9);
  }
  EXPECT_EQ(joined, big) << "every character of a long text must reach the log";
  EXPECT_LE(TraceMaxBufferSize(), TraceStream::kLineCapacity);
}

TEST(TraceFormat, GsformCutsWhatDoesNotFit) {
  std::string big(5000, 'y');
  std::string r = gsform("%s", big.c_str());
  // 5000 characters come back as 4105, and the last three of those are the dots that mark the cut.
  EXPECT_EQ(r.size(), 4105u);
  EXPECT_EQ(r.substr(r.size() - 3), "...");
  EXPECT_STREQ(gsform("%d-%s", 7, "z"), "7-z");
}

struct SizeCase {
  const char* value;
  int lines;
};

TEST(LogFileSize, LogSizeSettingHasAFloorOf5000) {
  rt_test::TempDir dir;
  const SizeCase cases[] = {{nullptr, 5000}, {"100", 5000}, {"20000", 20000}, {"junk", 5000}};
  for (const auto& c : cases) {
    // The length outlives a round, so it is reset first; otherwise "junk" would start from the
    // 20000 set by the row before it.
    ChangeLogFileLength(5000, 1);
    createBothLogFile(c.value, dir.file("sized.log").c_str());
    EXPECT_EQ(GetLogFileLength(), c.lines) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(GetWorkLogFileLength(), c.lines);
  }
  // Returns 5000, the length the last row left, not the new 6000. The working length is the base
  // times the second argument: 6000 * 3 = 18000.
  EXPECT_EQ(ChangeLogFileLength(6000, 3), 5000);
  EXPECT_EQ(GetWorkLogFileLength(), 18000);
  ChangeLogFileLength(6000, 0);
  EXPECT_EQ(GetWorkLogFileLength(), 6000) << "a multiple of 0 counts as 1";
  // A value below the floor is raised to it. This also leaves 5000 * 1 in force for the wrap
  // tests, which count on a wrap at exactly 5000 lines.
  ChangeLogFileLength(10, 1);
  EXPECT_EQ(GetLogFileLength(), 5000);
}

// Answers the display hooks with trace lines, so a test can find in the log which hooks the
// summary called. The membership line carries TRACE_LONGLOG, as it is looked for at the top of the
// long log.
class RecordingClientLayer : public ClientLayerHooks {
 public:
  void DisplayGroupsRequest(short detail, const void*, int) override {
    GS_TRACE(TRACE_FYI) << "client groups " << static_cast<int>(detail) << endl;
  }
  void DisplayObjectCounts() override { GS_TRACE(TRACE_FYI) << "client counts" << endl; }
  void DisplayGroupMemberships() override {
    GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "Group[g1,GL=1] has 1 providers" << endl;
  }
  int send_ffdc_to_clients(FFDCID*) override { return 0; }
};

TEST(LogWrap, ShortLogWrapsToBakAndStartsWithTheSummary) {
  LogDir logs;
  // The end of the 5000th line triggers the wrap, so the loop stops exactly there: the backup is
  // full and the new log still empty. The summary is not written by the wrap itself but by a
  // delayed job, which runs when the test dispatches it.
  for (int i = 0; i < 5000; ++i) GS_TRACE(TRACE_FYI) << "line " << i << endl;
  auto bak = ReadLines(logs.shortLog() + ".bak");
  ASSERT_EQ(bak.size(), 5000u) << "the backup must hold the 5000 lines written before the wrap";
  EXPECT_NE(bak.front().find("line 0"), std::string::npos);
  EXPECT_NE(bak.back().find("line 4999"), std::string::npos);
  EXPECT_EQ(ReadLines(logs.shortLog()).size(), 0u);
  DelayedJob::dispatchAll();  // the header job, due at once
  auto fresh = ReadLines(logs.shortLog());
  ASSERT_GE(fresh.size(), 3u);
  // No client layer is registered here, so the summary says so instead of calling the display
  // hooks.
  EXPECT_NE(fresh[0].find("Not yet any supplicant data to display."), std::string::npos)
      << fresh[0];
  EXPECT_EQ(CountContaining(fresh, "Largest traceStream buffer size so far ["), 1);
  EXPECT_EQ(CountContaining(fresh, "(largest allowed [4096])"), 1);
  EXPECT_EQ(CountContaining(fresh, "The maximum BaseLogLines per a logfile is 5000. "
                                   "The current working UsedLogLines per a logfile is 5000"),
            1);
  GS_TRACE(TRACE_FYI) << "after the wrap" << endl;
  EXPECT_EQ(CountContaining(ReadLines(logs.shortLog()), "after the wrap"), 1);
}

TEST(LogWrap, LongLogWrapsAndShowsGroupMembershipsOnTop) {
  LogDir logs;
  RecordingClientLayer client;
  UpperLayers::SetClientLayer(&client);
  // A TRACE_LONGLOG line goes to both logs, so both reach 5000 lines and wrap, and one dispatch
  // then writes both summaries.
  for (int i = 0; i < 5000; ++i) GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "hilite " << i << endl;
  auto bak = ReadLines(logs.longLog() + ".bak");
  EXPECT_EQ(bak.size(), 5000u);
  DelayedJob::dispatchAll();
  auto fresh = ReadLines(logs.longLog());
  ASSERT_FALSE(fresh.empty());
  EXPECT_NE(fresh[0].find("Group[g1,GL=1] has 1 providers"), std::string::npos) << fresh[0];
  auto shortFresh = ReadLines(logs.shortLog());
  EXPECT_EQ(CountContaining(shortFresh, "client groups 2"), 1)
      << "the short log's summary shows the client layer once it exists";
  EXPECT_EQ(CountContaining(shortFresh, "client counts"), 1);
  // client is a local object, so it must not stay registered once the test returns.
  UpperLayers::SetClientLayer(nullptr);
}

// The output hook is a plain function that gets nothing but the text, so the reply is collected in
// a global.
std::string gReply;
void captureReply(const char* text) { gReply += text; }

TEST(ControllerOutput, LinesGoToTheReplyWithoutEntryLines) {
  LogDir logs;
  DaemonHooks hooks = GetDaemonHooks();
  hooks.informPuts = captureReply;
  SetDaemonHooks(hooks);
  // TRACE_BLOCK is switched on first so that there is something to suppress: starting controller
  // output takes it out of the mask, and stopping puts the earlier mask back.
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask | TRACE_BLOCK));
  _traceStream.StartOPCTLOutput();
  EXPECT_EQ(_traceStream.GetGlobalTraceLevel().level & TRACE_BLOCK, 0u);
  {
    TraceBlock tb(TraceLevel(TRACE_BLOCK), "Status()");
    GS_TRACE(TRACE_FYI) << "status text" << endl;
  }
  _traceStream.StopOPCTLOutput();
  EXPECT_EQ(_traceStream.GetGlobalTraceLevel().level, (kDefaultTraceMask | TRACE_BLOCK) & ~TRACE_LONGLOG);
  EXPECT_EQ(gReply, "status text\n") << "the reply carries the bare text, no stamp or header";
  // While controller output is on, the text goes to the reply instead of the log, not to both.
  EXPECT_EQ(logs.ShortText().find("status text"), std::string::npos);
}

// A new start opens both logs afresh: what an earlier daemon wrote there is
// truncated, and no copy of it is made beside them.
TEST(LogOpen, AStartTruncatesTheLogsItOpens) {
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
  rt_test::TempDir dir;
  std::string log = dir.file("peergrpd.log");
  createBothLogFile(nullptr, log.c_str());
  GS_TRACE(TRACE_FYI) << "the first daemon's last words" << endl;
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "the first daemon's long line" << endl;
  // Opening the same name again in the same process plays the part of the second daemon.
  createBothLogFile(nullptr, log.c_str());
  EXPECT_EQ(ReadLines(log).size(), 0u);
  EXPECT_EQ(CountContaining(ReadLines(log + ".long"), "the first daemon's long line"), 0);
  EXPECT_FALSE(rt_test::FileExists(log + ".prev"));
  EXPECT_FALSE(rt_test::FileExists(log + ".long.prev"));
}

TEST(LogOpen, ALogThatCannotBeOpenedEndsTheDaemonWithCode3) {
  rt_test::TempDir dir;
  // Counted before the fork. The child writes its entry to the same private error-log file, so the
  // parent can find it afterwards.
  std::size_t before = rt_test::ErrlogEntries().size();
  std::string mark = dir.file("mark");
  std::string out = dir.file("out");
  // The failed open ends the process, so it has to happen in a child. The return of 0 is reached
  // only if createBothLogFile comes back, and would then fail the check for 3. The mark hook is
  // installed in there too, which leaves the parent's hooks alone.
  int status = rt_test::RunInChild(
      [&] {
        rt_test::InstallMarkHook(mark);
        _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
        createBothLogFile(nullptr, (dir.path() + "/no/such/dir/peergrpd.log").c_str());
        return 0;
      },
      out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "exit code 3 means the log file could not be opened";
  EXPECT_TRUE(rt_test::FileExists(mark)) << "the died mark must be written before the exit";
  // The error-log entry says it (its text cut as every entry's is); nothing
  // goes to standard error.
  auto entries = rt_test::ErrlogEntries();
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries.back().detail.rfind(" ERROR {globalTraceLevel", 0), 0u) << entries.back().detail;
  EXPECT_EQ(rt_test::ReadFile(out).find("could not open log file"), std::string::npos) << rt_test::ReadFile(out);
}

TEST(LogOpen, AnOverlongLogNameIsRefusedWithCode3) {
  rt_test::TempDir dir;
  std::string out = dir.file("out");
  // 5000 characters are more than the 4096 of PATH_MAX on Linux, so no such path can be opened.
  std::string name = dir.path() + "/" + std::string(5000, 'n');
  std::size_t before = rt_test::ErrlogEntries().size();
  int status = rt_test::RunInChild(
      [&] {
        createBothLogFile(nullptr, name.c_str());
        return 0;
      },
      out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(rt_test::ErrlogEntries().size(), before + 1) << "the refusal makes its error-log entry";
}

TEST(LogOpen, NoLogNameIsAnAssertion) {
  // Runs the call in a child of its own and looks for the asserted expression in what it prints to
  // standard error.
  EXPECT_DEATH(createBothLogFile(nullptr, nullptr), "NULL != logfname");
}

TEST(LogWrap, AFailedReopenDropsLinesAndIsRetriedAtEveryLine) {
  rt_test::TempDir base;
  std::string dir = base.file("logs");
  std::string moved = base.file("moved");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::string log = dir + "/peergrpd.log";
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
  createBothLogFile(nullptr, log.c_str());
  std::size_t before = rt_test::ErrlogEntries().size();
  // One line short of the 5000 that make a wrap, so the next line is the one that triggers it.
  for (int i = 0; i < 4999; ++i) GS_TRACE(TRACE_FYI) << "kept " << i << endl;
  ASSERT_EQ(::rename(dir.c_str(), moved.c_str()), 0);  // the log directory goes away
  GS_TRACE(TRACE_FYI) << "line 5000" << endl;          // the wrap cannot reopen the log
  GS_TRACE(TRACE_FYI) << "dropped while the log is missing" << endl;
  auto entries = rt_test::ErrlogEntries();
  // The second line tried the reopen again and failed again, yet made no further entry, so a log
  // that stays missing does not flood the error log.
  ASSERT_EQ(entries.size(), before + 1) << "one entry for the failed reopen, not one per line";
  EXPECT_EQ(entries.back().detail.rfind(" ERROR {globalTraceLevel", 0), 0u)
      << entries.back().detail;
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);  // the administrator fixes it
  // The reopen is tried at the end of a line, after its text has been dealt with. This line is
  // therefore still lost and the next is the first to be written.
  GS_TRACE(TRACE_FYI) << "also dropped, but its line end reopens the log" << endl;
  GS_TRACE(TRACE_FYI) << "back in the log" << endl;
  std::string fresh = rt_test::ReadFile(log);
  EXPECT_EQ(fresh.find("dropped"), std::string::npos);
  EXPECT_NE(fresh.find("back in the log"), std::string::npos) << fresh;
  // The open log file moved along with its directory, so the lines written before the rename are
  // found under the new name.
  EXPECT_EQ(CountContaining(ReadLines(moved + "/peergrpd.log"), "kept "), 4999);
}

TEST(LogWrap, LinesLostToAFullDeviceAreCountedAndReported) {
  rt_test::TempDir dir;
  std::string log = dir.file("peergrpd.log");
  // The short log sits on a device that is always full; the wrap replaces the
  // link with a real file, where writing works again.
  ASSERT_EQ(::symlink("/dev/full", log.c_str()), 0);
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
  createBothLogFile(nullptr, log.c_str());
  std::size_t before = rt_test::ErrlogEntries().size();
  // Writes to /dev/full fail with "no space left". The lost lines still count towards the length,
  // so the 5000th brings the wrap that opens a real file.
  for (int i = 0; i < 5000; ++i) GS_TRACE(TRACE_FYI) << "into the full device " << i << endl;
  GS_TRACE(TRACE_FYI) << "room again" << endl;
  auto all = rt_test::ErrlogEntries();
  // Leaves out the entries that earlier cases made in this process.
  std::vector<rt_test::ErrlogRecord> made(all.begin() + static_cast<long>(before), all.end());
  int errors = 0, recovered = 0;
  for (const auto& e : made) {
    if (e.detail.rfind("ERROR writing to log file ", 0) == 0) {
      ++errors;
      // The entry names the stream's state before the error number.
      EXPECT_NE(e.detail.find(" (rdstate="), std::string::npos) << e.detail;
      EXPECT_EQ(e.detail.find(" (rdstate=0 "), std::string::npos) << "a failed write leaves a bad state: " << e.detail;
    }
    if (e.detail.rfind("Lost 5000 lines to log file ", 0) == 0) ++recovered;
  }
  EXPECT_EQ(errors, 6) << "reported at the 1st and every 1000th lost line";
  EXPECT_EQ(recovered, 1) << "the first good write reports how many were lost";
  EXPECT_NE(rt_test::ReadFile(log).find("room again"), std::string::npos);
  EXPECT_EQ(_traceStream.get_ffdc_id(nullptr), false)
      << "these entries do not become the last first-failure id";
}

TEST(ExitHook, NothingIsWrittenAfterIt) {
  rt_test::TempDir dir;
  std::string log = dir.file("p.log");
  // The exit routine shuts the trace stream for the rest of the process, so it is called in a
  // child; in the test process it would silence the cases after it.
  int status = rt_test::RunInChild([&] {
    _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
    createBothLogFile(nullptr, log.c_str());
    GS_TRACE(TRACE_FYI) << "before" << endl;
    traceStreamExitRoutine();
    // Must return normally and leave no text behind; a crash here would show in the wait status
    // checked below.
    GS_TRACE(TRACE_FYI) << "after" << endl;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  std::string text = rt_test::ReadFile(log);
  EXPECT_NE(text.find("before"), std::string::npos);
  EXPECT_EQ(text.find("after"), std::string::npos);
}

}  // namespace
