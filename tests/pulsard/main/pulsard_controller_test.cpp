// Guards pulsard under the subsystem controller: started by a private controller it
// knows its controller, answers the long status with its adapter group (network,
// member count, heartbeat settings, module statistics, and no line more), switches
// tracing, and ends on a stop request, recording why; the dead man switch is started
// with options, reported and stopped through numbered requests, and the
// machine-readable status lists the clients, the switch, the node's reachability and
// the other states. Both forms say when the machines list named networks beyond the
// limit.
// Processes: the test (root), the controller's master opctlmd, pulsard, its fake module.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/opctl/private_controller.h"
#include "tests/pulsard/main/daemon_process.h"

namespace {

using namespace std::chrono_literals;
using pulsard_test::DaemonDir;

// Joins the NAME=value entries with single spaces, the form the subsystem definition's env field
// takes: {"A=1", "B=2"} gives "A=1 B=2", and an empty vector gives "". Nothing is quoted, so an
// entry that itself holds a space can't be told from two entries.
std::string join_env(const std::vector<std::string>& env) {
  std::string s;
  for (const std::string& e : env) s += (s.empty() ? "" : " ") + e;
  return s;
}

// Starts pulsard with `list` under the private controller; its pid, or 0 after a
// failure was recorded.
int start_under_controller(testctl::PrivateController& ctl, DaemonDir& d, const std::string& list) {
  // The list has to be on disk before the start, because a daemon that finds no machines list ends
  // at once.
  d.dir.write("machines.lst", list);
  opctl::SubsystemDef def;
  def.name = "pulsar";
  def.path = pulsard_test::bin("pulsard");
  def.env = join_env(d.environment(false));
  // The checks in this helper are EXPECT, since gtest's ASSERT macros return without a value and
  // can't be used in a function returning int. The failures are recorded all the same, and the
  // caller has to look for them.
  EXPECT_EQ(opctl::define_subsystem(def), 0);
  // A positive result is the daemon's pid; anything else is an error code for opctl_strerror.
  int pid = opctlstrt("", "pulsar", "", "", 0, 0);
  EXPECT_GT(pid, 0) << "the controller could not start pulsard: " << opctl_strerror(pid) << "\n" << ctl.log();
  if (pid <= 0) return 0;
  EXPECT_TRUE(d.wait_for_log("and is Stable", 20s)) << "pulsard under the controller formed no group\n"
                                                     << d.logs() << ctl.log();
  // The pid comes back even when no group formed in 20 s, because the daemon may be running. A
  // caller that needs the group must test HasFailure() as well as the pid.
  return pid;
}

// Splits at newlines and drops them: "a\n\nb" gives "a", "", "b". Empty lines inside the text are
// kept, so an unexpected blank line in a block of output still shifts the lines after it; a
// trailing newline adds no extra element.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// All stages share one daemon and build on each other: the switch is turned on before the status
// requests that report it, the client is connected while both status forms are read, and the
// switch is off before the stop.
TEST(PulsardUnderController, AnswersLongStatusAndStops) {
  testctl::PrivateController ctl;
  ctl.start();
  // A skip or fatal failure inside start() returns only from start(), so the test has to ask for
  // it and leave by itself.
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
  // The network's lines one after another and nothing else among them: its row, the
  // interface with the instance words, the heartbeat settings, the module's statistics.
  {
    const std::vector<std::string> lines = lines_of(st.out);
    // Each entry is a regular expression for one whole line. The heading also serves as plain text
    // in the search below, which works because it has no special characters. In the third entry,
    // 14 spaces and one more make 15 blank columns, which puts its [ 0] under that of "lo_net_0"
    // and its 7 spaces.
    const std::vector<std::string> network = {
        R"(Network Name   Indx Defd Mbrs St Adapter ID      Group ID)",
        R"(lo_net_0       \[ 0\]    1    1  S 127\.0\.0\.1       127\.0\.0\.1 *)",
        R"( {14} \[ 0\] \S+ +(0x)?[0-9a-f]{8}      (0x)?[0-9a-f]{8})",
        R"(HB Interval = 1\.000 secs\. Sensitivity = 8 missed beats)",
        R"(Missed HBs: Total: \d+ Current group: \d+)",
        R"(Packets sent    : \d+ ICMP \d+ Errors: \d+ No mbuf: \d+)",
        R"(Packets received: \d+ ICMP \d+ Dropped: \d+)",
        R"(NIM's PID: \d+)",
    };
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != network[0]) ++at;
    // Keeps the loop below inside the vector. If the heading is missing, at equals lines.size()
    // and adding the 8 expected lines exceeds it; with 30 lines and the heading at 25, 33 exceeds
    // 30 and the test stops here too.
    ASSERT_LE(at + network.size(), lines.size()) << st.out;
    for (std::size_t i = 0; i < network.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[at + i], std::regex(network[i])))
          << "line " << i << " of the network's lines should match '" << network[i] << "'\n" << st.out;
  }

  // The dead man switch: options checked, started, reported, stopped twice.
  const std::string req = testctl::bin_dir() + "/opctl request pulsar ";
  auto bad = testctl::run(req + "556 '-x -q'");
  EXPECT_NE(bad.out.find("23"), std::string::npos) << "an unknown option with -x is answered with its code\n"
                                                    << bad.out;
  // The 20 given with -e is the value that returns as the trip interval in the 558 answer and as
  // DMS_trip_interval:20 in the 999 answer.
  auto start = testctl::run(req + "556 '-g 500 -h:5,-e:20'");
  EXPECT_EQ(start.status, 0) << start.out;
  EXPECT_NE(start.out.find("Dead Man Switch Enabled"), std::string::npos) << start.out;
  auto state = testctl::run(req + "558");
  EXPECT_NE(state.out.find("reset interval = 1 seconds"), std::string::npos) << state.out;
  EXPECT_NE(state.out.find("trip  interval = 20 seconds"), std::string::npos)
      << "the trip period asked for (20 s) should be in force\n" << state.out;

  // The machine-readable status with a subscriber connected.
  std::string env = "HB_SERVER_SOCKET=" + d.dir.path() + "/server_socket ";
  // popen runs the command through a shell, which is what makes the leading variable assignment
  // and the redirections work. The test reads nothing from the pipe; it holds the handle so that
  // pclose can wait for hbwatch to end.
  FILE* watcher = ::popen((env + testctl::bin_dir() + "/hbwatch -n -t 4 > /dev/null 2>&1").c_str(), "r");
  ASSERT_NE(watcher, nullptr);
  std::string machine;
  // The client connects at its own pace, so the status is asked for up to 60 times, 100 ms apart.
  // The last answer stays in machine, and a client that never appeared fails the checks below with
  // that text shown.
  for (int i = 0; i < 60 && machine.find("Num_Local_Client:1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    machine = testctl::run(req + "999").out;
  }
  for (const char* line : {"Subsystem:pulsar", "Network_Name:lo_net_0,St:S", "Network_Name:lo_net_0,Mbrs:1",
                           "Network_Name:lo_net_0. Pack_sent:", "Num_Local_Client:1", "Local_Client:hbwatch",
                           "DMS_Enable:1", "DMS_trip_interval:20", "Configuration_Instance:3",
                           "Daemon_Employs_DCE_Security:0", "Pin_flags=0", "In_Refresh_Quies_Period:0",
                           "In_Refresh_Grace_Period:0", "In_Simu_Down:0", "Num_Node_Config:1", "Num_Node_Up:1",
                           "Reachable_Node_0000:40"})
    EXPECT_NE(machine.find(line), std::string::npos) << "the machine-readable status lacks " << line << "\n"
                                                     << machine;
  // Has to come before pclose, while hbwatch is still connected and counted.
  auto longer = testctl::run(testctl::bin_dir() + "/opctl status pulsar -l");
  EXPECT_NE(longer.out.find("1 locally connected Client with PID:"), std::string::npos) << longer.out;
  EXPECT_NE(longer.out.find("Dead Man Switch Enabled:"), std::string::npos) << longer.out;
  EXPECT_NE(longer.out.find("Number of nodes up: 1. Number of nodes down: 0."), std::string::npos) << longer.out;
  EXPECT_NE(longer.out.find("Nodes up : 1"), std::string::npos) << longer.out;
  EXPECT_NE(longer.out.find("Daemon employs no security"), std::string::npos) << longer.out;
  ::pclose(watcher);

  // The second round asks for a stop when the switch is already off and expects the same success
  // and the same answer.
  for (int i = 0; i < 2; ++i) {
    auto stop_dms = testctl::run(req + "557");
    EXPECT_EQ(stop_dms.status, 0) << stop_dms.out;
    EXPECT_NE(stop_dms.out.find("Dead Man Switch Disabled"), std::string::npos) << stop_dms.out;
  }
  EXPECT_NE(testctl::run(req + "999").out.find("DMS_Enable:0"), std::string::npos);
  // Only the last byte matters: a Linux watchdog device takes a 'V' written just before the close
  // as the sign of an intended stop.
  EXPECT_EQ(d.dir.read("watchdog").back(), 'V') << "stopping the switch disarms the watchdog";

  auto tr = testctl::run(testctl::bin_dir() + "/opctl trace on pulsar -l");
  EXPECT_EQ(tr.status, 0) << tr.out;

  auto stop = testctl::run(testctl::bin_dir() + "/opctl stop pulsar");
  EXPECT_EQ(stop.status, 0) << stop.out;
  // Signal 0 delivers nothing and only asks whether the pid exists. An ended process still counts
  // until its parent has collected it, so the loop waits for that too, for at most 15 s.
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_NE(::kill(pid, 0), 0) << "pulsard still runs after the stop request";
  EXPECT_TRUE(d.wait_for_log("All closed...., Exiting with Return Code 64.", 5s)) << d.logs();
  // The detail names the controller as the cause; an end by SIGTERM is recorded as "Signal
  // SIGTERM" instead.
  EXPECT_TRUE(d.errlog_has("TS_STOP_ST", "OPCTL"));
  // Every exit with a positive code gives status 255, the controller's stop too; the
  // controller shows it as the stop it asked for.
  EXPECT_TRUE(testctl::wait_for_text(ctl.state_dir() + "/log/opctlmd.log", "ended with exit status 255 after a normal stop", 50))
      << ctl.log();
  // Asked once the master's log shows the end, since the pid disappearing doesn't by itself mean
  // that the master has recorded it.
  auto ended = testctl::run(testctl::bin_dir() + "/opctl status pulsar");
  EXPECT_NE(ended.out.find("inoperative (last: normal stop (exit status 255))"), std::string::npos) << ended.out;
}

