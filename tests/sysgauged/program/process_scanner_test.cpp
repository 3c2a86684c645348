// The process scan over a scripted process table: matching by command name
// and filter, entries that never match (zombies, exiting and idle
// processes), a process that executes another program, a pid taken by a new
// process, processes that leave the table or are reported ended by the
// watch, and what stays watched.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/norq_rmf/rm_errors.h"
#include "sysgauged/program/pid_lists.h"
#include "sysgauged/program/process_scanner.h"

namespace {

using namespace sysgauge::program;
using V = std::vector<std::int64_t>;

// Stands in for a monitored program: it keeps real PidLists and records in told each report the
// scanner or the lists cause, so a test can check the order of reports as well as the final list.
struct FakeProgram : WatchedProgram {
  explicit FakeProgram(std::string n, const char* filter = nullptr) : name(std::move(n)) {
    if (filter) f = std::make_unique<ProgramFilter>(filter);
  }
  const std::string& commandName() const override { return name; }
  const ProgramFilter* filter() const override { return f.get(); }
  // The list calls the flush only when the pending changes are of the other kind, so a removal
  // still waiting is reported before this pid is added.
  bool addPid(pid_t pid) override { return lists.add(pid, [this] { flushPidChanges(); }); }
  bool removePid(pid_t pid) override { return lists.remove(pid, [this] { flushPidChanges(); }); }
  void flushPidChanges() override {
    // With nothing pending no entry is recorded, so the size of told counts real reports only.
    // Kind and changes must be copied before clearChanges() drops them.
    if (lists.kind() == PidLists::kNone) return;
    told.push_back({lists.kind(), lists.changes()});
    lists.clearChanges();
  }
  std::vector<std::int64_t> currentPids() const override { return lists.current(); }
  std::string name;
  std::unique_ptr<ProgramFilter> f;
  PidLists lists;
  std::vector<std::pair<PidLists::Kind, V>> told;
};

// One row of the scripted process table. The three uids are set alike, so a filter on user and one
// on ruser see the same name.
procinfo::Process proc(pid_t pid, const char* comm, std::uint64_t start = 100, uid_t uid = 0, char state = 'S',
                       unsigned long flags = 0) {
  procinfo::Process p;
  p.pid = pid;
  std::snprintf(p.comm, sizeof p.comm, "%s", comm);
  p.start_ticks = start;
  p.ruid = p.euid = p.suid = uid;
  p.state = state;
  p.flags = flags;
  return p;
}

// Runs the scanner against members a test can set: table_ is the next listing, ended_ what the
// watch reports as ended, endedAtWatch_ the pids it refuses, and watched_ what is being watched
// now.
class Scan : public ::testing::Test {
 protected:
  Scan()
      : scanner_(
            Watcher{[this](pid_t pid, std::uint64_t) {
                      // Refuses in the way LOPCTL_watchproc refuses a zombie: -1 with ESRCH.
                      if (endedAtWatch_.count(pid)) {
                        errno = ESRCH;
                        return -1;
                      }
                      watched_.insert(pid);
                      return 0;
                    },
                    [this](pid_t pid) { watched_.erase(pid); },
                    [this] { return static_cast<int>(ended_.size()); },
                    [this] {
                      // Hands out one ended pid per call, lowest first, and 0 once none is left.
                      // The pid also leaves watched_ here, without a separate call to forget it.
                      if (ended_.empty()) return 0;
                      pid_t p = *ended_.begin();
                      ended_.erase(ended_.begin());
                      watched_.erase(p);
                      return static_cast<int>(p);
                    }},
            [this](std::vector<procinfo::Process>* out) {
              if (failList_) {
                errno = EACCES;
                return false;
              }
              *out = table_;
              return true;
            },
            [](uid_t uid) { return uid == 0 ? std::string("root") : uid == 1000 ? std::string("alice") : std::string(); }) {}

