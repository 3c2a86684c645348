// Guards pulsard under the subsystem controller: started by a private controller it
// knows its controller, answers the long status with its adapter group (network,
// members, heartbeat settings, module statistics), switches tracing, and ends on a
// stop request, recording why.
// Processes: the test (root), the controller's master opctlmd, pulsard, its fake module.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/opctl/private_controller.h"
#include "tests/pulsard/main/daemon_process.h"

namespace {

using namespace std::chrono_literals;
using pulsard_test::DaemonDir;

std::string join_env(const std::vector<std::string>& env) {
  std::string s;
  for (const std::string& e : env) s += (s.empty() ? "" : " ") + e;
  return s;
}

TEST(PulsardUnderController, AnswersLongStatusAndStops) {
  testctl::PrivateController ctl;
  ctl.start();
  if (IsSkipped() || HasFatalFailure()) return;
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  opctl::SubsystemDef def;
  def.name = "pulsar";
  def.path = pulsard_test::bin("pulsard");
  def.env = join_env(d.environment(false));
  ASSERT_EQ(opctl::define_subsystem(def), 0);
  int pid = opctlstrt("", "pulsar", "", "", 0, 0);
  ASSERT_GT(pid, 0) << "the controller could not start pulsard: " << opctl_strerror(pid) << "\n" << ctl.log();
  ASSERT_TRUE(d.wait_for_log("and is Stable", 20s)) << "pulsard under the controller formed no group\n"
                                                     << d.logs() << ctl.log();
  EXPECT_TRUE(d.errlog_has("TS_START_ST", "OPCTL")) << "the start entry should name the controller";

  auto st = testctl::run(testctl::bin_dir() + "/opctl status pulsar -l");
  EXPECT_EQ(st.status, 0) << st.out;
  EXPECT_NE(st.out.find("Subsystem         Group            PID     Status"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("Network Name   Indx Defd Mbrs St Adapter ID      Group ID"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("lo_net_0       [ 0]    1    1  S 127.0.0.1       127.0.0.1"), std::string::npos)
      << "the long status should show the stable one-member group of lo_net_0\n"
      << st.out;
  EXPECT_NE(st.out.find("HB Interval = 1.000 secs. Sensitivity = 8 missed beats"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("NIM's PID: "), std::string::npos) << "the module's statistics are missing\n" << st.out;
  EXPECT_NE(st.out.find("Configuration Instance = 3"), std::string::npos) << st.out;

  auto tr = testctl::run(testctl::bin_dir() + "/opctl trace on pulsar -l");
  EXPECT_EQ(tr.status, 0) << tr.out;

  auto stop = testctl::run(testctl::bin_dir() + "/opctl stop pulsar");
  EXPECT_EQ(stop.status, 0) << stop.out;
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_NE(::kill(pid, 0), 0) << "pulsard still runs after the stop request";
  EXPECT_TRUE(d.wait_for_log("All closed...., Exiting with Return Code 64.", 5s)) << d.logs();
  EXPECT_TRUE(d.errlog_has("TS_STOP_ST", "OPCTL"));
}

}  // namespace
