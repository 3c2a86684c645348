// Guards pulsard started from a shell: rejected options and environments end it with
// the documented status and messages; a good start forms the local adapter's group
// through its interface module (the fake module), records its start, runs the dead man
// switch while asked to, and leaves in order on SIGTERM; -b leaves it running in the
// background. Each daemon runs in a private directory.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <regex>
#include <thread>

#include <fstream>
#include <string>
#include <vector>

#include "tests/pulsard/main/daemon_process.h"

namespace {

using namespace std::chrono_literals;
using pulsard_test::DaemonDir;

struct FailedStart {
  const char* what;
  std::vector<std::string> words;
  std::vector<std::string> env;
  std::string list;  // machines list ("" for none)
  int status;
  std::string shown;  // what the administrator finds in the logs
};

TEST(PulsardStartup, RejectedStartsEndWithTheirStatus) {
  const std::string good = pulsard_test::loopback_list();
  const std::vector<FailedStart> cases = {
      {"bad option value", {"-t", "-1"}, {}, good, 2, "2523-010 -1: Not a valid -t flag; integer expected."},
      {"unknown option", {"-x"}, {}, good, 2, "Usage: "},
      {"leftover word", {"extra"}, {}, good, 2, "2523-011 Unrecognized parameter 'extra'."},
      {"no machines list", {}, {}, "", 1, "2523-051 Could not open machine file"},
      {"machines list with errors", {}, {}, "*InstanceNumber=1\n*configId=1\nNetwork Name n\n1 --- 127.0.0.1\n", 3,
       "2523-254 Name missing for interface"},
      {"unknown service", {}, {"HB_SOCKET=", "HB_SERVICE_NAME=no-such-pulsard-service"}, good, 5,
       "2523-012 Unable to obtain socket port number"},
      {"not in the configuration",
       {},
       {},
       "*InstanceNumber=1\n*configId=1\nNetwork Name n\n1 eth0 10.255.0.1\n2 eth0 10.255.0.2\n",
       5,
       "2523-014 My node number is not defined."},
  };
  for (const FailedStart& c : cases) {
    DaemonDir d;
    if (!c.list.empty()) d.dir.write("machines.lst", c.list);
    pid_t pid = d.start(c.words, c.env);
    ASSERT_GT(pid, 0) << c.what << ": pulsard could not be started";
    auto status = DaemonDir::wait_exit(pid, 10s);
    ASSERT_TRUE(status.has_value()) << c.what << ": pulsard kept running\n" << d.logs();
    EXPECT_EQ(*status, c.status) << c.what << "\n" << d.logs();
    EXPECT_NE(d.logs().find(c.shown), std::string::npos)
        << c.what << ": the logs should say \"" << c.shown << "\"\n"
        << d.logs();
  }
}

// The daemon UDP socket and its heartbeating thread cannot be set up (one call made
// to fail by a preloaded library): a failed socket call ends the daemon with status
// 1, a failed thread with status 8, each with its message and error-log entry.
TEST(PulsardStartup, DaemonSocketSetUpFailuresEndWithTheirStatus) {
  struct Case {
    const char* fault;
    int status;
    std::string shown;
    std::string errlog;  // template
    std::string detail;  // the entry's first detail
  };
  const std::vector<Case> cases = {
      {"socket", 1, "2523-039 Could not open Remote Socket. FFDC id [", "TS_RSOCK_ER", "Function socket failed"},
      {"sndbuf", 1, "2523-040 SO_SNDBUF: getsockopt on Remote Socket failed. FFDC id [", "TS_RSOCK_ER",
       "Function getsockopt with option SO_SNDBUF failed"},
      {"rcvbuf", 1, "2523-040 SO_RCVBUF: getsockopt on Remote Socket failed. FFDC id [", "TS_RSOCK_ER",
       "Function getsockopt with option SO_RCVBUF failed"},
      {"broadcast", 1, "2523-040 SO_BROADCAST: getsockopt on Remote Socket failed. FFDC id [", "TS_RSOCK_ER",
       "Function setsockopt with option SO_BROADCAST failed"},
      {"attr", 8, "2523-149 Unable to initialize thread attributes. FFDC id [", "TS_THATTR_ER", "Heartbeating thread"},
      {"create", 8, "2523-150 Unable to create the send thread for adapter. FFDC id [", "TS_THCREATE_ER",
       "Heartbeating thread"},
  };
  for (const Case& c : cases) {
    DaemonDir d;
    d.dir.write("machines.lst", pulsard_test::loopback_list());
    pid_t pid = d.start({}, {"LD_PRELOAD=" + pulsard_test::bin("pulsard_rsock_fault_shim.so"),
                             std::string("PULSARD_TEST_RSOCK_FAULT=") + c.fault});
    ASSERT_GT(pid, 0) << c.fault;
    auto status = DaemonDir::wait_exit(pid, 15s);
    ASSERT_TRUE(status.has_value()) << c.fault << ": pulsard kept running\n" << d.logs();
    EXPECT_EQ(*status, c.status) << c.fault << "\n" << d.logs();
    EXPECT_NE(d.logs().find(c.shown), std::string::npos)
        << c.fault << ": the logs should say \"" << c.shown << "\"\n" << d.logs();
    EXPECT_TRUE(d.errlog_has(c.errlog, c.detail)) << c.fault << ": no " << c.errlog << " entry naming \"" << c.detail
                                                  << "\"";
    EXPECT_EQ(d.logs().find("2523-041"), std::string::npos) << c.fault << ": the socket is never bound";
  }
}

// A list whose security state could not be determined ends the daemon at start-up as
// a signal would: its exit message and stop entry follow the 2523-239 report.
TEST(PulsardStartup, AnUndeterminedSecurityStateEndsTheDaemonThroughItsExit) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list("*!PuLsArSeCStatus=error\n"));
  pid_t pid = d.start({});
  ASSERT_GT(pid, 0);
  auto status = DaemonDir::wait_exit(pid, 15s);
  ASSERT_TRUE(status.has_value()) << "pulsard kept running\n" << d.logs();
  EXPECT_EQ(*status, 255);
  const std::string logs = d.logs();
  EXPECT_NE(logs.find("2523-239 Pulsar script on CWS could not determine the security state. Daemon exiting."),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("All closed...., Exiting with Return Code -1."), std::string::npos)
      << "the daemon left without its exit message\n" << logs;
  EXPECT_TRUE(d.errlog_has("TS_SECMODE_ER"));
  EXPECT_TRUE(d.errlog_has("TS_STOP_ST")) << "the daemon left without its stop entry";
}

