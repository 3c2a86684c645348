// The process-watch interface over live processes: set-up and tear-down,
// the table doubling with records in place, processes that end (reaped,
// zombie, pid taken by another process), ended ones counted until reaped and
// reaped in slot order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/proc_info/proc_info.h"
#include "sysgauged/procwatch/process_watch.h"

namespace {

using namespace sysgauge::procwatch;

pid_t spawn_sleep() {
  pid_t p = fork();
  if (p == 0) {
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  return p;
}

// Kills the child and waits until it is a zombie (not reaped).
void make_zombie(pid_t p) {
  kill(p, SIGKILL);
  procinfo::Process pr;
  for (int i = 0; i < 200; ++i) {
    if (procinfo::read_process(p, &pr) == procinfo::Lookup::found && pr.state == 'Z') return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    ops_ = loadOPCTLke();
    handle_ = ops_->LOPCTL_rmassume(10, 12);
    ASSERT_EQ(handle_, 0);
  }
  void TearDown() override {
    ops_->LOPCTL_rmabdicate(handle_);
    for (pid_t p : children_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  pid_t child() {
    pid_t p = spawn_sleep();
    children_.push_back(p);
    return p;
  }
  void reap(pid_t p) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    children_.erase(std::remove(children_.begin(), children_.end(), p), children_.end());
  }
  const OPCTL_ke_if* ops_ = nullptr;
  int handle_ = -1;
  std::vector<pid_t> children_;
};

TEST_F(Watch, SetUpTwiceAndTearDown) {
  EXPECT_EQ(ops_->LOPCTL_rmassume(10, 12), 0) << "already set up";
  EXPECT_EQ(LOPCTL_slot_count(), 20);
  EXPECT_EQ(ops_->LOPCTL_pollprocs(handle_, 0, 0), 0);
  ops_->LOPCTL_rmabdicate(handle_);
  EXPECT_EQ(LOPCTL_slot_count(), 0);
  EXPECT_EQ(ops_->LOPCTL_rmassume(10, 12), 0);
}

TEST_F(Watch, TheTwentyFirstPidDoublesTheTableAndRecordsStayInTheirSlots) {
  pid_t me = getpid();
  // The same live pid may be watched twice; use this process's pid 21 times.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(ops_->LOPCTL_watchproc(handle_, me), 0);
  EXPECT_EQ(LOPCTL_slot_count(), 20);
  pid_t c = child();
  ASSERT_EQ(ops_->LOPCTL_watchproc(handle_, c), 0);
  EXPECT_EQ(LOPCTL_slot_count(), 40);
  EXPECT_EQ(LOPCTL_slot_of(me), 0);
  EXPECT_EQ(LOPCTL_slot_of(c), 20);
  EXPECT_EQ(LOPCTL_checkproc(), 0);
  EXPECT_EQ(ops_->LOPCTL_forgetproc(handle_, c), 0);
  EXPECT_EQ(ops_->LOPCTL_forgetproc(handle_, c), -1) << "no longer watched";
}

TEST_F(Watch, EndedProcessesAreCountedUntilReapedInSlotOrder) {
  pid_t a = child(), b = child(), live = child();
  for (pid_t p : {a, live, b}) ASSERT_EQ(ops_->LOPCTL_watchproc(handle_, p), 0);
  EXPECT_EQ(LOPCTL_checkproc(), 0);
  make_zombie(b);  // ended but not reaped by its parent
  reap(a);         // gone altogether
  EXPECT_EQ(LOPCTL_checkproc(), 2);
  EXPECT_EQ(LOPCTL_checkproc(), 2) << "still counted: not reaped yet";
  EXPECT_EQ(ops_->LOPCTL_reapaproc(handle_), a);
  EXPECT_EQ(ops_->LOPCTL_reapaproc(handle_), b);
  EXPECT_EQ(ops_->LOPCTL_reapaproc(handle_), 0);
  EXPECT_EQ(LOPCTL_checkproc(), 0);
  EXPECT_EQ(LOPCTL_slot_of(live), 1);
}

TEST_F(Watch, AZombieIsRefusedAndAnUnknownPidIsAcceptedThenReportedEnded) {
  pid_t z = child();
  make_zombie(z);
  errno = 0;
  EXPECT_EQ(ops_->LOPCTL_watchproc(handle_, z), -1);
  EXPECT_EQ(errno, ESRCH);
  reap(z);
  // No process has it: watched, and ended at the next check.
  EXPECT_EQ(ops_->LOPCTL_watchproc(handle_, z), 0);
  EXPECT_EQ(LOPCTL_checkproc(), 1);
  EXPECT_EQ(ops_->LOPCTL_reapaproc(handle_), z);
}

TEST_F(Watch, APidNowRunAnotherProcessCountsAsEnded) {
  pid_t c = child();
  procinfo::Process p;
  ASSERT_EQ(procinfo::read_process(c, &p), procinfo::Lookup::found);
  // Watched as the process that started at another time: that one has ended.
  errno = 0;
  EXPECT_EQ(LOPCTL_watchproc_started(handle_, c, p.start_ticks + 7), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(LOPCTL_watchproc_started(handle_, c, p.start_ticks), 0);
  EXPECT_EQ(LOPCTL_checkproc(), 0);
}

}  // namespace
