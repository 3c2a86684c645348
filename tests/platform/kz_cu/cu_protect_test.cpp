// Guards the critical-resource protection action: methods 1 and 3 restart the
// machine and 2 and 4 power it off (reboot(2)), which inside a PID namespace
// of its own ends that namespace's init by SIGHUP or SIGINT; 6 runs the
// recycle action the domain manager installed and refuses without one; 0, 5
// and other values do nothing. Every call runs inside a namespace of its own,
// so that no case can take this machine down.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "platform/kz_cu/cu_protect.h"
#include "support/pid_namespace.h"

namespace {

using hatest::run_in_pid_namespace;

TEST(CritRsrcProtection, EachMethodEndsTheNamespaceAsItsActionMeans) {
  struct Case {
    unsigned method;
    int init_signal;  // 0: the caller returns and the init exits
  } cases[] = {{1, SIGHUP}, {2, SIGINT}, {3, SIGHUP}, {4, SIGINT}, {0, 0}, {5, 0}, {7, 0}, {0xFFFFFFFFu, 0}};
  for (const Case& c : cases) {
    auto r = run_in_pid_namespace([&] {
      int rc = cu_protect_crit_rsrc_1(c.method);
      return rc == 0 ? 10 : 20;
    });
    if (!r.ran) GTEST_SKIP() << r.why;
    EXPECT_EQ(r.init_signal, c.init_signal) << "method " << c.method;
    EXPECT_EQ(r.body_exit, c.init_signal ? -1 : 10) << "method " << c.method << " returned where it should not";
  }
}

int g_recycled = 0;

TEST(CritRsrcProtection, MethodSixRunsTheRecycleActionAndRefusesWithoutOne) {
  auto r = run_in_pid_namespace([] {
    cu_set_crit_rsrc_recycle_1(nullptr);
    errno = 0;
    if (cu_protect_crit_rsrc_1(6) != -1 || errno != ENOSYS) return 1;
    cu_set_crit_rsrc_recycle_1([] { ++g_recycled; });
    if (cu_protect_crit_rsrc_1(6) != 0 || g_recycled != 1) return 2;
    return 0;
  });
  if (!r.ran) GTEST_SKIP() << r.why;
  EXPECT_EQ(r.init_signal, 0) << "method 6 took the machine down";
  EXPECT_EQ(r.body_exit, 0);
}

}  // namespace