// Address takeover is on for the list's IP networks only when the list asks for it.
TEST(PulsardStartup, AddressTakeoverIsOnOnlyWhenTheListAsksForIt) {
  for (const auto& [directive, line] : {std::pair<std::string, std::string>{"", "IPAT disabled on offset 0"},
                                        {"*!TS_EnableIPAT\n", "IPAT enabled on offset 0"}}) {
    DaemonDir d;
    d.dir.write("machines.lst", pulsard_test::loopback_list(directive));
    pid_t pid = d.start({});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(d.wait_for_log(line, 20s)) << "the start did not log \"" << line << "\"\n" << d.logs();
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(DaemonDir::wait_exit(pid, 15s).has_value());
  }
}

// A serial network's adapter is no interface of the system, but the interface table
// lists it as one, so that its offset is matched and not taken as not configured: at
// start-up and when a refresh reads the interfaces again.
TEST(PulsardStartup, ANonIpAdapterIsListedAmongTheInterfacesAtStartAndAfterARefresh) {
  auto list = [](int instance, const std::string& more_lo) {
    std::string l = pulsard_test::loopback_list("*!TS_environment=DOMAINMGR\n",
                                                more_lo + "Network Name serial_0\nNetwork Type rs232\n*!NIM_pathname=" +
                                                    pulsard_test::bin("pulsard_fake_nim") +
                                                    "\n1 tty0 10.254.0.1 /dev/ttyS0\n2 tty0 10.254.0.2 /dev/ttyS0\n");
    return std::regex_replace(l, std::regex("InstanceNumber=3"), "InstanceNumber=" + std::to_string(instance));
  };
  const std::string listed = "tty0\tNO BROADCAST\t10.254.0.1\t10.254.0.1\t255.255.0.0";
  const std::string unmatched = "My Adapter at offset 1 not configured or disabled";
  DaemonDir d;
  d.dir.write("machines.lst", list(3, ""));
  pid_t pid = d.start({"-d"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(d.wait_for_log("Adapter 1 is (Enabled|Disabled)", 20s)) << d.logs();
  std::string logs = d.logs();
  EXPECT_NE(logs.find(listed), std::string::npos) << "the serial adapter is not in the interface table\n" << logs;
  EXPECT_EQ(logs.find(unmatched), std::string::npos) << "the serial adapter was taken as not configured\n" << logs;

  // A node added on the IP network: the refresh changes the topology and reads the
  // interfaces again.
  const std::size_t before = logs.size();
  d.dir.write("machines.lst", list(4, "2 lo 127.0.0.2\n"));
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_TRUE(d.wait_for_log("Adapter with address 127\\.0\\.0\\.2 at node 2 offset 0 added", 20s)) << d.logs();
  ASSERT_TRUE(d.wait_for_log("Starting daemon refresh[^]*Name\tBroadcast\?[^]*" + std::string("tty0\tNO BROADCAST"), 20s))
      << "the refresh did not read the interfaces again\n" << d.logs();
  std::this_thread::sleep_for(1s);
  logs = d.logs();
  EXPECT_EQ(logs.find(unmatched, before), std::string::npos) << "after the refresh the serial adapter was taken as not "
                                                                "configured\n" << logs.substr(before);
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(DaemonDir::wait_exit(pid, 15s).has_value());
}

// The clients' listening socket and its accept thread cannot be set up (one call
// made to fail by the preloaded library): a failed socket call ends the daemon with
// status 1, a failed thread with status 8, each with its message and error-log entry.
TEST(PulsardStartup, ClientSocketSetUpFailuresEndWithTheirStatus) {
  struct Case {
    const char* fault;
    int status;
    std::string shown;   // regex
    std::string errlog;  // template
  };
  const std::vector<Case> cases = {
      {"local-sndbuf", 1, "2523-027 SO_SNDBUF: setsockopt on Local Socket failed\\. FFDC id \\[", "TS_LSOCK_ER"},
      {"local-getsndbuf", 1, "2523-040 SO_SNDBUF: getsockopt on Local Socket failed\\. FFDC id \\[", "TS_LSOCK_ER"},
      // The number is the socket's descriptor, not the errno (99) of the failed bind.
      {"local-bind", 1, "2523-028 Could not bind Local Socket = ([0-9]|[1-8][0-9]|9[0-8]) to [^ ]*/server_socket\\. FFDC",
       "TS_LSOCK_ER"},
      {"local-attr", 8, "2523-149 Unable to initialize thread attributes\\. FFDC id \\[", "TS_THATTR_ER"},
      {"local-create", 8, "2523-150 Unable to create the send thread for adapter\\. FFDC id \\[", "TS_THCREATE_ER"},
  };
  for (const Case& c : cases) {
    DaemonDir d;
    d.dir.write("machines.lst", pulsard_test::loopback_list());
    pid_t pid = d.start({}, {"LD_PRELOAD=" + pulsard_test::bin("pulsard_rsock_fault_shim.so"),
                             std::string("PULSARD_TEST_RSOCK_FAULT=") + c.fault});
    ASSERT_GT(pid, 0) << c.fault;
    auto status = DaemonDir::wait_exit(pid, 15s);
    ASSERT_TRUE(status.has_value()) << c.fault << ": pulsard kept running\n" << d.logs();
    EXPECT_EQ(*status, c.status) << c.fault << "\n" << d.logs();
    EXPECT_TRUE(std::regex_search(d.logs(), std::regex(c.shown)))
        << c.fault << ": the logs should match \"" << c.shown << "\"\n" << d.logs();
    EXPECT_TRUE(d.errlog_has(c.errlog)) << c.fault << ": no " << c.errlog << " entry";
  }
}

// The threads of one client's connection cannot be made: the failure is recorded as
// any thread failure of the daemon, that connection is closed, and the daemon goes on
// serving the next client.
TEST(PulsardStartup, AConnectionWhoseThreadsCannotBeMadeIsClosedAndTheDaemonGoesOn) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  pid_t pid = d.start({}, {"LD_PRELOAD=" + pulsard_test::bin("pulsard_rsock_fault_shim.so"),
                           "PULSARD_TEST_RSOCK_FAULT=client-create"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(d.wait_for_log("and is Stable", 20s)) << d.logs();
  auto connect = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/server_socket", d.dir.path().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  };
  int first = connect();
  ASSERT_GE(first, 0);
  char byte;
  EXPECT_EQ(::read(first, &byte, 1), 0) << "the connection without threads was not closed";
  ::close(first);
  EXPECT_TRUE(d.wait_for_log("2523-150 Unable to create the send thread for adapter\\. FFDC id \\[", 5s)) << d.logs();
  EXPECT_TRUE(d.errlog_has("TS_THCREATE_ER", "Client connection thread"));
  int second = connect();
  ASSERT_GE(second, 0) << "the daemon no longer takes connections";
  EXPECT_TRUE(d.wait_for_log("Accepted Client Connection on Socket FD=", 5s)) << d.logs();
  ::close(second);
  EXPECT_EQ(::kill(pid, 0), 0) << "the daemon ended over one connection's threads";
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(DaemonDir::wait_exit(pid, 15s).has_value());
}

TEST(PulsardStartup, CommandLineErrorsAreRecordedWithTheUsage) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  pid_t pid = d.start({"-B", "48", "-a", "0"});
  auto status = DaemonDir::wait_exit(pid, 10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 2);
  std::string user = d.user_log();
  EXPECT_NE(user.find("2523-008 48: Not a valid -B flag; non-negative integer < 48 expected."), std::string::npos)
      << user;
  EXPECT_NE(user.find("2523-007 0: Not a valid -a flag; positive integer expected."), std::string::npos) << user;
  EXPECT_NE(user.find("Usage: " + pulsard_test::bin("pulsard")), std::string::npos)
      << "the usage text goes to the user log too\n"
      << user;
  EXPECT_TRUE(d.errlog_has("TS_CMDFLAG_ER")) << "no error-log entry for the command-line error";
}

// Started from a shell the daemon leaves it at once; an option it cannot take must
// still reach that shell as an error, with the usage where the shell shows it.
TEST(PulsardStartup, ACommandLineErrorReachesTheShellThatStartedIt) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"-h"}, {"-Z"}, {"-t", "-1"}, {"-i", "extra"}}) {
    DaemonDir d;
    d.dir.write("machines.lst", pulsard_test::loopback_list());
    pid_t pid = d.start(words, {"HB_FOREGROUND="});
    ASSERT_GT(pid, 0);
    auto status = DaemonDir::wait_exit(pid, 10s);
    ASSERT_TRUE(status.has_value()) << words[0];
    EXPECT_EQ(*status, 2) << "pulsard " << words[0] << " from a shell\n" << d.logs();
    EXPECT_NE(d.dir.read("stdout").find("Usage: " + pulsard_test::bin("pulsard") + " [-aN]"), std::string::npos)
        << "pulsard " << words[0] << ": no usage on standard error\n" << d.dir.read("stdout");
    // The shell is told, and the logs an operator reads afterwards say it too.
    EXPECT_NE(d.logs().find("Usage: " + pulsard_test::bin("pulsard") + " [-aN]"), std::string::npos)
        << "pulsard " << words[0] << ": no usage in the service log\n" << d.logs();
    EXPECT_TRUE(d.errlog_has("TS_CMDFLAG_ER")) << "pulsard " << words[0] << ": no error-log entry";
  }
  // The tests' foreground setting with a value it cannot mean.
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  pid_t pid = d.start({}, {"HB_FOREGROUND=yes"});
  ASSERT_GT(pid, 0);
  auto status = DaemonDir::wait_exit(pid, 10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(d.dir.read("stdout").find("HB_FOREGROUND=yes"), std::string::npos) << d.dir.read("stdout");
}

