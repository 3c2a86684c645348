// Guards what a tie-breaker does with its module over the quorum's changes,
// against a fake module: the results of the predefined modules, a grant with
// its heartbeats, a heartbeat that finds the reservation lost (the loss seen
// before the re-evaluation runs, which may reserve again on the same thread),
// the post-reserve check, release retries cancelled by a later reserve,
// deactivation releasing first, also a grant that a reserve still in the
// module obtains while the deactivation waits for it; that a reserve runs to
// its end while a second reserve or a release waits for it; and that the
// state stays readable while the module blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domainmgrd/tiebreaker/tb_operation.h"

namespace {

using namespace dmg;
using namespace std::chrono_literals;

// The fake module: results set per test, every call logged.
struct Fake {
  std::mutex mu;
  std::vector<std::string> calls;
  int reserveRc = 0, hbRc = 0, releaseRc = 0, termRc = 0;
  // While set, reserve blocks until `unblock` is set.
  bool block = false, unblocked = false, inReserve = false;
  std::condition_variable cv;
  void log(const char* c) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(c);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(mu);
    auto c = calls;
    calls.clear();
    return c;
  }
};
Fake* fake;
int handleToken;

int f_init(void** h, const char*, const char*, const char*) {
  fake->log("init");
  *h = &handleToken;
  return 0;
}
int f_term(void* h) {
  EXPECT_EQ(h, &handleToken);
  fake->log("term");
  return fake->termRc;
}
int f_reserve(void*) {
  fake->log("reserve");
  std::unique_lock<std::mutex> g(fake->mu);
  fake->inReserve = true;
  fake->cv.notify_all();
  fake->cv.wait(g, [] { return !fake->block || fake->unblocked; });
  return fake->reserveRc;
}
int f_release(void*) {
  fake->log("release");
  return fake->releaseRc;
}
int f_hb(void*) {
  fake->log("heartbeat");
  return fake->hbRc;
}
const tb_func_table kFake = {36, f_init, f_term, nullptr, f_reserve, f_release, f_hb, nullptr, nullptr};
const tb_func_table kNoHeartbeat = {36, f_init, f_term, nullptr, f_reserve, f_release, nullptr, nullptr, nullptr};

class TieBreakerOperation : public ::testing::Test {
 protected:
  struct Timed {
    TbOperation::Timed kind;
    std::uint64_t gen;
    unsigned seconds;
    std::uint64_t handle;
  };
  void SetUp() override { fake = &f_; }
  void TearDown() override { fake = nullptr; }

  TbOperation::Env env() {
    TbOperation::Env e;
    e.schedule = [this](TbOperation::Timed k, std::uint64_t gen, unsigned s) {
      std::lock_guard<std::mutex> g(mu_);
      timed_.push_back({k, gen, s, ++next_});
      return next_;
    };
    e.cancel = [this](std::uint64_t h) {
      std::lock_guard<std::mutex> g(mu_);
      cancelled_.push_back(h);
    };
    e.lost = [this] {
      ++lost_;
      if (onLost_) onLost_();
    };
    return e;
  }
  TbSettings settings(unsigned hb = 0, unsigned retry = 0, unsigned pre = 0, unsigned post = 0) {
    TbSettings s;
    s.type = "FAKE";
    s.deviceInfo = "DEV=1";
    s.heartbeatPeriod = hb;
    s.releaseRetryPeriod = retry;
    s.preReserveWaitTime = pre;
    s.postReserveWaitTime = post;
    return s;
  }
  Timed last() {
    std::lock_guard<std::mutex> g(mu_);
    return timed_.back();
  }
  std::size_t timedCount() {
    std::lock_guard<std::mutex> g(mu_);
    return timed_.size();
  }

  Fake f_;
  std::mutex mu_;
  std::vector<Timed> timed_;
  std::vector<std::uint64_t> cancelled_;
  std::uint64_t next_ = 0;
  std::atomic<int> lost_{0};
  std::function<void()> onLost_;
};

TEST_F(TieBreakerOperation, PredefinedModulesDecideWithoutADevice) {
  TbOperation fail(env()), op(env());
  ASSERT_EQ(fail.activate(&tb_fail, settings()), 0);
  ASSERT_EQ(op.activate(&tb_operator, settings()), 0);
  EXPECT_EQ(fail.reserve(), TB_RESERVE_DENIED);
  EXPECT_EQ(op.reserve(), TB_RESERVE_UNDETERMINED);
  EXPECT_FALSE(fail.isReserved());
  EXPECT_FALSE(op.isReserved());
  fail.release();
  EXPECT_FALSE(fail.isReserved());
  EXPECT_EQ(timedCount(), 0u);
  // Not active: denied whatever the module.
  TbOperation idle(env());
  EXPECT_EQ(idle.reserve(), TB_RESERVE_DENIED);
  EXPECT_EQ(f_.take(), std::vector<std::string>{});
}

