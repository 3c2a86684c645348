// Guards timer jobs and time: jobs run in due order (creation order for equal
// times), high-priority jobs first, rescheduling, heap growth and its bound,
// the time arithmetic and text, and a clock that never goes back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/monotonic_clock.h"
#include "peergrpd/runtime/trace_stream.h"
#include "runtime_test_support.h"

namespace {

// Names of the jobs in the order their main() ran. SetUp empties it, so each fixture test compares
// only its own runs.
std::vector<std::string> gRan;

class RecordJob : public DelayedJob {
 public:
  RecordJob(const char* name, unsigned long s, unsigned long us, char prio, int again = 0)
      : DelayedJob(name, s, us, prio), again_(again) {}
  ~RecordJob() override { ++destroyed; }
  void main() override {
    gRan.push_back(Name());
    // The count drops on each run: with again = 1 the first run sees 1 and reschedules, the second
    // sees 0 and does not, so the dispatcher then deletes the job.
    if (again_-- > 0) reschedule(5, 0);
  }
  static int destroyed;

 private:
  int again_;
};
int RecordJob::destroyed = 0;

// Sets the time the queues compare against, so that a test moves from one due time to the next
// without sleeping.
void at(unsigned long s, unsigned long us = 0) { DelayedJob::setCurrentTime(TimeClass(s, us)); }

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    gRan.clear();
    RecordJob::destroyed = 0;
    // Must come before any job is created: due times count from the current time, so a delay of 1
    // means due at 1001.
    at(1000);
  }
  // Each loop ends only because deleting a job also takes it out of its heap, until min() returns
  // null.
  void TearDown() override {
    // Leave no job queued for the next test.
    while (DelayedJob* j = DelayedJob::HighQueue().min()) delete j;
    while (DelayedJob* j = DelayedJob::LowQueue().min()) delete j;
  }
};

TEST_F(Jobs, EqualDelaysRunInCreationOrderAndEarlierFirst) {
  // Created first but due last, at 1002, so running purely in creation order would fail the test.
  new RecordJob("b-later", 2, 0, 0);
  new RecordJob("a-first", 1, 0, 0);
  new RecordJob("a-second", 1, 0, 0);
  new RecordJob("a-third", 1, 0, 0);
  at(1001);
  DelayedJob::dispatchAll();
  EXPECT_EQ(gRan, (std::vector<std::string>{"a-first", "a-second", "a-third"}));
  at(1002);
  DelayedJob::dispatchAll();
  EXPECT_EQ(gRan.back(), "b-later");
  EXPECT_EQ(RecordJob::destroyed, 4) << "a job that does not reschedule is deleted after its run";
}

TEST_F(Jobs, HighHeapRunsFirstButDoesNotDelayDueLowJobs) {
  new RecordJob("low-due", 0, 100, 0);
  new RecordJob("high-later", 10, 0, 1);
  new RecordJob("high-due", 0, 200, 1);
  timeval tv {};
  TimeClass wait = DelayedJob::nextEvent(600, 0, &tv);
  // The low job is due 100 microseconds from now, the first high one after 200. The high heap's
  // priority affects the order of running, not the length of the wait.
  EXPECT_EQ(wait, TimeClass(0, 100)) << "the earlier of the two heaps decides the wait";
  EXPECT_EQ(tv.tv_usec, 100);
  at(1000, 500);
  DelayedJob::dispatchAll();
  EXPECT_EQ(gRan, (std::vector<std::string>{"high-due", "low-due"}));
  // Only high-later is left, due at 1010. From 1000.000500 that is 9.999500 seconds away.
  EXPECT_EQ(DelayedJob::nextEvent(600, 0, &tv), TimeClass(9, 999500));
}

TEST_F(Jobs, NextEventWithNothingQueuedIsTheDefault) {
  timeval tv {};
  EXPECT_EQ(DelayedJob::nextEvent(600, 0, &tv), TimeClass(600, 0));
  EXPECT_EQ(tv.tv_sec, 600);
  EXPECT_TRUE(DelayedJob::nextEvent().isNull());
  new RecordJob("overdue", 0, 0, 0);
  at(2000);
  // The job was due at 1000 and the time is now 2000; the overdue difference comes out as zero,
  // not as the 600-second default.
  EXPECT_EQ(DelayedJob::nextEvent(600, 0, &tv), TimeClass(0, 0)) << "a due job means no wait";
}

