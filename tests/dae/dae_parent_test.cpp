// Guards dae_init without a controller: which parent it detects (a plain
// start counts as "other" and leaves the starter at once, descriptors 0-2 on
// one IPv4 socket count as inetd), the refusals of kinds that are not allowed,
// the single-instance lock and a second call.
// Processes: the test starts the test daemon directly, as a shell would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cluster/process_launcher.h"
#include "dae/dae.h"

namespace {

// The variable is tested first because building a std::string from a null pointer is undefined.
// When it is unset, the path is /dae_test_daemon.
std::string bin() { return std::string(std::getenv("HA_BUILD_BIN") ? std::getenv("HA_BUILD_BIN") : "") + "/dae_test_daemon"; }

// A file that does not exist yet reads as empty text, so wait_for can poll before the daemon has
// created its report.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks every 100 ms; the default of 50 tries is about five seconds.
bool wait_for(const std::string& file, const std::string& text, int tenths = 50) {
  for (int i = 0; i < tenths; ++i) {
    if (slurp(file).find(text) != std::string::npos) return true;
    ::usleep(100000);
  }
  return false;
}

class ParentDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/dae-parent-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // A detached daemon is not the test's child and would outlive it, so tests record such pids in
    // started_ for this kill.
    for (int pid : started_) ::kill(pid, SIGKILL);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Runs the daemon with args and descriptors 0-2 on in_fd (or as inherited);
  // returns the exit status of the process the test started.
  int run(const std::vector<std::string>& args, int in_fd = -1, double* seconds = nullptr) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      if (in_fd >= 0) {
        ::dup2(in_fd, 0);
        ::dup2(in_fd, 1);
        ::dup2(in_fd, 2);
      }
      // execv wants writable, null-terminated pointers. path and copy own the characters and stay
      // alive until the process image is replaced.
      std::vector<char*> argv;
      std::string path = bin();
      argv.push_back(path.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // For a daemon that detaches, this is the status of the starter, which says nothing about the
    // daemon's own init. 127 means the program could not be executed, -1 that a signal ended it.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  int daemon_pid(const std::string& report) {
    std::string text = slurp(report);
    // The leading space keeps the search from matching inside "ppid=". The number starts 5
    // characters on, and 0 means that nothing was reported yet.
    size_t k = text.find(" pid=");
    return k == std::string::npos ? 0 : std::atoi(text.c_str() + k + 5);
  }

  std::string dir_;
  std::vector<int> started_;
};

TEST_F(ParentDetection, PlainStartIsOtherAndReturnsAtOnce) {
  std::string rep = dir_ + "/r";
  double secs = 0;
  // The -m mask adds up the allowed parents: 1 controller, 2 inetd, 4 other. 5 therefore allows
  // the first and last, and the report gives the kind found as parents=4.
  EXPECT_EQ(run({"-r", rep, "-m", "5", "-e"}, -1, &secs), 0) << "the starting shell must get status 0";
  EXPECT_LT(secs, 1.0) << "the starter waited for the daemon";
  ASSERT_TRUE(wait_for(rep, "init rc=")) << "the detached daemon never reported";
  EXPECT_NE(slurp(rep).find("init rc=0 parents=4 "), std::string::npos) << slurp(rep);
  EXPECT_NE(slurp(rep).find("fd=-1"), std::string::npos) << "no controller channel without a controller";
}

