// A resource manager's lock is root's: the user nobody can open neither the
// lock file nor its directory, and no lock nobody holds, on a descriptor of
// the file from before it was private (handed over, or opened by nobody
// while an older installation left file and directory open), makes the
// monitoring daemon take a manager for running or keeps the manager from
// starting: the manager puts a new private file in the old one's place. The
// manager is the framework test manager (TestFW), started by the daemon when
// a command needs it.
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
// lock file: a POSIX read lock, an open-file-description read lock and a BSD
// exclusive lock. The descriptors are opened by root before the process
// becomes nobody (as one from before the modes were tightened would be), or
// by nobody itself (`ownOpen`: the file and its directories must let it).
// It ends when release() is called, or after 60 s.
class NobodysLocks {
 public:
  NobodysLocks(const std::string& path, bool ownOpen) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    int fd = ownOpen ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int fd2 = ownOpen ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      ::alarm(60);
      if (::setgroups(0, nullptr) != 0 || ::setgid(tavdtest::kNogroupGid) != 0 || ::setuid(tavdtest::kNobodyUid) != 0)
        ::_exit(90);
      if (ownOpen) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        fd2 = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      }
      if (fd < 0 || fd2 < 0) {
        (void)!::write(ready[1], "unopened", 9);
        ::_exit(91);
      }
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

  // The manager is down; nobody holds what locks it can on an old descriptor
  // of the file. The manager it starts for the next command is not kept out:
  // a new private file takes the old one's place, and nobody's locks on the
  // old one count for nothing.
  struct Case {
    const char* what;
    bool oldInstallation;  // the file and its directories open to others, nobody opens it itself
  } cases[] = {{"a descriptor of the private file", false},
               {"a descriptor an older installation let nobody open", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t manager = fw.managerPid();
    ASSERT_GT(manager, 0);
    ::kill(manager, SIGKILL);
    ASSERT_TRUE(fw.waitFor([&] { return fw.managerPid() == 0; }));
    if (c.oldInstallation) {
      // As an older installation left them: every directory on the way
      // searchable, the lock directory and file readable by all.
      const std::filesystem::path top = std::filesystem::path(fw.node().var()).parent_path().parent_path();
      for (std::filesystem::path d = dir; d.has_relative_path() && d != top.parent_path(); d = d.parent_path())
        if (::stat(d.c_str(), &st) == 0) ::chmod(d.c_str(), (st.st_mode & 07777) | 0005);
      ::chmod(dir.c_str(), 0755);
      ::chmod(lock.c_str(), 0644);
    }
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    ino_t old = st.st_ino;
    NobodysLocks nobody(lock, c.oldInstallation);
    ASSERT_EQ(nobody.held(), "posix ofd flock ");
    Answer served = enumerate(s.s());
    EXPECT_EQ(served.rc, 0);
    EXPECT_EQ(served.error, 0u) << "the manager started and served the command\n" << fw.node().logs();
    EXPECT_LT(served.took, 30s);
    pid_t now = fw.managerPid();
    EXPECT_GT(now, 0) << "the manager holds the lock of the file in the lock file's place";
    EXPECT_NE(now, manager);
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, old) << "a new file";
    EXPECT_EQ(st.st_mode & 077, 0u) << "the new lock file";
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the lock directory";
    EXPECT_FALSE(std::filesystem::exists(dir + "/.RMTestFW.new")) << "no file is left beside it";
    // nobody still holds its locks, on a file that is no longer the lock.
    EXPECT_EQ(::kill(fw.managerPid(), 0), 0);
    nobody.release();
  }
  // A second instance started by hand still finds the lock held.
  pid_t second = fw.runManager();
  int status = 0;
  ASSERT_TRUE(fw.waitFor([&] { return ::waitpid(second, &status, WNOHANG) == second; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the running manager keeps its lock";
  EXPECT_EQ(enumerate(s.s()).error, 0u) << fw.node().logs();
}

}  // namespace