TEST_F(TieBreakerOperation, AGrantIsRenewedUntilAHeartbeatFindsItLost) {
  TbOperation t(env());
  ASSERT_EQ(t.activate(&kFake, settings(4)), 0);
  EXPECT_EQ(t.reserve(), TB_RESERVE_GRANTED);
  EXPECT_TRUE(t.isReserved());
  ASSERT_EQ(timedCount(), 1u);
  Timed hb = last();
  EXPECT_EQ(hb.kind, TbOperation::kHeartbeat);
  EXPECT_EQ(hb.seconds, 4u);
  t.heartbeat(hb.gen);
  ASSERT_EQ(timedCount(), 2u) << "a renewed reservation schedules the next heartbeat";
  // The loss is seen before the evaluation runs; the evaluation may reserve
  // the same tie-breaker again from inside the report.
  f_.hbRc = 1;
  f_.reserveRc = TB_RESERVE_DENIED;
  bool reservedDuringLost = true;
  int again = -5;
  onLost_ = [&] {
    reservedDuringLost = t.isReserved();
    again = t.reserve();
  };
  t.heartbeat(last().gen);
  EXPECT_EQ(lost_.load(), 1);
  EXPECT_FALSE(reservedDuringLost);
  EXPECT_EQ(again, TB_RESERVE_DENIED);
  EXPECT_EQ(timedCount(), 2u) << "no heartbeat after a loss";
  EXPECT_EQ(f_.take(), (std::vector<std::string>{"init", "reserve", "heartbeat", "heartbeat", "reserve"}));
  // A heartbeat of a generation that has passed does nothing.
  t.heartbeat(hb.gen);
  EXPECT_EQ(f_.take(), std::vector<std::string>{});
}

TEST_F(TieBreakerOperation, NoHeartbeatWithoutPeriodOrModuleSupport) {
  TbOperation a(env()), b(env());
  ASSERT_EQ(a.activate(&kFake, settings(0)), 0);
  ASSERT_EQ(b.activate(&kNoHeartbeat, settings(5)), 0);
  EXPECT_EQ(a.reserve(), TB_RESERVE_GRANTED);
  EXPECT_EQ(b.reserve(), TB_RESERVE_GRANTED);
  EXPECT_EQ(timedCount(), 0u);
}

TEST_F(TieBreakerOperation, TheCheckAfterThePostReserveWaitCanTakeTheGrantBack) {
  TbOperation t(env());
  ASSERT_EQ(t.activate(&kFake, settings(3, 0, 0, 1)), 0);
  f_.hbRc = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.reserve(), TB_RESERVE_DENIED);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_FALSE(t.isReserved());
  EXPECT_EQ(timedCount(), 0u);
  f_.hbRc = 0;
  EXPECT_EQ(t.reserve(), TB_RESERVE_GRANTED);
  EXPECT_TRUE(t.isReserved());
  EXPECT_EQ(timedCount(), 1u);
}

TEST_F(TieBreakerOperation, AFailedReleaseIsRetriedUntilAReserveSupersedesIt) {
  TbOperation t(env());
  ASSERT_EQ(t.activate(&kFake, settings(0, 10)), 0);
  ASSERT_EQ(t.reserve(), TB_RESERVE_GRANTED);
  f_.releaseRc = 1;
  t.release();
  EXPECT_TRUE(t.isReserved()) << "a refused release keeps the reservation";
  ASSERT_EQ(timedCount(), 1u);
  Timed retry = last();
  EXPECT_EQ(retry.kind, TbOperation::kReleaseRetry);
  EXPECT_EQ(retry.seconds, 10u);
  t.releaseRetry(retry.gen);
  ASSERT_EQ(timedCount(), 2u) << "retried again while the module refuses";
  retry = last();
  ASSERT_EQ(t.reserve(), TB_RESERVE_GRANTED);
  EXPECT_EQ(cancelled_.back(), retry.handle) << "the reserve removes the pending retry";
  f_.take();
  t.releaseRetry(retry.gen);  // had it run already: nothing
  EXPECT_EQ(f_.take(), std::vector<std::string>{});
  f_.releaseRc = 0;
  t.release();
  EXPECT_FALSE(t.isReserved());
  // Without a retry period a refused release is not retried.
  TbOperation once(env());
  ASSERT_EQ(once.activate(&kFake, settings()), 0);
  ASSERT_EQ(once.reserve(), TB_RESERVE_GRANTED);
  f_.releaseRc = 1;
  std::size_t before = timedCount();
  once.release();
  EXPECT_EQ(timedCount(), before);
}

TEST_F(TieBreakerOperation, DeactivationReleasesFirstAndAFailedTermKeepsItActive) {
  TbOperation t(env());
  ASSERT_EQ(t.activate(&kFake, settings(5)), 0);
  ASSERT_EQ(t.reserve(), TB_RESERVE_GRANTED);
  std::uint64_t hb = last().handle;
  f_.take();
  f_.termRc = 3;
  EXPECT_EQ(t.deactivate(), 3);
  EXPECT_TRUE(t.isActive());
  EXPECT_EQ(cancelled_.back(), hb);
  f_.termRc = 0;
  EXPECT_EQ(t.deactivate(), 0);
  EXPECT_FALSE(t.isActive());
  EXPECT_FALSE(t.isReserved());
  EXPECT_EQ(f_.take(), (std::vector<std::string>{"release", "term", "term"}));
  // A module without init is active with no handle.
  TbOperation op(env());
  EXPECT_EQ(op.activate(&tb_operator, settings()), 0);
  EXPECT_TRUE(op.isActive());
}

