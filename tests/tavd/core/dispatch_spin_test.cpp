// Guards the look for a reply before the control loop's wait sleeps: what
// comes during the look or after it is reported like any other wait's,
// back-to-back looks take no more processor time than their budget allows,
// and looks that keep running out in vain are given up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "tavd/core/dispatch.h"

namespace {

void nothing(std::uintptr_t) {}

int wait_ready(fd_set* r) {
  sigset_t mask;
  sigemptyset(&mask);
  fd_set w;
  return dispatch_wait(r, &w, false, &mask);
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The share of its time this thread spends over 400 ms of waits for the
// timer t, each with a look of look_us before it.
double look_share(int t, std::uint32_t look_us) {
  const double cpu0 = thread_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(400)) {
    dispatch_spin_before_wait(look_us);
    fd_set r;
    if (wait_ready(&r) < 1) {
      ADD_FAILURE() << "the wait reported nothing";
      break;
    }
    std::uint64_t ticks;
    (void)!read(t, &ticks, sizeof ticks);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return (thread_cpu_seconds() - cpu0) / wall;
}

TEST(DispatchSpin, WhatComesDuringOrAfterTheLookIsReportedAndTheLookIsBudgeted) {
  init_dispatch_tables();
  dispatch_wait_start();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  add_read_select(sv[0], nothing, 0);

  // Within the look (50 µs), and long after it: the wait then sleeps.
  for (auto delay : {std::chrono::microseconds(10), std::chrono::microseconds(20000)}) {
    dispatch_spin_before_wait(50);
    std::thread writer([&] {
      std::this_thread::sleep_for(delay);
      EXPECT_EQ(write(sv[1], "x", 1), 1);
    });
    fd_set r;
    EXPECT_EQ(wait_ready(&r), 1) << "after " << delay.count() << " us";
    EXPECT_TRUE(FD_ISSET(sv[0], &r));
    writer.join();
    char c;
    ASSERT_EQ(read(sv[0], &c, 1), 1);
  }

  // A reply asked for every 100 µs that never comes before the next tick:
  // unbounded looks would take half the time, the budget a quarter of it.
  int t = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  ASSERT_GE(t, 0);
  itimerspec every{{0, 100000}, {0, 100000}};
  ASSERT_EQ(timerfd_settime(t, 0, &every, nullptr), 0);
  add_read_select(t, nothing, 0);
  const double share = look_share(t, 60);
  EXPECT_LT(share, 0.42) << "the looks took " << share << " of the time";
  free_read_select(t);
  close(t);
  free_read_select(sv[0]);
  close(sv[0]);
  close(sv[1]);
}

// A look that keeps running out in vain (what it waits for waits for this
// very processor) is given up for the waits after it, so that a reply that
// only comes once the daemon sleeps costs next to no looking.
TEST(DispatchSpin, LooksInVainAreGivenUp) {
  init_dispatch_tables();
  dispatch_wait_start();
  int t = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  ASSERT_GE(t, 0);
  itimerspec every{{0, 200000}, {0, 200000}};
  ASSERT_EQ(timerfd_settime(t, 0, &every, nullptr), 0);
  add_read_select(t, nothing, 0);
  const double share = look_share(t, 50);
  // Every look would take a quarter of the time; given up, what is left is
  // the waits' own system calls, a few hundredths (more on a virtual machine).
  EXPECT_LT(share, 0.15) << "the looks took " << share << " of the time";

  free_read_select(t);
  close(t);
}

}  // namespace