  std::vector<procinfo::Process> table_;
  std::set<pid_t> watched_, ended_, endedAtWatch_;
  bool failList_ = false;
  // Must stay the last member: its callbacks use the members above, which are therefore built
  // before it and destroyed after it.
  ProcessScanner scanner_;
};

TEST_F(Scan, ProcessesMatchByCommandNameAndNeverWhenEndingOrIdle) {
  FakeProgram sleep("sleep"), cat("cat");
  scanner_.addProgram(&sleep);
  scanner_.addProgram(&cat);
  table_ = {proc(10, "sleep"), proc(11, "sleep", 100, 0, 'Z'), proc(12, "sleep", 100, 0, 'R', 0x4),
            proc(13, "sleep", 100, 0, 'S', 0x2), proc(14, "cat"), proc(15, "sleepy"), proc(16, "sleep")};
  // The result counts changes, here the starts of 10, 14 and 16. 15 shows that the whole name is
  // compared, since "sleepy" merely begins with "sleep".
  EXPECT_EQ(scanner_.checkNewProcs(), 3);
  EXPECT_EQ(sleep.lists.current(), (V{10, 16}));
  EXPECT_EQ(cat.lists.current(), (V{14}));
  EXPECT_EQ(watched_, (std::set<pid_t>{10, 14, 16}));
  EXPECT_FALSE(scanner_.known(15)) << "no program has its name";
  EXPECT_EQ(scanner_.checkNewProcs(), 0) << "nothing changed";
}

TEST_F(Scan, AProcessThatExecutesAnotherProgramMovesBetweenListsInOneScan) {
  FakeProgram sh("sh"), ssh("ssh"), sleep("sleep");
  for (auto* p : {&sh, &ssh, &sleep}) scanner_.addProgram(p);
  table_ = {proc(20, "sh"), proc(21, "sh")};
  scanner_.checkNewProcs();
  EXPECT_EQ(sh.lists.current(), (V{20, 21}));
  // Another first letter and the same first letter.
  table_ = {proc(20, "sleep"), proc(21, "ssh")};
  // Each of the two pids leaves one list and joins another: two removals and two additions make 4.
  EXPECT_EQ(scanner_.checkNewProcs(), 4);
  EXPECT_EQ(sh.lists.current(), V{});
  EXPECT_EQ(sleep.lists.current(), (V{20}));
  EXPECT_EQ(ssh.lists.current(), (V{21}));
  EXPECT_EQ(watched_, (std::set<pid_t>{20, 21}));
}

TEST_F(Scan, APidTakenByANewProcessIsAnEndAndAStart) {
  FakeProgram sleep("sleep");
  scanner_.addProgram(&sleep);
  table_ = {proc(30, "sleep", 100)};
  scanner_.checkNewProcs();
  // Reports the first start now. Were it left pending, the removal below would push it out first
  // and told would hold two entries.
  sleep.flushPidChanges();
  sleep.told.clear();
  table_ = {proc(30, "sleep", 250)};
  // Pid and name are unchanged; the start time going from 100 to 250 is what reveals a new
  // process. One removal and one addition make 2.
  EXPECT_EQ(scanner_.checkNewProcs(), 2);
  // The removal was told before the new process joined.
  ASSERT_EQ(sleep.told.size(), 1u);
  EXPECT_EQ(sleep.told[0].first, PidLists::kRemoved);
  EXPECT_EQ(sleep.told[0].second, (V{30}));
  EXPECT_EQ(sleep.lists.current(), (V{30}));
  // The new start is still pending: a scan leaves its last changes for a later flush.
  EXPECT_EQ(sleep.lists.kind(), PidLists::kAdded);
}

TEST_F(Scan, AFilterOnTheUserNarrowsOneOfTwoProgramsOfTheSameName) {
  FakeProgram rootOnly("sleep", "user == 'root'"), all("sleep");
  scanner_.addProgram(&rootOnly);
  scanner_.addProgram(&all);
  table_ = {proc(40, "sleep", 100, 0), proc(41, "sleep", 100, 1000)};
  scanner_.checkNewProcs();
  EXPECT_EQ(rootOnly.lists.current(), (V{40}));
  EXPECT_EQ(all.lists.current(), (V{40, 41}));
  // 41 fails the filter of rootOnly but stays watched, because one program listing it is enough.
  EXPECT_EQ(watched_, (std::set<pid_t>{40, 41}));
  // A filter whose user is unknown to the user database matches nothing.
  FakeProgram nobody("sleep", "user == 'alice' && ruser == 'alice'");
  scanner_.addProgram(&nobody);
  table_.push_back(proc(42, "sleep", 100, 4242));
  scanner_.checkNewProcs();
  // 41 joins although it was scanned before this program was added. The fixture has no name for
  // uid 4242, so 42 stays out.
  EXPECT_EQ(nobody.lists.current(), (V{41}));
}

TEST_F(Scan, EndedProcessesLeaveTheListsByTheWatchOrByTheNextScan) {
  FakeProgram sleep("sleep");
  scanner_.addProgram(&sleep);
  table_ = {proc(50, "sleep"), proc(51, "sleep"), proc(52, "sleep")};
  scanner_.checkNewProcs();
  sleep.flushPidChanges();
  sleep.told.clear();
  // The watch says 51 ended: it leaves at once and the change is told.
  ended_ = {51};
  // table_ still holds 51, so its removal rests on the watch alone. Unlike a scan, this call also
  // flushes the change itself.
  EXPECT_EQ(scanner_.detectDeadProcs(), 1);
  ASSERT_EQ(sleep.told.size(), 1u);
  EXPECT_EQ(sleep.told[0].second, (V{51}));
  EXPECT_FALSE(scanner_.known(51));
  // 52 is no longer in the table: the scan removes it.
  table_ = {proc(50, "sleep")};
  // Just 52 is counted; 51 was already taken out and is not counted again.
  EXPECT_EQ(scanner_.checkNewProcs(), 1);
  EXPECT_EQ(sleep.lists.current(), (V{50}));
  EXPECT_EQ(watched_, (std::set<pid_t>{50}));
  // One that ended between the listing and its watch is not listed.
  endedAtWatch_ = {53};
  table_.push_back(proc(53, "sleep"));
  // The listing shows 53 alive but the watch refuses it, so the scanner drops it instead of
  // listing a pid whose end it would not be told of.
  scanner_.checkNewProcs();
  EXPECT_EQ(sleep.lists.current(), (V{50}));
  EXPECT_FALSE(scanner_.known(53));
}

TEST_F(Scan, EndingAMonitoringReleasesWhatNoOtherProgramNeeds) {
  FakeProgram a("sleep"), b("sleep", "user == 'root'"), c("cat");
  for (auto* p : {&a, &b, &c}) scanner_.addProgram(p);
  table_ = {proc(60, "sleep", 100, 0), proc(61, "sleep", 100, 1000), proc(62, "cat")};
  scanner_.checkNewProcs();
  // Known and watched differ: a process is known while some program has its name, and watched
  // while some program lists it. 61 passes no filter but a's, so it loses its watch and stays
  // known through b.
  scanner_.endMonitoring(&a);
  EXPECT_TRUE(scanner_.watched(60)) << "b still lists it";
  EXPECT_FALSE(scanner_.watched(61)) << "nobody lists it now";
  EXPECT_TRUE(scanner_.known(61)) << "b has the name";
  scanner_.endMonitoring(&b);
  EXPECT_FALSE(scanner_.known(60));
  EXPECT_FALSE(scanner_.known(61));
  EXPECT_EQ(watched_, (std::set<pid_t>{62}));
  EXPECT_EQ(scanner_.programCount(), 1);
}

TEST_F(Scan, AFailedReadOfTheProcessTableIsAnOperationError) {
  FakeProgram a("sleep");
  scanner_.addProgram(&a);
  failList_ = true;
  // A failed listing must not pass for an empty one, which would make every listed process look
  // ended.
  EXPECT_THROW(scanner_.checkNewProcs(), norq_rmf::RMOperError);
}

}  // namespace
