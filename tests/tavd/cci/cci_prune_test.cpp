// Guards the pruning of stale client socket files against a process it may
// not signal: only a process known to be gone (ESRCH) frees its file; any
// other answer of kill, EPERM too, keeps the file and is logged as 2610-202.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tavd/base/paths.h"
#include "tavd/cci/cci.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

TEST(CciPrune, ASocketOfAProcessItMayNotSignalStaysAndTheRefusalIsLogged) {
  struct stat init {};
  ASSERT_EQ(::stat("/proc/1", &init), 0);
  if (::geteuid() != 0 && init.st_uid == ::geteuid()) GTEST_SKIP() << "process 1 is this user's: kill would succeed";
  kz::test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string sock = dir.path() + "/.kz_mc_1_x", log = dir.path() + "/stderr";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);  // unbound now: only the process check keeps it

  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("KZ_TAV_TMP_DIR", dir.path().c_str(), 1);
    tavd_paths::reset_for_testing();
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(out, 2);
    // Another user than process 1's, so that kill(1, 0) answers EPERM.
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(2);
    cci_prune_client_sock_files(0);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::stringstream err;
  err << std::ifstream(log).rdbuf();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(sock))) << "a live process's file stays";
  EXPECT_NE(err.str().find("2610-202 The system call kill returned the error (1)"), std::string::npos)
      << "the refusal is logged:\n" << err.str();
}

}  // namespace
