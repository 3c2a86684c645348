// Guards the test switches that redirect every program's security files: they
// work for an ordinary root process but are ignored by a set-user-id program
// started by another user from that user's environment. Host "this node":
// user nobody runs a set-user-id root copy of a small probe program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support.h"

namespace {

using namespace hatest;

std::string run(const std::string &prog, bool as_nobody) {
  int fds[2];
  if (pipe(fds) != 0)
    return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    setenv("DIZUR_TESTING_THL_FILE", "/tmp/redirected.thl", 1);
    setenv("DIZUR_TESTING_PVTK_FILE", "/tmp/redirected.qkf", 1);
    setenv("DIZUR_TESTING_PUBK_FILE", "/tmp/redirected.pkf", 1);
    if (as_nobody && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(90);
    execl(prog.c_str(), prog.c_str(), static_cast<char *>(nullptr));
    _exit(91);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? out : "exit " + std::to_string(WEXITSTATUS(st));
}

TEST(TestSwitches, HonouredByRootIgnoredBySetUserIdProgram) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a set-user-id program";
  const char *bin = getenv("HA_BUILD_BIN");
  ASSERT_NE(bin, nullptr);
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  std::string probe = dir.file("probe");
  std::filesystem::copy_file(std::string(bin) + "/hostauth_env_probe", probe);
  ASSERT_EQ(chown(probe.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(probe.c_str(), 04755), 0);

  EXPECT_EQ(run(probe, false), "/tmp/redirected.thl\n/tmp/redirected.qkf\n/tmp/redirected.pkf\n")
      << "a root process must still be redirectable (the daemon's configuration uses it)";
  std::string suid = run(probe, true);
  if (suid.rfind("exit", 0) == 0)
    GTEST_SKIP() << "cannot run the probe as nobody here (" << suid << ")";
  EXPECT_EQ(suid, "/var/kz/cfg/kz_has.thl\n/var/kz/cfg/kz_has.qkf\n/var/kz/cfg/kz_has.pkf\n")
      << "another user redirected a set-user-id program's trusted host list or keys";
}

}  // namespace
