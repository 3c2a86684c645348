// Guards the reload request to the authentication daemon: the daemon's process
// is found through the subsystem controller's status and sent SIGHUP only
// when the controller reports it active. The end-to-end case runs a private
// controller master with a stand-in "authsvc" subsystem (a shell script that
// records each SIGHUP).
#include "hostauth/cache/authsvc_refresh.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"
#include "support.h"

namespace {

using namespace hatest;

// A status reply: the 118-byte header, then (type, status, text) records.
Bytes status_reply(std::initializer_list<std::tuple<int, int, std::string>> records) {
  Bytes b(118, 0);
  for (auto &[type, status, text] : records) {
    // Each record is 100 bytes: two 16-bit numbers in the machine's byte order at offsets 0 and 2,
    // then the text from offset 4.
    Bytes rec(100, 0);
    std::int16_t t = static_cast<std::int16_t>(type), s = static_cast<std::int16_t>(status);
    std::memcpy(rec.data(), &t, 2);
    std::memcpy(rec.data() + 2, &s, 2);
    // At most 65 bytes of text are copied. The rest of the record stays zero, so the text is
    // always followed by a null.
    std::memcpy(rec.data() + 4, text.data(), std::min<std::size_t>(text.size(), 65));
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return b;
}

TEST(AuthsvcStatus, ProcessIdOnlyOfAnActiveSubsystemRecord) {
  struct Case {
    const char *what;
    Bytes reply;
    // The expected result, with 0 meaning that there is no process to signal. A number comes back
    // only for type 17 with status 1 and a leading process id above 1.
    pid_t pid;
  } cases[] = {
      {"active", status_reply({{0, 0, "heading"}, {17, 1, "4321 4321 - active"}}), 4321},
      {"not active", status_reply({{0, 0, "heading"}, {17, 2, "0 0 - inoperative"}}), 0},
      {"stopping", status_reply({{17, 3, "4321 4321"}}), 0},
      {"no subsystem record", status_reply({{0, 0, "heading"}}), 0},
      {"process id 0", status_reply({{17, 1, "0"}}), 0},
      {"process id 1 (init)", status_reply({{17, 1, "1 1"}}), 0},
      {"no digits", status_reply({{17, 1, "-5"}}), 0},
      {"too many digits", status_reply({{17, 1, "99999999999999"}}), 0},
      {"header only", Bytes(118, 0), 0},
      {"shorter than a header", Bytes(20, 0), 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(hostauth::active_pid_in_status(c.reply.data(), c.reply.size()), c.pid) << c.what;
  Bytes cut = status_reply({{17, 1, "4321"}});
  // The full reply has 218 bytes. The 150 left still contain the type, the status and the digits
  // "4321", so only the check of the record's length can reject it.
  cut.resize(150);  // a record cut short is not read
  EXPECT_EQ(hostauth::active_pid_in_status(cut.data(), cut.size()), 0);
}

class AuthsvcRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "the subsystem controller needs root";
    const char *bin = getenv("HA_BUILD_BIN");
    std::string master = std::string(bin != nullptr ? bin : "") + "/opctlmd";
    if (access(master.c_str(), X_OK) != 0)
      GTEST_SKIP() << "no controller master at " << master;
    // Set before the fork so that the child inherits both directories and this process's own
    // controller calls use the same ones.
    setenv("OPCTL_STATE_DIR", dir_.file("state").c_str(), 1);
    setenv("OPCTL_SOCKET_DIR", dir_.file("soc").c_str(), 1);
    master_ = fork();
    if (master_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execl(master.c_str(), "opctlmd", "-F", static_cast<char *>(nullptr));
      // Reached only if exec fails. _exit keeps the child from running the exit handlers it
      // inherited from the test process.
      _exit(127);
    }
    bool up = false;
    // Polls for up to 5 s, 200 times 25 ms, as the master needs time before it answers.
    for (int i = 0; i < 200 && !up; i++) {
      up = opctl::ping_master() == 0;
      if (!up)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up) << "private controller master did not come up";

    script_ = dir_.file("authsvcd.sh");
    // The temporary stream closes the file at the end of the statement, so the script is complete
    // before it is made executable. The shell runs a trap only after its foreground command ends;
    // the short sleep keeps that delay near 50 ms.
    std::ofstream(script_) << "#!/bin/sh\n"
                           << "trap 'echo hup >> " << dir_.file("hups") << "' HUP\n"
                           << "echo $$ > " << dir_.file("pid") << "\n"
                           << "while :; do sleep 0.05; done\n";
    chmod(script_.c_str(), 0755);
    opctl::SubsystemDef def;
    def.name = "authsvc";
    def.path = script_;
    def.channel = OPCTL_CHAN_SIGNALS;
    ASSERT_EQ(opctl::define_subsystem(def), 0);
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped the test, and master_ is then still -1. Passing that
    // to kill would signal every process the test may reach.
    if (master_ > 0) {
      short len = sizeof(opctlrep);
      opctlrep rep{};
      // The subsystem is stopped while the master is still there to do it; then the master is
      // ended and reaped.
      opctlstop("", "authsvc", 0, OPCTL_STOP_CANCEL, &len, &rep, 0);
      kill(master_, SIGTERM);
      waitpid(master_, nullptr, 0);
    }
    std::ifstream pidf(dir_.file("pid"));
    int pid = 0;
    // Ends a script that outlived the stop. With no readable file pid stays 0, and kill(0) would
    // hit the test's own process group.
    if (pidf >> pid && pid > 1)
      kill(pid, SIGKILL);
    unsetenv("OPCTL_STATE_DIR");
    unsetenv("OPCTL_SOCKET_DIR");
  }
  int hups() {
    // A missing file reads as no lines, so the count is 0 until the first signal arrives.
    std::ifstream in(dir_.file("hups"));
    int n = 0;
    std::string line;
    while (std::getline(in, line))
      n++;
    return n;
  }
  TempDir dir_;
  pid_t master_ = -1;
  std::string script_;
};

TEST_F(AuthsvcRefresh, ActiveDaemonGetsSighupInactiveGetsNothing) {
  sec_authsvc_refresh();  // defined but not started
  // Leaves time for a signal or a start that should not happen to become visible.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(hups(), 0);
  EXPECT_NE(access(dir_.file("pid").c_str(), F_OK), 0) << "an inactive daemon was started";

  // A positive result is the process id; other values are error codes that opctl_strerror can put
  // into words.
  int pid = opctlstrt("", "authsvc", "", "", 0, 0);
  ASSERT_GT(pid, 0) << opctl_strerror(pid);
  // The script writes its pid file only after setting the trap. A SIGHUP sent earlier would have
  // its default effect and end the shell.
  for (int i = 0; i < 200 && access(dir_.file("pid").c_str(), F_OK) != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the trap is set before the pid is written

  sec_authsvc_refresh();
  // Polls for up to 3 s and stops at the first recorded signal.
  for (int i = 0; i < 300 && hups() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(hups(), 1) << "the running daemon was not asked to reload its trusted host list";
}

}  // namespace
