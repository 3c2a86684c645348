// Guards tavd as a subsystem of the controller: started by a private
// controller it makes its directories, lock file, default log, trace and
// error-log entries (and 2610-218 for a missing "tav" UDP service); a test
// setting that does not parse ends the start; a shell start and a second
// instance are refused; stop,
// SIGTERM and the numbered requests do what an administrator asks (and say
// why they refuse); refresh prunes only the stale socket files of dead
// clients, never through a link.
// Processes: the test (root), the controller's master, tavd, tavsession clients.
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/tavd/support/cmd_client.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

using namespace tavdtest;
namespace fs = std::filesystem;

bool has_entry(const std::string& errlog, const std::string& label, const std::string& detail = "") {
  std::size_t at = 0;
  while ((at = errlog.find(label, at)) != std::string::npos) {
    std::size_t line_start = errlog.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    std::string line = errlog.substr(line_start, errlog.find('\n', at) - line_start);
    if (detail.empty() || line.find("detail=" + detail) != std::string::npos) return true;
    ++at;
  }
  return false;
}

TEST(TavdUnderController, MakesItsFilesAnswersStatusAndStopsWithItsReason) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  for (const char* f : {"/IW/lck/mc/tavd", "/IW/log/mc/default", "/IW/log/mc/trace", "/IW/soc/mc/clsrv"})
    EXPECT_TRUE(fs::exists(node.var() + f)) << f << " is missing";
  EXPECT_EQ(fs::status(node.socket_path()).permissions() & fs::perms::all, fs::perms(0666))
      << "anyone may connect to the client socket";
  EXPECT_TRUE(has_entry(node.errlog_text(), "TAVD_INFO_0_ST")) << node.logs();
  // Without a "tav" UDP service no peer port is reserved, and the default log
  // says so; the daemon runs on.
  if (!::getservbyname("tav", "udp")) {
    EXPECT_NE(node.default_log().find("2610-218 Internal error. Error data 0 0 tav."), std::string::npos)
        << node.logs();
  }
  std::string st = node.long_status();
  for (const char* want : {"Trace flags set:", "Daemon started on", "Daemon has been running",
                           "Daemon communications are enabled", "Logical Connection Information for Local Clients",
                           "Internal Daemon Counters", "Daemon Resource Utilization Total", "Data segment size:"})
    EXPECT_NE(st.find(want), std::string::npos) << "the long status lacks \"" << want << "\"\n" << st;
  EXPECT_EQ(st.find("Remote Clients"), std::string::npos) << "no remote section without TCP clients accepted";
  auto stop = node.opctl("stop kztav");
  EXPECT_EQ(stop.status, 0) << stop.out;
  ASSERT_TRUE(node.wait_for_exit()) << "tavd still runs after the stop request";
  EXPECT_TRUE(has_entry(node.errlog_text(), "TAVD_INFO_1_ST", "01000000"))
      << "the stop entry should give reason 1 (normal stop)\n" << node.logs();
}

// The line of /proc/<pid>/limits for one limit, e.g. "Max open files".
std::string limit_line(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) return line;
  return "";
}

TEST(TavdUnderController, RaisesItsResourceLimitsForACoreFile) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_NE(limit_line(node.pid(), "Max core file size").find("unlimited"), std::string::npos)
      << "a crash leaves a core file\n" << limit_line(node.pid(), "Max core file size");
  // The other limits the core-file set-up raises, whatever soft limits the
  // controller gave. A hard limit the machine keeps the daemon from raising
  // (and the open files', which cannot be unlimited) stays as it was.
  auto columns = [](int pid, const std::string& name) {
    std::istringstream in(limit_line(pid, name).substr(name.size()));
    std::pair<std::string, std::string> soft_hard;
    in >> soft_hard.first >> soft_hard.second;
    return soft_hard;
  };
  int master = static_cast<int>(node.controller().master_pid());
  for (const char* name : {"Max cpu time", "Max file size", "Max data size", "Max stack size", "Max resident set",
                           "Max processes", "Max locked memory", "Max address space", "Max file locks"}) {
    auto [soft, hard] = columns(node.pid(), name);
    if (columns(master, name).second == "unlimited")
      EXPECT_TRUE(soft == "unlimited" && hard == "unlimited") << name << " is not raised\n"
                                                              << limit_line(node.pid(), name);
    else
      EXPECT_EQ(limit_line(node.pid(), name), limit_line(master, name)) << name;
  }
}

