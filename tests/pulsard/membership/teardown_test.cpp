// Guards the teardown of a protocol engine: an engine destroyed while a node death
// left timers of its per-network records pending (the death report's retry) releases
// those records before its timer table, so the records never cancel their timers on a
// table that is already freed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sim_cluster.h"

namespace {

// Runs the world until some survivor has a death report retry pending, then tears the
// world down at once. Freed memory is filled with a pattern and glibc's per-thread
// cache is off (set for the re-executed child below), so a record that cancels its
// timers on the freed table reads the pattern as a pointer and crashes.
void tear_down_just_after_a_death() {
  sim::Options o;
  o.nodes = 4;
  {
    sim::World w(o);
    w.start_all();
    if (!w.run_until([&] { return w.converged(); }, 60)) std::_Exit(2);
    w.run_for(3);
    w.kill_node(1);
    const bool pending = w.run_until(
        [&] {
          for (int i : {0, 2, 3})
            if (w.state(i).death_in_family_timer_id != 0) return true;
          return false;
        },
        40);
    if (!pending) std::_Exit(3);
  }
  std::_Exit(0);
}

TEST(EngineTeardown, WorldTornDownJustAfterADeathFreesNothingTwice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is a fresh exec of this program and reads these at its start.
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=90", 1);
  EXPECT_EXIT(tear_down_just_after_a_death(), ::testing::ExitedWithCode(0), "")
      << "tearing down engines just after a death crashed (exit 2: no group formed, 3: no death report pending)";
  ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace
