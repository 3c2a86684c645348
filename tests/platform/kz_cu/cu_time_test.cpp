// Guards time and threads: the monotonic clock reads like the wall clock and never goes
// back; counter conversion; usable thread stack sizes.
#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

#include "platform/kz_cu/cu_time.h"

namespace {

TEST(CuTime, MonotonicClockReadsAsEpochAndNeverGoesBack) {
  struct timeval prev, now;
  ASSERT_EQ(cu_get_monotonic_time_1(&prev), 0);
  EXPECT_LT(std::labs(static_cast<long>(prev.tv_sec - std::time(nullptr))), 5) << "not seconds since the epoch";
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(cu_get_monotonic_time_1(&now), 0);
    ASSERT_TRUE(now.tv_sec > prev.tv_sec || (now.tv_sec == prev.tv_sec && now.tv_usec >= prev.tv_usec));
    ASSERT_LT(now.tv_usec, 1000000);
    prev = now;
  }
}

TEST(CuTime, CounterConvertsToElapsedTime) {
  cu_timeinfo_t info;
  ASSERT_EQ(cu_get_procspeed_1(&info), 0);
  std::uint64_t a = cu_get_ctr_1();
  ::usleep(20000);
  std::uint64_t b = cu_get_ctr_1();
  struct timespec d;
  ASSERT_EQ(cu_cvt_time_1(b - a, &info, &d), 0);
  double secs = static_cast<double>(d.tv_sec) + d.tv_nsec / 1e9;
  EXPECT_GE(secs, 0.019);
  EXPECT_LT(secs, 5.0);
  cu_timeinfo_t zero{0};
  EXPECT_NE(cu_cvt_time_1(1, &zero, &d), 0);
}

TEST(CuTime, ThreadStackSizeIsUsable) {
  long page = sysconf(_SC_PAGESIZE);
  for (std::size_t asked : {std::size_t{0}, std::size_t{32768}, std::size_t{100001}, std::size_t{8u << 20}}) {
    std::size_t s = cu_pick_thread_stacksize_1(asked);
    EXPECT_GE(s, asked);
    EXPECT_GE(s, 65536u);
    EXPECT_EQ(s % static_cast<std::size_t>(page), 0u);
  }
}

}  // namespace