TEST(PulsardStartup, GoodStartFormsTheGroupAndLeavesInOrderOnSigterm) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  pid_t pid = d.start({"-o", "deadManSwitch"}, {"HB_SOCKET=4900"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(d.wait_for_log("My New Group ID = 127\\.0\\.0\\.1:0x[0-9a-f]+ and is Stable", 20s))
      << "the loopback adapter never formed its group\n"
      << d.logs();
  std::string logs = d.logs();
  EXPECT_NE(logs.find("2523-013 4900: Not a valid HB_SOCKET port number: expecting 4880 - 4899."), std::string::npos);
  EXPECT_NE(logs.find("Using socket Port number = 4890."), std::string::npos) << "a rejected port falls back to 4890";
  EXPECT_TRUE(d.errlog_has("TS_START_ST", "shell")) << "the start entry names how the daemon was started";
  EXPECT_TRUE(std::regex_search(logs, std::regex("Remote socket send buffer size = [1-9][0-9]*\\.")) &&
              std::regex_search(logs, std::regex("Remote socket receive buffer size = [1-9][0-9]*\\.")))
      << "the daemon socket's buffer sizes were not logged";
  EXPECT_TRUE(std::regex_search(logs, std::regex(" - \\(0\\) - check_state_3p\\(\\) +Tunstable")))
      << "the protocol's trace lines are written at the base level too";
  std::string nim = d.dir.read("nim.record");
  EXPECT_NE(nim.find("open local=127.0.0.1"), std::string::npos) << nim;
  EXPECT_NE(nim.find("env HA_NIM_LOGFILENAME=nim.pulsar.lo HA_NIM_REALM=CLUSTER"), std::string::npos) << nim;

  // The dead man switch is kept alive while the daemon runs.
  auto alive = std::chrono::steady_clock::now() + 10s;
  while (d.dir.read("watchdog").empty() && std::chrono::steady_clock::now() < alive)
    std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(d.dir.read("watchdog").empty()) << "the heartbeating thread never re-armed the dead man switch";

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  auto status = DaemonDir::wait_exit(pid, 15s);
  ASSERT_TRUE(status.has_value()) << "pulsard did not leave after SIGTERM\n" << d.logs();
  EXPECT_EQ(*status, 255) << "a signal ends the daemon with status 255";
  logs = d.logs();
  EXPECT_NE(logs.find("Received a request to EXIT. Marking local adapters as disabled."), std::string::npos);
  EXPECT_NE(logs.find("All closed...., Exiting with Return Code 15."), std::string::npos) << logs;
  EXPECT_TRUE(d.errlog_has("TS_STOP_ST", "Signal SIGTERM"));
  EXPECT_EQ(d.dir.read("watchdog").back(), 'V') << "the dead man switch must be disarmed at the exit";
  EXPECT_NE(d.dir.read("nim.record").find("exit"), std::string::npos) << "the module was not told to exit";
}

TEST(PulsardStartup, AWrappedServiceLogStartsWithAPrologueNamingTheNetworksNodes) {
  DaemonDir d;
  // The prologue alone is some 40 lines: under a limit as small, each file would hold
  // little but its prologue and the second file would be gone at once.
  d.dir.write("machines.lst", pulsard_test::loopback_list("TS_LogLength=60\n"));
  pid_t pid = d.start({}, {});
  ASSERT_GT(pid, 0);
  const bool wrapped = d.wait_for_log("End of prologue\\. Regular messages start next", 30s);
  std::string logs = d.logs();
  ::kill(pid, SIGTERM);
  (void)DaemonDir::wait_exit(pid, 15s);
  ASSERT_TRUE(wrapped) << "the service log never wrapped at 60 lines\n" << logs;
  EXPECT_NE(logs.find("Log file number 2."), std::string::npos) << logs;
  EXPECT_NE(logs.find("Network lo_net_0."), std::string::npos) << logs;
  EXPECT_NE(logs.find("Adapter 0 on nodes: (node #, current interface name, adapter address)"), std::string::npos)
      << logs;
  EXPECT_TRUE(std::regex_search(logs, std::regex("\n   1 lo +127\\.0\\.0\\.1 +\n"))) << "the node line is missing\n"
                                                                                   << logs;
  // The local adapter's host name (the list's address here) and its current address.
  EXPECT_NE(logs.find("Adapter[0] Name = 127.0.0.1, Address = 127.0.0.1."), std::string::npos) << logs;
}

// A prologue written once the network's group formed says what the protocol holds:
// the local adapter, the group with its members, the network's and the daemon's
// intervals, in that order, and before the end line. Its lines are written by the
// logging thread from what the main thread publishes.
TEST(PulsardStartup, AWrappedServiceLogsPrologueGivesTheLocalAdapterItsGroupAndTheIntervals) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list("TS_LogLength=60\n"));
  pid_t pid = d.start({}, {});
  ASSERT_GT(pid, 0);
  // A prologue that shows the formed group. A group of one formed after the file's
  // last wrap leaves the daemon all but quiet, and no later file would come: a
  // refresh of the same list every few seconds makes it log on.
  std::string logs;
  std::string p;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto next_refresh = std::chrono::steady_clock::now() + 3s;
  while (p.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    logs = d.logs();
    if (logs.find("and is Stable.") != std::string::npos && std::chrono::steady_clock::now() > next_refresh) {
      ::kill(pid, SIGHUP);
      next_refresh = std::chrono::steady_clock::now() + 3s;
    }
    for (std::size_t from = logs.find("Log file number "); from != std::string::npos;
         from = logs.find("Log file number ", from + 1)) {
      const std::size_t end = logs.find("End of prologue", from);
      if (end == std::string::npos) break;
      const std::string one = logs.substr(from, end - from);
      if (one.find("and is Stable.") != std::string::npos) p = one;
    }
  }
  ::kill(pid, SIGTERM);
  (void)DaemonDir::wait_exit(pid, 15s);
  ASSERT_FALSE(p.empty()) << "no prologue showed the stable group\n" << logs;
  // Each piece in its place: the adapter, the group block, its members, the network's
  // intervals, then the daemon's.
  const char* const order[] = {
      "Adapter[0] Name = ",
      ", Address = 127.0.0.1.",
      "[0]: My New Group ID = (127.0.0.1:0x",
      "and is Stable.\n\tMy Leader is                 (127.0.0.1:0x",
      "\tI am                         (127.0.0.1:0x",
      "[0]: Base group:\n",
      "\t0 (127.0.0.1:0x",
      ")\n",  // the member line ends before the next message
      "[0]: Timer intervals used by offset 0 *****************\n",
      "HEARTBEAT Send Interval",
      "Timer intervals used by daemon *******************\n",
      "Node Reachability Interval",
      "Dead Man Switch Disabled\n",
  };
  std::size_t at = 0;
  for (const char* piece : order) {
    const std::size_t found = p.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "\"" << piece << "\" missing or out of order in the prologue\n" << p;
    at = found + std::strlen(piece);
  }
  EXPECT_EQ(p.find("configured but disabled"), std::string::npos) << "the adapter is enabled\n" << p;
  EXPECT_EQ(p.find("not configured"), std::string::npos) << p;
}