// A reserve runs to its end whatever another caller starts meanwhile (a
// second quorum evaluation, the release retry on the schedule's thread): the
// other waits for it, and the reserve answers what the module answered. A
// caller told "denied" while its node holds the device would give up a tie
// it has won.
TEST_F(TieBreakerOperation, AReserveIsNeverCutShortByAnotherOperation) {
  struct Case {
    const char* what;
    unsigned pre;      // the reserve's pre-reserve wait
    bool inModule;     // the other starts while the reserve is in the module
    bool secondReserve;  // else a release
    std::vector<std::string> calls;
    bool reservedAfter;
  } cases[] = {
      {"a second reserve during the pre-reserve wait", 1, false, true, {"reserve", "reserve"}, true},
      {"a release during the pre-reserve wait", 1, false, false, {"reserve", "release"}, false},
      {"a release while the module decides", 0, true, false, {"reserve", "release"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f_.block = c.inModule;
    f_.unblocked = f_.inReserve = false;
    TbOperation t(env());
    ASSERT_EQ(t.activate(&kFake, settings(0, 0, c.pre)), 0);
    f_.take();
    auto first = std::async(std::launch::async, [&] { return t.reserve(); });
    if (c.inModule) {
      std::unique_lock<std::mutex> g(f_.mu);
      ASSERT_TRUE(f_.cv.wait_for(g, 5s, [&] { return f_.inReserve; }));
    } else {
      std::this_thread::sleep_for(200ms);
    }
    auto other = std::async(std::launch::async, [&] { return c.secondReserve ? t.reserve() : (t.release(), -9); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(other.wait_for(0s), std::future_status::timeout) << "the other did not wait for the reserve";
    if (c.inModule) {
      std::lock_guard<std::mutex> g(f_.mu);
      f_.unblocked = true;
      f_.cv.notify_all();
    }
    EXPECT_EQ(first.get(), TB_RESERVE_GRANTED) << "a granted reserve answered otherwise";
    EXPECT_EQ(other.get(), c.secondReserve ? TB_RESERVE_GRANTED : -9);
    EXPECT_EQ(f_.take(), c.calls);
    EXPECT_EQ(t.isReserved(), c.reservedAfter);
  }
}

TEST_F(TieBreakerOperation, TheStateStaysReadableWhileTheModuleBlocks) {
  TbOperation t(env());
  ASSERT_EQ(t.activate(&kFake, settings(7, 0, 0, 0)), 0);
  f_.block = true;
  auto r = std::async(std::launch::async, [&] { return t.reserve(); });
  {
    std::unique_lock<std::mutex> g(f_.mu);
    ASSERT_TRUE(f_.cv.wait_for(g, 5s, [&] { return f_.inReserve; }));
  }
  auto q = std::async(std::launch::async, [&] { return std::make_pair(t.isReserved(), t.heartbeatPeriod()); });
  ASSERT_EQ(q.wait_for(2s), std::future_status::ready) << "a reader waited for the module";
  EXPECT_EQ(q.get(), std::make_pair(false, 7u));
  {
    std::lock_guard<std::mutex> g(f_.mu);
    f_.unblocked = true;
  }
  f_.cv.notify_all();
  EXPECT_EQ(r.get(), TB_RESERVE_GRANTED);
  EXPECT_TRUE(t.isReserved());
}

// A reserve is in the module when the tie-breaker is deactivated: the
// deactivation waits for the whole reserve, and the grant it gets is given
// back before the module is terminated (no reservation is left held, as an EXEC program's
// lock would be).
TEST_F(TieBreakerOperation, ADeactivationWhileAReserveIsInTheModuleReleasesItsGrant) {
  TbOperation t(env());
  ASSERT_EQ(t.activate(&kFake, settings()), 0);
  f_.take();
  f_.block = true;
  auto r = std::async(std::launch::async, [&] { return t.reserve(); });
  {
    std::unique_lock<std::mutex> g(f_.mu);
    ASSERT_TRUE(f_.cv.wait_for(g, 5s, [&] { return f_.inReserve; }));
  }
  auto d = std::async(std::launch::async, [&] { return t.deactivate(); });
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard<std::mutex> g(f_.mu);
    f_.unblocked = true;
  }
  f_.cv.notify_all();
  EXPECT_EQ(r.get(), TB_RESERVE_GRANTED) << "the reserve answers what the module gave";
  ASSERT_EQ(d.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(d.get(), 0);
  EXPECT_EQ(f_.take(), (std::vector<std::string>{"reserve", "release", "term"}));
  EXPECT_FALSE(t.isActive());
  EXPECT_FALSE(t.isReserved());
}

}  // namespace
