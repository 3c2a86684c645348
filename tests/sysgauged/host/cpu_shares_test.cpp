// Processor time shares: the arithmetic of one interval, and several
// consumers at once, each monitored attribute over its own interval and
// requests in between that move none of them.
#include <gtest/gtest.h>

#include "sysgauged/host/cpu_shares.h"

namespace {

using namespace sysgauge::host;
using std::chrono::milliseconds;

TEST(CpuShares, OneInterval) {
  CpuShares s = shares_between({100, 100, 100, 100}, {160, 120, 110, 110});
  EXPECT_DOUBLE_EQ(s.user, 20.0);
  EXPECT_DOUBLE_EQ(s.kernel, 10.0);
  EXPECT_DOUBLE_EQ(s.wait, 10.0);
  EXPECT_DOUBLE_EQ(s.idle, 60.0);
  // No time passed: all idle.
  s = shares_between({5, 5, 5, 5}, {5, 5, 5, 5});
  EXPECT_DOUBLE_EQ(s.idle, 100.0);
  EXPECT_DOUBLE_EQ(s.user + s.kernel + s.wait, 0.0);
  // A counter that went backwards counts 0 for the interval.
  s = shares_between({100, 100, 100, 100}, {150, 50, 100, 100});
  EXPECT_DOUBLE_EQ(s.idle, 100.0);
  EXPECT_DOUBLE_EQ(s.user, 0.0);
}

TEST(CpuShares, MonitorsKeepTheirOwnIntervalsWhateverElseReports) {
  CpuShareMeter m(milliseconds(1000));
  auto t0 = CpuShareMeter::Clock::time_point{} + std::chrono::hours(1);
  m.start(7, {0, 0, 0, 0}, t0);  // idle share, sampled every 5 s
  m.start(9, {0, 0, 0, 0}, t0);  // user share, sampled every 2 s
  // The first 2 seconds all user time, then all idle.
  CpuShares user2 = m.periodic(9, {0, 200, 0, 0}, t0 + milliseconds(2000));
  EXPECT_DOUBLE_EQ(user2.user, 100.0);
  // Requests in between measure recent time but move no monitor.
  CpuShares r = m.request({100, 200, 0, 0}, t0 + milliseconds(3000));
  EXPECT_DOUBLE_EQ(r.idle, 100.0) << "since the sample at 2 s";
  m.request({150, 200, 0, 0}, t0 + milliseconds(3500));
  CpuShares user4 = m.periodic(9, {200, 200, 0, 0}, t0 + milliseconds(4000));
  EXPECT_DOUBLE_EQ(user4.user, 0.0);
  EXPECT_DOUBLE_EQ(user4.idle, 100.0);
  // The 5-second monitor sees its whole 5 seconds: 2 of user time in 5.
  CpuShares idle5 = m.periodic(7, {300, 200, 0, 0}, t0 + milliseconds(5000));
  EXPECT_DOUBLE_EQ(idle5.user, 40.0);
  EXPECT_DOUBLE_EQ(idle5.idle, 60.0);
  // A stopped monitor starts again from its new start.
  m.stop(7);
  m.start(7, {300, 200, 0, 0}, t0 + milliseconds(5000));
  EXPECT_DOUBLE_EQ(m.periodic(7, {300, 300, 0, 0}, t0 + milliseconds(6000)).user, 100.0);
}

TEST(CpuShares, ARequestMeasuresAtLeastItsMinimumInterval) {
  CpuShareMeter m(milliseconds(1000));
  auto t0 = CpuShareMeter::Clock::time_point{} + std::chrono::hours(1);
  // Nothing sampled yet: since boot.
  EXPECT_DOUBLE_EQ(m.request({50, 50, 0, 0}, t0).user, 50.0);
  // 200 ms later: the only sample is too recent, it is used all the same.
  EXPECT_DOUBLE_EQ(m.request({50, 70, 0, 0}, t0 + milliseconds(200)).user, 100.0);
  // Later: the newest sample at least a second old (t0), not the one at 200 ms.
  CpuShares s = m.request({90, 70, 0, 0}, t0 + milliseconds(1100));
  EXPECT_NEAR(s.user, 20.0 * 100 / 60, 1e-9);
}

}  // namespace