TEST(TavdUnderController, SigtermEndsItWithReasonThreeAndStatusZero) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(::kill(node.pid(), SIGTERM), 0);
  ASSERT_TRUE(node.wait_for_exit());
  EXPECT_TRUE(has_entry(node.errlog_text(), "TAVD_INFO_1_ST", "03000000")) << node.logs();
  EXPECT_TRUE(node.controller().log().find("exit status 0") != std::string::npos) << node.controller().log();
}

// A setting only the tests give the daemon is taken as meant or not at all:
// one that does not parse ends the start with status 1, naming it, before the
// daemon makes anything (never a TCP service silently off, or a default in
// its place).
TEST(TavdUnderController, ATestSettingThatDoesNotParseEndsTheStart) {
  const std::pair<const char*, const char*> cases[] = {
      {"KZ_TAV_TCP_PORT", "notaport"},     {"KZ_TAV_TCP_PORT", "99999"},
      {"KZ_TAV_TCP_PORT", "12x"},          {"KZ_TAV_TCP_ADDRESS", "nowhere"},
      {"KZ_TAV_SETUP_TIMEOUT", "0"},       {"KZ_TAV_MAX_SESSIONS_PER_USER", "many"},
      {"KZ_TAV_VAR_DIR", "relative/var"},  {"KZ_TAV_MAX_PEER_MATCH_SETS", "0"},
      {"KZ_TAV_MAX_PEER_REGISTRATIONS", "lots"},
  };
  for (auto [name, value] : cases) {
    std::string setting = std::string(name) + "=" + value;
    SCOPED_TRACE(setting);
    TavdNode node({setting}, "-r");
    node.launch();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(node.wait_for_exit()) << "tavd runs on\n" << node.logs();
    EXPECT_NE(node.controller().log().find("exit status 1"), std::string::npos) << node.controller().log();
    EXPECT_NE(node.early_output().find("tavd: the test setting " + setting + " is not"), std::string::npos)
        << node.early_output();
  }
}

TEST(TavdUnderController, RefusesAShellStart) {
  TavdNode node;
  node.start();  // for its directories; the shell start below runs beside it
  if (IsSkipped() || HasFatalFailure()) return;
  std::string env = "KZ_TAV_VAR_DIR=" + node.var() + "-shell KZ_FFDC_ERRLOG=" + node.errlog() + "-shell KZ_FFDC_SYSLOG=0";
  fs::create_directories(node.var() + "-shell/IW/log");
  fs::create_directories(node.var() + "-shell/IW/lck");
  fs::create_directories(node.var() + "-shell/IW/soc");
  auto r = testctl::run("env " + env + " " + bin("tavd"));
  EXPECT_NE(r.status, 0) << "tavd run from a shell must not start";
  std::string log = testctl::read_file(node.errlog() + "-shell");
  EXPECT_TRUE(has_entry(log, "TAVD_2610_101_ER")) << "the refusal is an internal-error entry\n" << log;
  EXPECT_FALSE(fs::exists(node.var() + "-shell/IW/soc/mc/clsrv")) << "a refused daemon opens no client socket";
}

TEST(TavdUnderController, SecondInstanceIsRefusedByTheLock) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(node.define("kztav2"));
  int pid2 = opctlstrt("", "kztav2", "", "", 0, 0);
  ASSERT_GT(pid2, 0);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (::kill(pid2, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_NE(::kill(pid2, 0), 0) << "a second tavd with the same lock file still runs";
  EXPECT_TRUE(node.controller().log().find("exit status 1") != std::string::npos ||
              node.controller().log().find("signal 6") != std::string::npos)
      << node.controller().log();
  EXPECT_TRUE(has_entry(node.errlog_text(), "TAVD_2610_103_ER")) << "the lock failure is a system-call entry\n"
                                                                  << node.logs();
  EXPECT_EQ(::kill(node.pid(), 0), 0) << "the first daemon keeps running";
}

// The local address (hexadecimal, as the kernel lists it) of the TCP socket
// listening on `port`, or "" when none listens.
std::string tcp_listener_address(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char want[8];
  std::snprintf(want, sizeof want, "%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state;
    if (!(f >> sl >> local >> remote >> state) || state != "0A") continue;
    std::size_t colon = local.find(':');
    if (colon != std::string::npos && local.substr(colon + 1) == want) return local.substr(0, colon);
  }
  return "";
}

TEST(TavdUnderController, NumberedRequestsDoWhatTheySayAndRefuseWithAReason) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    const char* request;
    bool ok;
    const char* says;
  };
  const Case cases[] = {
      {"256", false, "tavtrace: the -a flag must be specified with this command"},
      {"263 X", false, "tavsetmsgpolicy: the \"X\" message policy is invalid"},
      {"263 Disabled", true, ""},
      {"263 Enabled", true, ""},
      {"258 b", true, ""},
      {"258 e", true, "Daemon Resource Utilization Last Interval"},
      {"257 x", true, ""},
      {"261", false, "5"},  // managed-node tables: this node is no control point
      {"262", true, ""},
      {"264", false, ""},
  };
  for (const Case& c : cases) {
    auto r = node.opctl(std::string("request kztav ") + c.request);
    EXPECT_EQ(r.status == 0, c.ok) << "request " << c.request << ": " << r.out;
    if (*c.says) {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << "request " << c.request << ": " << r.out;
    }
  }
  // TCP service on and off: the listener comes and goes, twice, on every
  // local address.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(node.opctl("request kztav 259").status, 0);
    EXPECT_EQ(tcp_listener_address(node.tcp_port()), "00000000") << "bound to every local address";
    int fd = connect_tcp(node.tcp_port());
    EXPECT_GE(fd, 0) << "tavstartport opens the TCP listener";
    if (fd >= 0) ::close(fd);
    EXPECT_NE(node.long_status().find("Logical Connection Information for Remote Clients"), std::string::npos)
        << "the remote section is shown while TCP clients are accepted";
    EXPECT_EQ(node.opctl("request kztav 260").status, 0);
    fd = connect_tcp(node.tcp_port());
    EXPECT_LT(fd, 0) << "tavstopport closes it";
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(::kill(node.pid(), 0), 0) << node.logs();
}

