// The host manager driven with the resource commands, as an administrator
// does it: the host's static data listed, a program defined, its processes
// listed and the program removed, the device classes refreshed.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "tests/mccli/support/run_command.h"
#include "tests/sysgauged/support/sysgauge_node.h"

namespace {

using namespace sgtest;

// Gives each test a node of its own, started before the test body, and runs the resource commands
// with KZ_TAV_VAR_DIR set to that node's var().
class Admin : public ::testing::Test {
 protected:
  void SetUp() override {
    n_.start();
    if (IsSkipped() || HasFatalFailure()) return;
  }
  mcclitest::Result cmd(const std::string& program, const std::vector<std::string>& args) {
    return mcclitest::run(program, args, {{"KZ_TAV_VAR_DIR", n_.node().var()}, {"NLSPATH", "/nonexistent/%N"}},
                          {"KZ_CONTACT", "KZ_MANAGEMENT_SCOPE", "KZ_CLI_QUOTE_STRING"});
  }
  // Why the commands cannot run yet ("" when they can).
  static std::string unavailable(const mcclitest::Result& r) {
    // Only this phrase leads to a skip. After any other error the result is "", and the test goes
    // on to its check of the exit status.
    if (r.err.find("not available in this build") == std::string::npos) return "";
    return "waits for the resource commands' calls of the client library (mc_rsrc_calls.h: mc_query_p_handle_bp_1, "
           "mc_query_d_handle_bp_1, mc_define_resource_bp_1, mc_undefine_resource_ap_1, mc_refresh_config_bp_1 and "
           "the others), which answer \"not available\" until they are implemented over the library's own "
           "requests: " + r.err;
  }
  SysgaugeNode n_;
};

TEST_F(Admin, TheHostIsListedWithItsStaticData) {
  if (HasFatalFailure()) return;
  auto r = cmd("reslist-api", {"-s", "ZEQ.Host::::OSName::KernelVersion"});
  if (auto why = unavailable(r); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(r.status, 0) << r.err << n_.logs();
  // The expected texts come from the running kernel, so the test is not tied to one system
  // release.
  struct utsname u;
  uname(&u);
  EXPECT_NE(r.out.find(u.sysname), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(u.release), std::string::npos) << r.out;
}

TEST_F(Admin, AProgramIsMadeListedWithItsProcessesAndRemoved) {
  if (HasFatalFailure()) return;
  // The odd duration marks this process: the filter given to resmake-api below names the argument
  // 3599.5, which another sleep on the host is unlikely to have.
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", "3599.5", static_cast<char*>(nullptr));
    _exit(127);
  }
  // A failed ASSERT or a GTEST_SKIP returns from the test body at once, so the cleanup sits in a
  // destructor. Without it the sleep would live on for almost an hour.
  struct Reap {
    pid_t p;
    ~Reap() {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  } reap{child};
  // Gives the child time to reach execl; until then it is still a copy of the test program, with
  // that program's name and arguments.
  usleep(200000);
  auto r = cmd("resmake-api", {"ZEQ.Program::Name::watched sleep::ProgramName::sleep::Filter::args |< {'3599.5'}"});
  if (auto why = unavailable(r); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(r.status, 0) << r.err << n_.logs();
  r = cmd("reslist-api", {"-s", "ZEQ.Program::Name == 'watched sleep'::Processes"});
  if (auto why = unavailable(r); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(r.status, 0) << r.err << n_.logs();
  // execl keeps the pid that fork returned, so this number must stand in the listing.
  EXPECT_NE(r.out.find(std::to_string(child)), std::string::npos) << r.out;
  r = cmd("resremove-api", {"-s", "ZEQ.Program::Name == 'watched sleep'"});
  ASSERT_EQ(r.status, 0) << r.err << n_.logs();
  // The removal is also checked through a Client, not just by the command's exit status.
  Client c;
  EXPECT_TRUE(enumerate(c.s(), "ZEQ.Program").empty());
}

TEST_F(Admin, TheDeviceClassesAreRefreshed) {
  if (HasFatalFailure()) return;
  auto r = cmd("resrefresh-api", {"-c", "ZEQ.EthernetDevice"});
  if (auto why = unavailable(r); !why.empty()) GTEST_SKIP() << why;
  // Exit status 0 is the whole condition here; the command's errors and the node's logs are
  // printed when it differs.
  EXPECT_EQ(r.status, 0) << r.err << n_.logs();
}

}  // namespace
