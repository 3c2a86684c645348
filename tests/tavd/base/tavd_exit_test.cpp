// Guards the core-file set-up of the daemon: once it has run, the resources
// 0 to 10 are unlimited, whatever soft limits the daemon was started with, so
// an abort leaves a whole core file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tavd/base/tavd_exit.h"

namespace {

// Runs `body` in a child process; its exit status (0 passes).
template <class Fn>
int in_child(Fn body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(CoreSignals, RaisesTheLimitsTheDaemonWasStartedWith) {
  // Each resource gets a soft limit below its hard one, as a shell's ulimit
  // would leave it; the set-up must raise each to unlimited.
  const struct {
    int resource;
    rlim_t soft;
  } kCases[] = {{RLIMIT_CPU, 3600}, {RLIMIT_FSIZE, 1 << 20}, {RLIMIT_CORE, 0}, {RLIMIT_AS, rlim_t{1} << 40}};
  rlimit hard{};
  for (const auto& c : kCases) {
    ASSERT_EQ(::getrlimit(static_cast<__rlimit_resource_t>(c.resource), &hard), 0);
    if (hard.rlim_max != RLIM_INFINITY && ::geteuid() != 0) GTEST_SKIP() << "a hard limit below unlimited";
  }
  int failed = in_child([&] {
    for (const auto& c : kCases) {
      rlimit l{};
      ::getrlimit(static_cast<__rlimit_resource_t>(c.resource), &l);
      l.rlim_cur = c.soft;
      if (::setrlimit(static_cast<__rlimit_resource_t>(c.resource), &l) != 0) return 90;
    }
    set_core_signals();
    if (!core_signals_set) return 91;
    for (std::size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
      rlimit l{};
      ::getrlimit(static_cast<__rlimit_resource_t>(kCases[i].resource), &l);
      if (l.rlim_cur != RLIM_INFINITY) return static_cast<int>(1 + i);
    }
    return 0;
  });
  EXPECT_EQ(failed, 0) << "1-4: a limit left as the daemon was started with";
}

}  // namespace