// Started with -d: the keys of the published route table are logged; the table's
// segments are readable by every user and name one network offset per node.
TEST(PulsardStartup, DebugStartNamesThePublishedTable) {
  DaemonDir d;
  // Two adapters on the one network: the offset count and the adapter count differ.
  d.dir.write("machines.lst", pulsard_test::loopback_list("", "2 lo 127.0.0.2\n"));
  pid_t pid = d.start({"-d"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(d.wait_for_log("and is Stable", 20s)) << d.logs();
  std::smatch m;
  std::string logs = d.logs();
  EXPECT_NE(logs.find("SERVER_SOCK_FNAME = " + d.dir.path() + "/"), std::string::npos) << "684 missing";
  ASSERT_TRUE(std::regex_search(logs, m, std::regex("HB_SHARED_MEM_KEY1 = 0x([0-9a-f]+)\\."))) << "685 missing";
  const key_t key1 = static_cast<key_t>(std::stoul(m[1].str(), nullptr, 16));
  EXPECT_TRUE(std::regex_search(logs, std::regex("HB_SHARED_MEM_KEY2 = 0x[0-9a-f]+\\.")));
  EXPECT_TRUE(std::regex_search(logs, std::regex("HB_SHARED_SEM_KEY = 0x[0-9a-f]+\\."))) << "686 missing";
  const int id = shmget(key1, 0, 0);
  ASSERT_GE(id, 0) << "no segment under the logged key";
  shmid_ds ds{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0644u);
  void* a = shmat(id, nullptr, SHM_RDONLY);
  ASSERT_NE(a, reinterpret_cast<void*>(-1));
  std::uint32_t words[3];
  std::memcpy(words, a, sizeof words);
  shmdt(a);
  EXPECT_EQ(words[1], 2049u);
  EXPECT_EQ(words[2], 1u) << "segment 1 names " << words[2] << " offsets per node; one network is configured";
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(DaemonDir::wait_exit(pid, 15s).has_value());
}

// The daemon's module processes: its children running the fake module.
std::vector<pid_t> module_children(pid_t daemon) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(daemon) + "/task/" + std::to_string(daemon) + "/children");
  for (pid_t c; in >> c;) {
    std::ifstream cmd("/proc/" + std::to_string(c) + "/cmdline");
    std::string line;
    std::getline(cmd, line);
    if (line.find("pulsard_fake_nim") != std::string::npos) out.push_back(c);
  }
  return out;
}
// Whether the process runs (a zombie has ended).
bool running(pid_t p) {
  std::ifstream in("/proc/" + std::to_string(p) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A daemon that ends without its orderly exit, while its module is busy (here
// still waiting to connect), takes the module with it: a module left behind
// goes on with what was queued to it and may open its adapter again after the
// daemon has gone, taking the packets meant for the next daemon on the port.
TEST(PulsardStartup, ItsModuleEndsWithTheDaemon) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  pid_t pid = d.start({}, {"FAKE_NIM_CONNECT_DELAY_MS=60000"});
  ASSERT_GT(pid, 0);
  std::vector<pid_t> modules;
  auto end = std::chrono::steady_clock::now() + 20s;
  while ((modules = module_children(pid)).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(modules.size(), 1u) << "the daemon started no module\n" << d.logs();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(DaemonDir::wait_exit(pid, 10s).has_value());
  end = std::chrono::steady_clock::now() + 3s;
  while (running(modules[0]) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(running(modules[0])) << "the module outlived its daemon";
  if (running(modules[0])) ::kill(modules[0], SIGKILL);
}

// -D 0: the module of offset 0 is started but never opened on the adapter, so it
// never answers for an adapter the daemon does not watch.
// -B stops the daemon's own broadcasts on the adapter; the module is told what the
// network allows, whatever -B says.
TEST(PulsardStartup, TheModuleIsOpenedWithTheNetworksBroadcastSettingUnderB) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  pid_t pid = d.start({"-B", "0"});
  ASSERT_GT(pid, 0);
  auto end = std::chrono::steady_clock::now() + 20s;
  while (d.dir.read("nim.record").find("open local=") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  const std::string nim = d.dir.read("nim.record");
  EXPECT_NE(nim.find("open local=127.0.0.1"), std::string::npos) << nim << d.logs();
  EXPECT_NE(nim.find(" bcast=1"), std::string::npos) << nim;
  ::kill(pid, SIGTERM);
  DaemonDir::wait_exit(pid, 15s);
}

TEST(PulsardStartup, ForceDisabledAdapterIsNeverOpened) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  pid_t pid = d.start({"-D", "0"});
  ASSERT_GT(pid, 0);
  auto end = std::chrono::steady_clock::now() + 20s;
  while (d.dir.read("nim.record").find("env HA_NIM_LOGFILENAME") == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(d.dir.read("nim.record").find("env HA_NIM_LOGFILENAME"), std::string::npos)
      << "the module of the force-disabled offset was not started\n" << d.logs();
  std::this_thread::sleep_for(3s);  // an open would have been answered by now
  const std::string nim = d.dir.read("nim.record");
  EXPECT_EQ(nim.find("open local="), std::string::npos) << "the force-disabled adapter was opened:\n" << nim;
  const std::string logs = d.logs();
  EXPECT_EQ(logs.find("2523-280"), std::string::npos) << "an adapter response for an unwatched adapter:\n" << logs;
  EXPECT_EQ(logs.find("and is Stable"), std::string::npos) << "the force-disabled adapter formed a group";
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(DaemonDir::wait_exit(pid, 15s).has_value());
}

// The whole daemon is stopped for 10 s (as a machine too loaded to schedule it
// would): when it runs again its first state check reports the late heartbeat.
TEST(PulsardStartup, MainLoopHeldUpIsReportedAsALateHeartbeat) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  pid_t pid = d.start({});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(d.wait_for_log("and is Stable", 20s)) << d.logs();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  std::this_thread::sleep_for(10s);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(d.wait_for_log("2523-121 Late in sending Heartbeat by (9|1[0-9])\\.[0-9]{6} seconds", 10s))
      << "the held-up main loop was not reported\n" << d.logs();
  EXPECT_TRUE(d.wait_for_log("Heartbeat thread has not run for [0-9]+\\.[0-9] seconds \\(maximum [0-9]+\\.[0-9]\\)", 5s))
      << d.logs();
  auto end = std::chrono::steady_clock::now() + 5s;
  while (!d.errlog_has("TS_LATEHB_PE") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(d.errlog_has("TS_LATEHB_PE")) << "no error-log entry for the late heartbeat";
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(DaemonDir::wait_exit(pid, 15s).has_value());
}

// A stable group of the local adapter alone reads the node's interfaces again every
// ping round and applies the one carrying the adapter's address, which the daemon
// logs as it does at start.
TEST(PulsardStartup, StableSingletonReadsItsInterfaceAgainEachPingRound) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  pid_t pid = d.start({"-i"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(d.wait_for_log("and is Stable", 20s)) << d.logs();
  const std::regex applied(
      "Adapter address = 127\\.0\\.0\\.1, Subnet mask = 255\\.0\\.0\\.0, number of mask-bits = [0-9]+\\.");
  auto count = [&] {
    const std::string logs = d.logs();
    return std::distance(std::sregex_iterator(logs.begin(), logs.end(), applied), std::sregex_iterator());
  };
  const auto at_stable = count();
  EXPECT_GE(at_stable, 1) << "the start did not log the adapter's interface\n" << d.logs();
  auto end = std::chrono::steady_clock::now() + 25s;
  while (count() < at_stable + 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
  EXPECT_GE(count(), at_stable + 2) << "the stable singleton did not apply its interface again\n" << d.logs();
  EXPECT_EQ(d.logs().find("Adapter has been mis-configured"), std::string::npos) << d.logs();
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(DaemonDir::wait_exit(pid, 15s).has_value());
}

TEST(PulsardStartup, BackgroundFlagLeavesTheDaemonRunning) {
  DaemonDir d;
  d.dir.write("machines.lst", pulsard_test::loopback_list());
  pid_t pid = d.start({"-b"});
  auto status = DaemonDir::wait_exit(pid, 10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << "the foreground process of -b ends with 0";
  ASSERT_TRUE(d.wait_for_log("and is Stable", 20s)) << d.logs();
  // The module's parent is the daemon running in the background.
  std::string nim = d.dir.read("nim.record");
  auto p = nim.find("ppid ");
  ASSERT_NE(p, std::string::npos) << nim;
  pid_t daemon = static_cast<pid_t>(std::atol(nim.c_str() + p + 5));
  ASSERT_GT(daemon, 1);
  EXPECT_NE(daemon, pid);
  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (::kill(daemon, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  bool gone = ::kill(daemon, 0) != 0;
  if (!gone) ::kill(daemon, SIGKILL);
  EXPECT_TRUE(gone) << "the background daemon did not leave after SIGTERM";
}

}  // namespace