// tavdomainstatus lists each domain the node takes part in under its heading;
// a daemon on its own has no domain tables, so the headings stand alone.
TEST(TavdUnderController, DomainStatusListsTheDomainsTheNodeTakesPartIn) {
  TavdNode node;
  node.before_start = [](TavdNode& n) {
    // A peer domain as the current domain, and this node a control point.
    std::ofstream(n.var() + "/cfg/clusters") << "0123456789abcdef IW\nfedcba9876543210 pd1\n";
    std::ofstream(n.var() + "/cfg/current_cluster") << "fedcba9876543210\n";
    std::ofstream(n.var() + "/cfg/kztav.isdd") << "";
  };
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  for (const char* text : {"", " ip"}) {
    auto r = node.opctl(std::string("request kztav 262") + text);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Peer Domain Status"), std::string::npos) << "request 262" << text << ": " << r.out;
    EXPECT_NE(r.out.find("Management Domain Status: Managed Nodes"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Management Control Points"), std::string::npos) << "the node is no managed node\n" << r.out;
  }
}

TEST(TavdUnderController, TraceLevelsAndTheMessageTraceFile) {
  TavdNode node({}, "-d all=3 -d bogus");
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  std::string st = node.long_status();
  EXPECT_NE(st.find("sched = 3"), std::string::npos) << "-d all=3 sets every level\n" << st;
  EXPECT_NE(st.find("iolists = 0"), std::string::npos) << "except the one-shot iolists\n" << st;
  EXPECT_TRUE(has_entry(node.errlog_text(), "TAVD_2610_100_ER", "626f67757300"))
      << "an unknown -d name is reported with the whole argument\n" << node.logs();
  std::string msgtrace = node.log_dir() + "/msgtrace";
  EXPECT_EQ(node.opctl("request kztav 256 msgs=1").status, 0);
  auto s = testctl::run(bin("tavsession"));
  EXPECT_EQ(s.status, 0) << s.out;
  std::string t = testctl::read_file(msgtrace);
  ASSERT_GE(t.size(), 32u) << "a session with message tracing on writes records";
  EXPECT_EQ(t.substr(0, 4), "gMrT") << "each record begins with the magic in the daemon's order";
  EXPECT_EQ(node.opctl("request kztav 256 msgs=0").status, 0);
  std::size_t before = testctl::read_file(msgtrace).size();
  testctl::run(bin("tavsession"));
  EXPECT_EQ(testctl::read_file(msgtrace).size(), before) << "with msgs at 0 nothing more is written";
}

// The record a command becomes is traced (point 64) under the client-command
// category "mcp" at level 2, not under the client-connection one.
TEST(TavdUnderController, ACommandsFinishedRecordIsTracedUnderClientCommands) {
  for (bool mcp : {true, false}) {
    SCOPED_TRACE(mcp ? "mcp=2 cci=0" : "mcp=0 cci=2");
    TavdNode node({}, mcp ? "-d mcp=2 -d cci=0" : "-d mcp=0 -d cci=2");
    node.start();
    if (IsSkipped() || HasFatalFailure()) return;
    CmdClient c(node.socket_path());
    ASSERT_TRUE(c.ok()) << node.logs();
    CmdRecord e(0x00000009, c.id(), 40);
    e.text(tavp::kOffCmdClassOff, "ZEQ.TestRsrc");
    e.text(tavp::kOffCmdSelectOff, nullptr);
    ASSERT_TRUE(c.run({e.finish()}, false, std::chrono::seconds(30))) << node.logs();
    std::string trace = testctl::read_file(node.log_dir() + "/trace");
    EXPECT_EQ(trace.find(" _MCD 64 data ") != std::string::npos, mcp) << trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0);
  }
}

// A socket file bound at path and left behind (its socket closed).
void stale_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
  ::close(fd);
}