TEST_F(Jobs, AJobReschedulingItselfSurvivesAndRunsAgain) {
  auto* j = new RecordJob("periodic", 1, 0, 0, 1);
  at(1001);
  DelayedJob::dispatchAll();
  EXPECT_EQ(RecordJob::destroyed, 0);
  EXPECT_TRUE(j->IsQueued());
  EXPECT_EQ(j->DueTime(), TimeClass(1006, 0)) << "five seconds after the run";
  at(1005);
  DelayedJob::dispatchAll();
  EXPECT_EQ(gRan.size(), 1u);
  at(1006);
  DelayedJob::dispatchAll();
  EXPECT_EQ(gRan.size(), 2u);
  EXPECT_EQ(RecordJob::destroyed, 1);
}

TEST_F(Jobs, ReschedulingAJobThatIsNotQueuedQueuesItAgain) {
  auto* j = new RecordJob("moved", 50, 0, 0);
  // Erasing only takes the job out of the heap. The object stays alive, so the test can go on
  // using it.
  DelayedJob::LowQueue().erase(*j);
  EXPECT_FALSE(j->IsQueued());
  // The new delay counts from the current time and replaces the old 50 seconds: due at 1001.
  j->reschedule(TimeClass(1, 0));
  EXPECT_TRUE(j->IsQueued());
  at(1001);
  DelayedJob::dispatchAll();
  EXPECT_EQ(gRan, std::vector<std::string>{"moved"});
}

TEST_F(Jobs, CancellingAnyJobKeepsTheHeapInOrder) {
  std::vector<RecordJob*> jobs;
  static const char* kNames[] = {"j0", "j1", "j2", "j3", "j4", "j5", "j6", "j7",
                                 "j8", "j9", "j10", "j11", "j12", "j13", "j14", "j15"};
  // Each delay from 0 to 15 occurs once, so creation order never has to break a tie and only one
  // run order is right.
  const unsigned delays[] = {9, 3, 14, 1, 7, 12, 5, 2, 15, 8, 4, 11, 6, 13, 10, 0};
  for (int i = 0; i < 16; ++i) jobs.push_back(new RecordJob(kNames[i], delays[i], 0, 0));
  // Cancels the jobs with delays 7, 9, 11 and 0 while they are queued. The last is the heap's
  // minimum, so removal at the top is covered as well as removal of later entries.
  for (int i : {4, 0, 11, 15}) delete jobs[i];
  // All remaining jobs are due at once, so a single dispatch must take them out purely by heap
  // order.
  at(2000);
  DelayedJob::dispatchAll();
  std::vector<std::string> byDelay;
  for (unsigned d = 0; d <= 15; ++d)
    for (int i = 0; i < 16; ++i)
      if (delays[i] == d && i != 4 && i != 0 && i != 11 && i != 15) byDelay.push_back(kNames[i]);
  EXPECT_EQ(gRan, byDelay);
}

TEST_F(Jobs, TheEleventhJobGrowsTheHeap) {
  if (DelayedJob::LowQueue().capacity() > 10)
    GTEST_SKIP() << "the heap never shrinks and an earlier test in this process grew it";
  rt_test::LogDir logs;
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask | TRACE_MEMORY));
  for (int i = 0; i < 10; ++i) new RecordJob("grow", 1, 0, 0);
  EXPECT_EQ(DelayedJob::LowQueue().capacity(), 10);
  new RecordJob("grow", 1, 0, 0);
  EXPECT_EQ(DelayedJob::LowQueue().capacity(), 20);
  EXPECT_NE(logs.ShortText().find("We need more room in event queue. Going from 10 to 20"),
            std::string::npos)
      << logs.ShortText();
}

