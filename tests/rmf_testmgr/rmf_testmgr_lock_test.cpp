// A resource manager's lock is root's: the user nobody can open neither the
// lock file nor its directory, and no lock nobody holds makes the monitoring
// daemon take a manager for running or keeps it from starting the manager
// again once the lock is gone. The manager is the framework test manager
// (TestFW), started by the daemon when a command needs it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "tests/rmf_testmgr/fw_node.h"
#include "tests/tavd/support/other_user.h"

namespace {

using namespace std::chrono_literals;

// An enumeration of the gadgets: the daemon's answer, and how long it took.
struct Answer {
  int rc = -1;
  std::uint32_t error = 0xFFFFFFFF;
  std::chrono::milliseconds took{};
};
Answer enumerate(mc_sess_hndl_t s) {
  Answer a;
  auto t0 = std::chrono::steady_clock::now();
  mc_enumerate_rsp_t* rsp = nullptr;
  std::uint32_t n = 0;
  a.rc = mc_enumerate_resources_bp(s, &rsp, &n, "ZEQ.TestGadget", nullptr);
  if (a.rc == 0) a.error = n ? rsp[0].mc_error.mc_errnum : 0;
  mc_free_response(rsp);
  a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return a;
}

// A process of nobody holding every lock it can take on a descriptor of the
// lock file (opened by root before the process became nobody, as a
// descriptor from before the modes were tightened would be): a POSIX read
// lock, an open-file-description read lock and a BSD exclusive lock. It ends
// when release() is called, or after 60 s.
class NobodysLocks {
 public:
  explicit NobodysLocks(const std::string& path) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC), fd2 = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      ::alarm(60);
      if (fd < 0 || fd2 < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(tavdtest::kNogroupGid) != 0 ||
          ::setuid(tavdtest::kNobodyUid) != 0)
        ::_exit(90);
      std::string got;
      struct flock posix {};
      posix.l_type = F_RDLCK;
      posix.l_whence = SEEK_SET;
      got += ::fcntl(fd, F_SETLK, &posix) == 0 ? "posix " : "";
      struct flock ofd {};
      ofd.l_type = F_RDLCK;
      ofd.l_whence = SEEK_SET;
      got += ::fcntl(fd2, F_OFD_SETLK, &ofd) == 0 ? "ofd " : "";
      got += ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? "flock " : "";
      (void)!::write(ready[1], got.data(), got.size() + 1);
      char c;
      (void)!::read(hold[0], &c, 1);
      ::_exit(0);
    }
    if (fd >= 0) ::close(fd);
    if (fd2 >= 0) ::close(fd2);
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char buf[64] = {};
    ssize_t n = ::read(ready[0], buf, sizeof buf - 1);
    ::close(ready[0]);
    if (n > 0) held_ = buf;
  }
  ~NobodysLocks() { release(); }
  const std::string& held() const { return held_; }
  void release() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::string held_;
};

TEST(ManagerLocks, NobodyNeitherOpensTheLockNorStopsTheManagerWithOne) {
  rmftest::FwNode fw;
  fw.start();
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  rmftest::Session s;
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(enumerate(s.s()).error, 0u) << fw.node().logs();
  const std::string dir = fw.node().var() + "/IW/lck/mc", lock = dir + "/RMTestFW";
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "the lock directory";
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the lock file";

  // nobody opens nothing there, so it takes no lock of its own.
  std::string seen = tavdtest::as_user(tavdtest::kNobodyUid, tavdtest::kNogroupGid, [&] {
    std::string out;
    for (const auto& [what, path, flags] : std::vector<std::tuple<const char*, std::string, int>>{
             {"read", lock, O_RDONLY}, {"write", lock, O_RDWR}, {"directory", dir, O_RDONLY | O_DIRECTORY},
             {"create", dir + "/RMOther", O_RDWR | O_CREAT}}) {
      int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
      out += std::string(what) + (fd < 0 ? std::string(" ") + std::strerror(errno) : " opened") + "\n";
      if (fd >= 0) ::close(fd);
    }
    return out;
  });
  for (const char* w : {"read Permission denied", "write Permission denied", "directory Permission denied",
                        "create Permission denied"})
    EXPECT_NE(seen.find(w), std::string::npos) << w << " in\n" << seen;

  // The manager is down; nobody holds what locks it can on an old descriptor.
  pid_t manager = fw.managerPid();
  ASSERT_GT(manager, 0);
  ::kill(manager, SIGKILL);
  ASSERT_TRUE(fw.waitFor([&] { return fw.managerPid() == 0; }));
  {
    NobodysLocks nobody(lock);
    ASSERT_EQ(nobody.held(), "posix ofd flock ");
    // The daemon does not take that for a running manager: the command is
    // answered (the manager it starts cannot take its lock) and not held.
    Answer held = enumerate(s.s());
    EXPECT_EQ(held.rc, 0);
    EXPECT_NE(held.error, 0u) << "answered as if the manager had served it";
    EXPECT_LT(held.took, 30s) << fw.node().logs();
    // One start for the command, not a start after start while the lock stays.
    std::string logs = fw.node().logs();
    std::size_t starts = 0;
    for (std::size_t at = 0; (at = logs.find("the session cannot start", at)) != std::string::npos; ++at) ++starts;
    EXPECT_LE(starts, 2u) << logs;
    nobody.release();
  }
  // Once the locks are gone the next command starts the manager again, with
  // no refresh in between.
  Answer after = enumerate(s.s());
  EXPECT_EQ(after.error, 0u) << fw.node().logs();
  EXPECT_GT(fw.managerPid(), 0);
}

}  // namespace