TEST(TavdUnderController, RefreshPrunesOnlyStaleSocketsOfDeadClients) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  std::string d = node.tmp(), dp = std::to_string(dead);
  stale_socket(d + "/.kz_mc_" + dp + "_stale");
  // A live client's socket: bound now and still listed by the kernel.
  int live = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s/.kz_mc_%d_live", d.c_str(), static_cast<int>(dead));
  ASSERT_EQ(::bind(live, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A link named like a stale socket, pointing at another socket file: neither goes.
  fs::create_directories(node.tmp() + "/elsewhere");
  stale_socket(node.tmp() + "/elsewhere/target");
  fs::create_symlink(node.tmp() + "/elsewhere/target", d + "/.kz_mc_" + dp + "_link");
  // A stale socket of a live process stays.
  stale_socket(d + "/.kz_mc_" + std::to_string(::getpid()) + "_mine");
  std::ofstream(d + "/.kz_mc_" + dp + "_plain") << "not a socket";

  auto r = node.opctl("refresh kztav");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/.kz_mc_" + dp + "_stale"))) << "the dead client's socket goes";
  EXPECT_TRUE(fs::exists(fs::symlink_status(a.sun_path))) << "a socket the kernel lists as bound stays";
  EXPECT_TRUE(fs::is_symlink(d + "/.kz_mc_" + dp + "_link")) << "a link is never removed";
  EXPECT_TRUE(fs::exists(node.tmp() + "/elsewhere/target")) << "nor what it points at";
  EXPECT_TRUE(fs::exists(d + "/.kz_mc_" + std::to_string(::getpid()) + "_mine")) << "a live process's socket stays";
  EXPECT_TRUE(fs::exists(d + "/.kz_mc_" + dp + "_plain")) << "a file that is not a socket stays";
  ::close(live);
}

// At start-up the newest core file of an earlier run is kept as core.last,
// with that run's trace as trace.last; older core files go.
TEST(TavdUnderController, KeepsOnlyTheNewestCoreFileAndItsTrace) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, int>> cores;  // name, age in seconds
    const char* newest;
    bool trace_moves;
  };
  const Case cases[] = {
      {"the newest is a fresh core", {{"core.last", 300}, {"core.1234", 200}, {"core", 100}}, "core", true},
      {"the newest is already core.last", {{"core.last", 100}, {"core.77", 200}, {"core.78", 300}}, "core.last", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(node.opctl("stop kztav").status, 0);
    ASSERT_TRUE(node.wait_for_exit());
    for (const auto& f : fs::directory_iterator(node.run_dir()))
      if (f.path().filename().string().rfind("core", 0) == 0) fs::remove(f.path());
    fs::remove(node.log_dir() + "/trace.last");
    auto now = fs::file_time_type::clock::now();
    for (const auto& [name, age] : c.cores) {
      std::ofstream(node.run_dir() + "/" + name) << name;
      fs::last_write_time(node.run_dir() + "/" + name, now - std::chrono::seconds(age));
    }
    std::ofstream(node.log_dir() + "/trace", std::ios::app) << "the run that dumped core\n";
    std::ofstream(node.run_dir() + "/notacore") << "kept";
    node.start_again();
    if (HasFatalFailure()) return;
    std::vector<std::string> left;
    for (const auto& f : fs::directory_iterator(node.run_dir()))
      if (f.path().filename().string().rfind("core", 0) == 0) left.push_back(f.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"core.last"});
    EXPECT_EQ(testctl::read_file(node.run_dir() + "/core.last"), c.newest);
    EXPECT_TRUE(fs::exists(node.run_dir() + "/notacore"));
    EXPECT_EQ(fs::exists(node.log_dir() + "/trace.last"), c.trace_moves);
  }
}

}  // namespace