TEST(PulsardUnderController, StatusSaysThatNetworksBeyondTheLimitWereIgnored) {
  testctl::PrivateController ctl;
  ctl.start();
  if (IsSkipped() || HasFatalFailure()) return;
  DaemonDir d;
  // 49 networks: lo_net_0 with the loopback adapter, then 48 without adapters.
  std::string extra;
  // With lo_net_0 first in the list, extra_47 is the 48th network and still fits, while extra_48
  // is the 49th and the one the log must name.
  for (int n = 1; n <= 48; ++n) extra += "Network Name extra_" + std::to_string(n) + "\nNetwork Type ether\n";
  int pid = start_under_controller(ctl, d, pulsard_test::loopback_list("", extra));
  // HasFailure() is needed beside the pid, because the helper records a group that never formed as
  // a non-fatal failure and still returns the pid.
  if (pid == 0 || HasFailure()) return;
  EXPECT_TRUE(d.wait_for_log("2523-059 Network extra_48 exceeds limit of 48 networks, will be ignored", 5s)) << d.logs();
  auto st = testctl::run(testctl::bin_dir() + "/opctl status pulsar -l");
  EXPECT_NE(st.out.find("  >> Number of networks exceeds limit. Extra networks ignored. <<\n"), std::string::npos)
      << st.out;
  EXPECT_NE(st.out.find("lo_net_0       [ 0]    1    1  S"), std::string::npos) << "the networks before it stand\n"
                                                                                << st.out;
  auto machine = testctl::run(testctl::bin_dir() + "/opctl request pulsar 999");
  // The newlines on both sides require the word to stand alone on its line, with no value after
  // it.
  EXPECT_NE(machine.out.find("\nLimit_Exceed\n"), std::string::npos) << machine.out;
  auto stop = testctl::run(testctl::bin_dir() + "/opctl stop pulsar");
  EXPECT_EQ(stop.status, 0) << stop.out;
  // Gives the daemon time to end before d and ctl go out of scope. Running into the deadline is no
  // failure here; the test above checks the end itself.
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
}

}  // namespace