// A job the full heap cannot take would never run while its owner counts on
// it; the daemon ends through its memory handler instead, as when memory is
// exhausted.
TEST_F(Jobs, AFullHeapEndsTheDaemonThroughTheMemoryHandler) {
  // This style runs the test binary again for the death test, so the child does not inherit heaps
  // filled by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells the outcomes apart: 7 is the memory handler, 2 means the heap did not hold
  // 65535 jobs, 0 means the constructor returned although the heap was full.
  EXPECT_EXIT(
      {
        rt_test::LogDir logs;
        std::set_new_handler([] {
          std::fputs("memory handler called\n", stderr);
          // The handler must not return, since operator new calls it again after a return and
          // retries.
          std::_Exit(7);
        });
        for (int i = 0; i < 65535; ++i) new RecordJob("bulk", 1, 0, 0);
        if (DelayedJob::LowQueue().size() != 65535) std::_Exit(2);
        new RecordJob("one-too-many", 0, 0, 0);
        std::fputs("the refused job was handed back\n", stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(7), "memory handler called");
}

class SelfDeletingJob : public DelayedJob {
 public:
  SelfDeletingJob() : DelayedJob("owner-deletes", 0, 0, 0) {}
  // After main() returns the object is gone, so the dispatcher must not read it to decide whether
  // to delete it.
  void main() override { delete this; }  // as an owner tearing itself down would
};

TEST_F(Jobs, AJobDeletedByItsOwnerDuringItsRunIsNotDeletedAgain) {
  new SelfDeletingJob();
  new RecordJob("after", 0, 0, 0);
  DelayedJob::dispatchAll();
  EXPECT_EQ(gRan, std::vector<std::string>{"after"});
}

struct StrCase {
  unsigned long sec, usec;
  const char* text;
};

TEST(TimeClassTest, TextArithmeticAndOrder) {
  // 90061 seconds are one day, one hour, one minute and one second. The day part appears only when
  // it is not zero, and only the microseconds are padded.
  const StrCase cases[] = {
      {86400 + 3600 + 60 + 1, 500000, "(1d 1:1:1.500000)"},
      {3600 + 60 + 1, 1, "(1:1:1.000001)"},
      {0, 0, "(0:0:0.000000)"},
  };
  for (const auto& c : cases) EXPECT_STREQ(TimeClass(c.sec, c.usec).StrValue().getText(), c.text);
  TimeClass null;
  null.makeNull();
  EXPECT_TRUE(null.isNull());
  EXPECT_STREQ(null.StrValue().getText(), "NIL");
  // Subtraction stops at zero instead of going negative.
  EXPECT_EQ(TimeClass(1, 0) - TimeClass(2, 0), TimeClass(0, 0));
  // The microseconds borrow a second: 1.2 - 0.9 = 0.3.
  EXPECT_EQ(TimeClass(1, 200000) - TimeClass(0, 900000), TimeClass(0, 300000));
  EXPECT_EQ(TimeClass(0, 600000) + TimeClass(0, 700000), TimeClass(1, 300000));
  EXPECT_EQ(TimeClass(0, 2500000) + TimeClass(0, 0), TimeClass(2, 500000))
      << "a duration above a second carries every whole second";
  EXPECT_TRUE(TimeClass(1, 5) < TimeClass(2, 0));
  EXPECT_TRUE(TimeClass(1, 5) < TimeClass(1, 6));
  EXPECT_FALSE(TimeClass(1, 6) <= TimeClass(1, 5));
  EXPECT_EQ(TimeClass(0, 0).Date().getLength(), 15);
}

std::vector<timeval> gReadings;
std::size_t gNext = 0;
// Hands out the scripted readings in order and repeats the last one when they run out. gReadings
// must hold at least one entry.
void scriptedClock(timeval* t) { *t = gReadings[gNext < gReadings.size() ? gNext++ : gNext - 1]; }

TEST(MonotonicClock, AReadingEarlierThanTheLastYieldsTheLastAgain) {
  // The second and third readings fall behind 100.000500 and the fifth behind 101, so those three
  // calls must repeat the highest time returned so far.
  gReadings = {{100, 500}, {100, 400}, {99, 0}, {101, 0}, {100, 999999}};
  gNext = 0;
  SetClockSourceForTest(scriptedClock);
  std::vector<std::pair<long, long>> got;
  for (int i = 0; i < 5; ++i) {
    timeval tv {};
    EXPECT_EQ(MONOTONIC_GETTIMEOFDAY(&tv, nullptr), 0);
    got.emplace_back(tv.tv_sec, tv.tv_usec);
  }
  // Takes the script out again; the next test expects real calendar time.
  SetClockSourceForTest(nullptr);
  EXPECT_EQ(got, (std::vector<std::pair<long, long>>{
                     {100, 500}, {100, 500}, {100, 500}, {101, 0}, {101, 0}}));
}

TEST(MonotonicClock, TheUtilityClockReadsAsCalendarTime) {
  timeval tv {};
  MONOTONIC_GETTIMEOFDAY(&tv, nullptr);
  // A clock counting from boot would give a far smaller number.
  EXPECT_GT(tv.tv_sec, 1600000000) << "values are seconds since the epoch";
}

}  // namespace
