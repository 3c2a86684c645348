// The retry of a dropped subscription on a real schedule: its body runs once,
// its delay after the last request, may ask again from inside itself, never
// runs after a cancel, and only an unknown group's delayed error is retried.
#include "domainmgrd/groups/subscription_retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "proto/peer_grp/peer_grp_rc.h"

namespace {

using namespace std::chrono;
using dmg::SubscriptionRetry;

struct Retry {
  norq_rmf2v::RMSchedule schedule;
  std::atomic<norq_rmf2v::RMSchedule*> current{&schedule};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<steady_clock::time_point> runs;
  // How many more times the body asks for the next retry itself.
  std::atomic<int> askAgain{0};
  SubscriptionRetry retry{"TestSubscribe", 1, [this] { return current.load(); }, [this] {
                            {
                              std::lock_guard<std::mutex> g(mu);
                              runs.push_back(steady_clock::now());
                            }
                            cv.notify_all();
                            if (askAgain.fetch_sub(1) > 0) retry.retry();
                          }};

  std::size_t runsAfter(milliseconds wait) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait_for(g, wait, [] { return false; });
    return runs.size();
  }
  bool waitRuns(std::size_t n, milliseconds limit) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, limit, [&] { return runs.size() >= n; });
  }
};

TEST(SubscriptionRetry, RunsOnceItsDelayAfterTheLastRequest) {
  Retry r;
  r.retry.retry();
  std::this_thread::sleep_for(milliseconds(400));
  const auto second = steady_clock::now();
  r.retry.retry();
  ASSERT_TRUE(r.waitRuns(1, seconds(5))) << "the subscription was never made again";
  EXPECT_GE(duration_cast<milliseconds>(r.runs[0] - second).count(), 950) << "retried before its delay";
  EXPECT_EQ(r.runsAfter(milliseconds(1500)), 1u) << "a replaced retry ran as well";
  EXPECT_EQ(r.schedule.pendingCount(), 0u);
}

TEST(SubscriptionRetry, TheRetryAskedFromItsBodyRunsAndCanBeCancelled) {
  // A subscription that fails again asks for the next retry from the body.
  Retry kept;
  kept.askAgain = 1;
  kept.retry.retry();
  ASSERT_TRUE(kept.waitRuns(2, seconds(5))) << "the retry asked from its own body was lost";
  EXPECT_GE(duration_cast<milliseconds>(kept.runs[1] - kept.runs[0]).count(), 950) << "retried before its delay";
  EXPECT_EQ(kept.runsAfter(milliseconds(1500)), 2u);

  Retry cancelled;
  cancelled.askAgain = 1;
  cancelled.retry.retry();
  ASSERT_TRUE(cancelled.waitRuns(1, seconds(5)));
  std::this_thread::sleep_for(milliseconds(200));
  cancelled.retry.cancel();
  EXPECT_EQ(cancelled.runsAfter(milliseconds(1500)), 1u) << "the subscriber ended but its retry still ran";
  EXPECT_EQ(cancelled.schedule.pendingCount(), 0u);
}

TEST(SubscriptionRetry, CancelledOrWithoutScheduleNeverRuns) {
  Retry r;
  r.retry.retry();
  r.retry.cancel();
  r.current = nullptr;
  r.retry.retry();
  r.retry.scheduleAfter(0);
  r.retry.cancel();
  EXPECT_EQ(r.runsAfter(milliseconds(1500)), 0u);
  EXPECT_EQ(r.schedule.pendingCount(), 0u);
}

TEST(SubscriptionRetry, OnlyAnUnknownGroupIsRetried) {
  struct Case {
    int rc;
    unsigned pending;
  } cases[] = {{PEER_GRP_UNKNOWN_GROUP, 1}, {PEER_GRP_OK, 0}, {PEER_GRP_NOT_OK, 0}, {PEER_GRP_NOT_A_MEMBER, 0}};
  for (const Case& c : cases) {
    Retry r;
    r.retry.delayedError(c.rc, "TestSubscriber");
    EXPECT_EQ(r.schedule.pendingCount(), c.pending) << c.rc;
    r.retry.cancel();
  }
}

}  // namespace