// Started from outside its PID namespace (a node's namespace, its parent
// showing as 0), the daemon counts as started by another program, as a
// plain start does.
TEST_F(ParentDetection, AStartFromOutsideItsPidNamespaceIsOther) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
  pid_t init = cluster::start_namespace_init({});
  int ns = ::open(("/proc/" + std::to_string(init) + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(ns, 0);
  std::string rep = dir_ + "/outside";
  cluster::ChildSetup setup;
  // The launched process is placed in the namespace held open by ns, while its parent, this test,
  // stays outside.
  setup.pid_fd = ns;
  pid_t pid = cluster::launch({bin(), "-r", rep, "-m", "5", "-e"}, cluster::environment_with({}), setup);
  int st = -1;
  EXPECT_TRUE(cluster::wait_child(pid, std::chrono::seconds(10), &st));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << cluster::describe_status(st);
  EXPECT_TRUE(wait_for(rep, "init rc=")) << "the detached daemon never reported";
  EXPECT_NE(slurp(rep).find("init rc=0 parents=4 "), std::string::npos) << slurp(rep);
  ::kill(init, SIGKILL);
  // The namespace's init is the test's own child, so it is waited for after the kill and leaves no
  // zombie.
  cluster::wait_child(init, std::chrono::seconds(5), nullptr);
  ::close(ns);
}

TEST_F(ParentDetection, KindsThatAreNotAllowedAreRefused) {
  // Mask 1 is valid but leaves out a plain start, hence 3. Mask 0 allows no kind and 8 is outside
  // 1 + 2 + 4, so both are refused as invalid with 2.
  struct Case {
    const char* mask;
    int want_rc;
    const char* detail;
  } cases[] = {
      {"1", 3, "DAE_EM_PWRONG_OTHER"},
      {"0", 2, "DAE_EM_PINVALID"},
      {"8", 2, "DAE_EM_PINVALID"},
  };
  for (const Case& c : cases) {
    std::string rep = dir_ + "/r" + c.mask;
    // Refused before anything changed: no detaching, the result is the exit status.
    EXPECT_EQ(run({"-r", rep, "-m", c.mask}), c.want_rc) << "mask " << c.mask;
    // No wait is needed: the process that wrote the report is the one run() has just waited for.
    EXPECT_NE(slurp(rep).find(std::string("detail=") + c.detail), std::string::npos) << slurp(rep);
    EXPECT_NE(slurp(rep).find("parents=0 "), std::string::npos) << slurp(rep);
  }
}

TEST_F(ParentDetection, OneIpv4SocketOnDescriptorsZeroToTwoIsInetd) {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string rep = dir_ + "/inetd";
  // run() puts the socket on descriptors 0 to 2, and mask 7 allows all three kinds.
  EXPECT_EQ(run({"-r", rep, "-m", "7", "-e"}, s), 0);
  EXPECT_NE(slurp(rep).find("init rc=0 parents=2 "), std::string::npos) << slurp(rep);
  std::string rep2 = dir_ + "/inetd5";
  // The same start with mask 5 lacks the inetd bit 2 and is refused.
  EXPECT_EQ(run({"-r", rep2, "-m", "5"}, s), 3);
  EXPECT_NE(slurp(rep2).find("detail=DAE_EM_PWRONG_INETD"), std::string::npos) << slurp(rep2);
  ::close(s);
}

TEST_F(ParentDetection, SecondInstanceIsRefusedByTheLock) {
  std::string lockfile = dir_ + "/lock";
  // The file must exist because ftok derives the semaphore key from its inode and device.
  std::ofstream(lockfile) << "x";
  std::string excl = lockfile + ":0x42";
  std::string first = dir_ + "/first", second = dir_ + "/second", third = dir_ + "/third";
  ASSERT_EQ(run({"-r", first, "-m", "4", "-x", excl, "-w"}), 0);
  ASSERT_TRUE(wait_for(first, "init rc=0 "));
  int pid = daemon_pid(first);
  ASSERT_GT(pid, 0);
  started_.push_back(pid);
  // The starter still returns 0 although the instance is refused: the lock is tried after
  // detaching, so the refusal shows only in the report.
  ASSERT_EQ(run({"-r", second, "-m", "4", "-x", excl}), 0);
  EXPECT_TRUE(wait_for(second, "init rc=17 ")) << "a second instance was not refused: " << slurp(second);
  EXPECT_NE(slurp(second).find("DAE_EM_EXCLBUSY"), std::string::npos) << slurp(second);
  ::kill(pid, SIGTERM);
  // Signal 0 only probes whether the process exists. The third start has to come after the holder
  // is gone, or it would be refused as well.
  for (int i = 0; i < 50 && ::kill(pid, 0) == 0; ++i) ::usleep(100000);
  ASSERT_EQ(run({"-r", third, "-m", "4", "-x", excl, "-e"}), 0);
  EXPECT_TRUE(wait_for(third, "init rc=0 ")) << "the lock outlived its holder: " << slurp(third);
  // The holder's exit removes the semaphore set.
  for (int i = 0; i < 20 && ::semget(::ftok(lockfile.c_str(), 0x42), 1, 0) >= 0; ++i) ::usleep(100000);
  // Without IPC_CREAT semget only looks the set up, so a negative result means that it is gone.
  int left = ::semget(::ftok(lockfile.c_str(), 0x42), 1, 0);
  // System V semaphores outlive processes, so a set left behind is removed here before the check
  // below reports it.
  if (left >= 0) ::semctl(left, 0, IPC_RMID);
  EXPECT_LT(left, 0) << "the semaphore set stayed behind";
}

TEST_F(ParentDetection, SecondInitCallIsRefused) {
  std::string rep = dir_ + "/twice";
  ASSERT_EQ(run({"-r", rep, "-m", "4", "-e", "-2"}), 0);
  // The first init succeeded in the detached daemon, so the second call's refusal is looked for in
  // the report, not in the exit status.
  EXPECT_TRUE(wait_for(rep, "second rc=1 detail=DAE_EM_NOTAGAIN")) << slurp(rep);
}

TEST(ProcessRecord, ReadsThisProcess) {
  dae_procinfo me;
  ASSERT_EQ(dae_getprocs(static_cast<int>(::getpid()), &me), 1);
  EXPECT_EQ(me.pid, ::getpid());
  EXPECT_EQ(me.ppid, ::getppid());
  EXPECT_EQ(me.pgrp, ::getpgrp());
  EXPECT_EQ(me.uid, static_cast<long>(::getuid()));
  EXPECT_EQ(me.state, 4);
  // The pid is far above the highest one Linux hands out, so no process can have it.
  EXPECT_EQ(dae_getprocs(0x7ffffff0, &me), -1);
}

}  // namespace
