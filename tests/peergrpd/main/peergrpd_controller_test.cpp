// Guards peergrpd under the subsystem controller: it recognises the
// controller as its parent and answers the long status, trace on and off,
// refresh and the numbered requests with their texts (in the requester's
// locale for 998), stops normally with exit code 5 and the died mark, ends
// with 9 on SIGTERM and 6 on a forced stop, refuses a second instance, stops
// itself through the controller when it must exit in a peer domain, ignores
// requests that do not come from the controller, and answers the
// broadcast-layer status whatever the trace mask.
// Processes: the test (administrator, root), a private master opctlmd, and
// the peergrpd subsystems it starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "../../platform/opctl/private_controller.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd_process.h"
#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"
#include "support/tool_process.h"

using pg_test::DaemonWorld;
using pg_test::WaitForText;

namespace {

class UnderController : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl_.start();
    if (IsSkipped() || HasFatalFailure()) return;
    started_ = true;
  }
  void TearDown() override {
    // The master ends what it runs; anything left of ours goes as well.
    ctl_.stop();
    for (DaemonWorld* w : {&world, &other})
      for (pid_t pid : pg_test::PidsRunning(w->name())) {
        // SIGTERM lets it remove its single-instance semaphore; SIGKILL after a wait.
        ::kill(pid, SIGTERM);
        pg_test::WaitGone(pid, 5000);
      }
  }

  // Defines the world's daemon as a subsystem and starts it; its pid.
  int start(DaemonWorld& w, bool waitForStartLine = true) {
    opctl::SubsystemDef def;
    def.name = w.name();
    def.path = pg_test::Program();
    def.args = w.name();
    def.env = w.envWords();
    EXPECT_EQ(opctl::define_subsystem(def), 0) << "env text of " << def.env.size() << " bytes";
    int pid = opctlstrt("", w.name().c_str(), "", "", 0, 0);
    EXPECT_GT(pid, 0) << "opctlstrt said " << opctl_strerror(pid);
    if (waitForStartLine) {
      EXPECT_TRUE(WaitForText(w.log(), "PEERGRP daemon started by OPCTL."))
          << "the daemon never started; it said:\n" << outOf(w) << w.logText();
      // Alone on its topology, the daemon forms a domain of one at once.
      EXPECT_TRUE(WaitForText(w.log(), "have entered the kBecomeNS state"))
          << "the daemon formed no domain:\n" << w.logText();
    }
    return pid;
  }

  std::string outOf(const DaemonWorld& w) const {
    return rt_test::ReadFile(ctl_.state_dir() + "/log/" + w.name() + ".out");
  }

  // The opctl command as an administrator types it.
  testctl::CommandResult opctl(const std::string& args) {
    return testctl::run(testctl::bin_dir() + "/opctl " + args);
  }

  bool endedWith(int pid, int code, int tenths = 100) {
    std::string want = "(pid " + std::to_string(pid) + ") ended with exit status " + std::to_string(code);
    for (int i = 0; i < tenths; ++i) {
      if (ctl_.log().find(want) != std::string::npos) return true;
      ::usleep(100000);
    }
    return false;
  }

  testctl::PrivateController ctl_;
  bool started_ = false;
  DaemonWorld world;
  DaemonWorld other;
};

TEST_F(UnderController, LongStatusTraceAndRefresh) {
  start(world);
  auto r = opctl("status " + world.name() + " -l");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* text : {"active", "No locally-connected clients.", "Peergrp domain information:",
                           "Domain established by node 3"})
    EXPECT_NE(r.out.find(text), std::string::npos) << "the long status lacks [" << text << "]:\n" << r.out;

  r = opctl("trace on " + world.name());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(world.name() + ": TRACE BEGIN request from OPCTL, trace was: 61F will set to: E1F."),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(WaitForText(world.log(), "The log file length during the TRACE will be 15000.")) << world.logText();
  r = opctl("trace on " + world.name() + " -l");
  EXPECT_NE(r.out.find("will set to: FFFFFFFF."), std::string::npos) << r.out;
  EXPECT_TRUE(WaitForText(world.log(), "The log file length during the TRACE will be 25000."));
  r = opctl("trace off " + world.name());
  EXPECT_NE(r.out.find(world.name() + ": TRACE END request from OPCTL, trace was: FFFFF7FF setting to: 81F."),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(WaitForText(world.log(), "The log file length is back to 5000."));

  r = opctl("refresh " + world.name());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(world.name() + ": REFRESH request from OPCTL"), std::string::npos) << r.out;
}

TEST_F(UnderController, NumberedRequests) {
  start(world);
  struct Case {
    const char* code;
    const char* text;
    int status;  // of the opctl command: 0 answered, 1 answered with error text
    std::string said;
  } cases[] = {
      {"786", "100", 0, "The current logfile length is 5000. The new logfile length will be 5000."},
      {"786", "0x2000", 0, "The current logfile length is 5000. The new logfile length will be 8192."},
      {"786", "", 0, "The current logfile length is 8192."},
      {"787", "16", 0, "The new TraceMask will be 0x81f."},
      {"787", "0x1", 0, "The new TraceMask will be 0x80f."},
      {"787", "", 0, "The current TraceMask is 0x"},
      {"999", "", 0, "CodeLevel: GSLevel(DRL=15)"},
      {"998", "C", 0, "Number of local clients: 0"},
      {"998", "POSIX", 0, "Domain NS node: 3"},
      {"776", "", 0, "ZtheNameServerXY"},
      {"777", "", 0, "NS state=kBecomeNS, protocolInProgress=kNoProtocol"},
      {"778", "", 0, "ZtheNameServerXY: HWM 2 LWM 2 weAreTheGL"},
      {"779", "", 0, "Number of clients connected: 0"},
      {"783", "begin", 0, ""},
      {"783", "bogus", 1, "Unknown migration flag given."},
      {"900", "", 1, world.name() + ": Invalid request 900."},
  };
  for (const Case& c : cases) {
    std::string args = "request " + world.name() + " " + c.code;
    if (*c.text) args += std::string(" '") + c.text + "'";
    auto r = opctl(args);
    EXPECT_EQ(r.status, c.status) << "request " << c.code << " [" << c.text << "]: " << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << "request " << c.code << " [" << c.text << "]:\n" << r.out;
  }
  auto r = opctl("request " + world.name() + " 783 bogus");
  EXPECT_NE(r.out.find("(given flag: bogus)."), std::string::npos) << r.out;
  // A flag long enough to pass the error text's 136 characters still fails the
  // request, its text cut.
  r = opctl("request " + world.name() + " 783 " + std::string(150, 'z'));
  EXPECT_EQ(r.status, 1) << "a long bad flag was answered as a success:\n" << r.out;
  EXPECT_NE(r.out.find(" (given flag: zzzz"), std::string::npos) << r.out;
  // The requests are traced in the daemon's log, and it still runs.
  EXPECT_TRUE(WaitForText(world.log(), "OTHER Request From OPCTL, Request[(786)PEERGRP_LOGSIZE]"));
  EXPECT_EQ(testctl::wait_status(world.name(), OPCTL_ST_ACTIVE, 10), OPCTL_ST_ACTIVE);
}

// Request 778 answers with trace lines of level 0x10: with that level off the
// request turns it on for its answer and off again.
TEST_F(UnderController, BroadcastStatusWithInformationTracingOff) {
  start(world);
  auto r = opctl("request " + world.name() + " 787 0x1");
  ASSERT_NE(r.out.find("The new TraceMask will be 0x80f."), std::string::npos) << r.out;
  r = opctl("request " + world.name() + " 778");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ZtheNameServerXY: HWM"), std::string::npos)
      << "request 778 with information tracing off gave no answer:\n" << r.out;
  r = opctl("request " + world.name() + " 787");
  EXPECT_NE(r.out.find("The current TraceMask is 0xf\n"), std::string::npos)
      << "request 778 left the trace mask changed:\n" << r.out;
  EXPECT_EQ(world.logText().find("ZtheNameServerXY: HWM"), std::string::npos)
      << "the answer went into the daemon's log instead of the reply";
  EXPECT_EQ(testctl::wait_status(world.name(), OPCTL_ST_ACTIVE, 10), OPCTL_ST_ACTIVE);
}

TEST_F(UnderController, TextsInTheRequestersLocale) {
  auto catalog = [&](const std::string& locale, const std::string& lines) {
    ::mkdir((world.path("nls") + "/" + locale).c_str(), 0755);
    std::ofstream(world.path("nls") + "/" + locale + "/peer_grp.cat") << "$set 2\n" << lines;
  };
  catalog("xx_XX", "1 Domaeneninformation:\\n\n2 Domaene von Knoten %1$d gebildet.\\n\n11 Keine Klienten.\\n\n");
  catalog("C.UTF-8", "9 %1$s: AUFFRISCHEN\\n\n");
  world.env["COHORTD_DAEMON_MSG_LOCALE"] = "C.UTF-8";
  start(world);

  auto r = opctl("request " + world.name() + " 998 xx_XX");
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"Domaeneninformation:", "Domaene von Knoten 3 gebildet.", "Keine Klienten."})
    EXPECT_NE(r.out.find(text), std::string::npos) << "998 in xx_XX lacks [" << text << "]:\n" << r.out;

  // No catalog for the locale: the daemon's catalog, which lacks these texts.
  r = opctl("request " + world.name() + " 998 yy_YY");
  EXPECT_NE(r.out.find("Domain established by node 3"), std::string::npos) << r.out;
  // The daemon's own locale answers the controller's plain requests.
  r = opctl("refresh " + world.name());
  EXPECT_NE(r.out.find(world.name() + ": AUFFRISCHEN"), std::string::npos) << r.out;
  // The daemon's own lines keep the built-in texts.
  EXPECT_EQ(world.logText().find("AUFFRISCHEN"), std::string::npos);
}

TEST_F(UnderController, NormalStopForcedStopAndSigterm) {
  int pid = start(world);
  opctlrep rep{};
  short len = sizeof rep;
  EXPECT_EQ(opctlstop("", world.name().c_str(), 0, OPCTL_STOP_NORMAL, &len, &rep, 0), 0);
  EXPECT_TRUE(endedWith(pid, kExitOnOPCTLStopNormal)) << "a normal stop must end with 5:\n" << ctl_.log();
  EXPECT_TRUE(WaitForText(world.log(), "Exiting for STOP Normal request from OPCTL."));
  // Died, as the lowest-numbered node and name server of its domain.
  EXPECT_EQ(world.mark().substr(0, 4), "3 3 ") << "no died mark after the stop: " << world.mark();

  ::unlink(world.log().c_str());
  pid = opctlstrt("", world.name().c_str(), "", "", 0, 0);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForText(world.log(), "PEERGRP daemon started by OPCTL."));
  ::unlink(world.path("mark").c_str());
  len = sizeof rep;
  EXPECT_EQ(opctlstop("", world.name().c_str(), 0, OPCTL_STOP_FORCED, &len, &rep, 0), 0);
  EXPECT_TRUE(endedWith(pid, kExitOnOPCTLStopForced)) << ctl_.log();
  EXPECT_EQ(world.mark().substr(0, 2), "3 ");

  ::unlink(world.log().c_str());
  pid = opctlstrt("", world.name().c_str(), "", "", 0, 0);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForText(world.log(), "PEERGRP daemon started by OPCTL."));
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(endedWith(pid, kExitOnGotFatalSignal)) << "SIGTERM must end with 9:\n" << ctl_.log();
  EXPECT_TRUE(WaitForText(world.log(), "Received signal[SIGTERM]. Converted to normal stop"));
}

TEST_F(UnderController, SecondInstanceIsRefused) {
  start(world);
  other.env["COHORTD_TID_DIR"] = world.path("tid");
  int pid = start(other, false);
  EXPECT_TRUE(endedWith(pid, (1000 + 17) & 0xFF)) << "the second instance was not refused:\n" << ctl_.log();
  std::string said = outOf(other);
  EXPECT_NE(said.find("DAE_EM_EXCLBUSY"), std::string::npos) << said;
  EXPECT_FALSE(rt_test::FileExists(other.log()));
  EXPECT_EQ(testctl::wait_status(world.name(), OPCTL_ST_ACTIVE, 10), OPCTL_ST_ACTIVE);
}

TEST_F(UnderController, ADomainItCannotDetermineEndsWithTheBadSettingsCode) {
  // No domain type, and a peer domain whose active version cannot be read:
  // to the controller both are a start with the wrong settings (1), neither
  // one of the orderly exits nor an internal fault. The log is not open yet:
  // the reasons are in the subsystem's output.
  world.env.erase("HA_DOMAIN_TYPE");
  int pid = start(world, false);
  EXPECT_TRUE(endedWith(pid, kExitOnBadArgs)) << "no domain type:\n" << ctl_.log() << outOf(world);
  EXPECT_NE(outOf(world).find("Cannot establish proper domain information."), std::string::npos)
      << outOf(world);

  other.env["HA_DOMAIN_TYPE"] = "CLUSTER";
  other.env.erase("KPD_ACTIVE_NORQ_VERSION");
  other.env["KZ_SR_FS_HOME"] = other.path("no-registry");
  pid = start(other, false);
  EXPECT_TRUE(endedWith(pid, kExitOnBadArgs)) << "no active version:\n" << ctl_.log() << outOf(other);
  EXPECT_NE(outOf(other).find("Error while accessing /ZEQ/PeerDomain/Resources"), std::string::npos)
      << outOf(other);
}

TEST_F(UnderController, ExitInAPeerDomainStopsThroughTheController) {
  world.env["HA_DOMAIN_TYPE"] = "CLUSTER";
  world.env["KPD_ACTIVE_NORQ_VERSION"] = "2.4.1.0";
  // The log cannot be opened: the daemon must exit (3), and in a peer domain
  // it asks the controller to stop it first.
  world.env["COHORTD_LOGFILE"] = world.path("missing-dir/log");
  int pid = start(world, false);
  EXPECT_TRUE(endedWith(pid, kExitOnCannotOpenLogFile)) << ctl_.log() << outOf(world);
  std::string log = ctl_.log();
  std::size_t asked = log.find("normal stop of subsystem " + world.name() + " requested");
  std::size_t ended = log.find("(pid " + std::to_string(pid) + ") ended");
  EXPECT_NE(asked, std::string::npos) << "the daemon did not stop itself through the controller:\n" << log;
  EXPECT_LT(asked, ended) << log;
  std::string said = outOf(world);
  EXPECT_NE(said.find("Trying to exit daemon gracefully"), std::string::npos) << said;
  EXPECT_NE(said.find("PEERGRP daemon exits with code=3"), std::string::npos) << said;
  EXPECT_EQ(said.find("Exiting for STOP NORMAL request from OPCTL."), std::string::npos)
      << "a self-stop traced as an outside stop:\n" << said;
  EXPECT_EQ(testctl::wait_status(world.name(), OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
}

// The group displays of requests 780, 781, 785 and 782 and the long status
// with a group only subscribed to (persistently, nobody provides it) and a
// group with a provider; the displays must not change what they show.
class GroupDisplays : public UnderController {
 protected:
  std::unique_ptr<ToolProcess> client(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-s", world.env["COHORTD_SUPP_SOCK"]};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ToolProcess>("grpclient", all);
  }
  std::string request(const std::string& code, const std::string& text = "") {
    auto r = opctl("request " + world.name() + " " + code + (text.empty() ? "" : " '" + text + "'"));
    EXPECT_EQ(r.status, 0) << "request " << code << " " << text << ":\n" << r.out;
    EXPECT_EQ(testctl::wait_status(world.name(), OPCTL_ST_ACTIVE, 2), OPCTL_ST_ACTIVE)
        << "the daemon did not survive request " << code << " " << text << ":\n" << world.logText();
    return r.out;
  }
  // The constructed and destructed counts of one line of request 782.
  std::pair<long, long> counts(const std::string& out, const std::string& label) {
    std::smatch m;
    std::regex line(std::regex_replace(label, std::regex(R"([()\[\].])"), R"(\$&)") + R"( \.* ?\[(\d+)\]/\[(\d+)\])");
    if (!std::regex_search(out, m, line)) {
      ADD_FAILURE() << "no line for " << label << " in:\n" << out;
      return {-1, -1};
    }
    return {std::stol(m[1]), std::stol(m[2])};
  }
};

TEST_F(GroupDisplays, ShowEveryGroupByItsNameAndChangeNothing) {
  start(world);
  // Logged once the socket listens with its final mode.
  ASSERT_TRUE(WaitForText(world.log(), "Client connections may use descriptors below ")) << world.logText();
  auto watcher = client({"-C", "527", "subscribe", "watched"});
  ASSERT_TRUE(watcher->line_with("subscribe watched token=")) << watcher->errors();
  std::string out = request("781");
  EXPECT_NE(out.find("Group slot #[1] Group name [watched] GL node [3] voting data:"), std::string::npos) << out;

  auto provider = client({"join", "served"});
  ASSERT_TRUE(provider->line_with("approved")) << provider->errors() << world.logText();

  out = request("780");
  EXPECT_NE(out.find("Number of groups: 3"), std::string::npos) << out;
  for (const char* group : {"watched", "served", "HostMembership"})
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string(R"(Group slot # \[\d+\] Group name \[)") + group +
                                                  R"(\]  ?source\[no\] target\[no\] group state\[)")))
        << group << ":\n" << out;
  out = request("780", "served");
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Group name \[served\]  ?group state\[)"))) << out;
  EXPECT_EQ(out.find("watched"), std::string::npos) << out;
  EXPECT_NE(request("780", "missing").find("No data found for group named: missing"), std::string::npos);

  out = request("781");
  EXPECT_NE(out.find("Group slot #[1] Group name [watched] GL node [3] voting data:"), std::string::npos) << out;
  EXPECT_NE(out.find("Group slot #[2] Group name [served] GL node [3] voting data:"), std::string::npos) << out;
  out = request("781", "served");
  EXPECT_NE(out.find("Group name [served] GL node [3] voting data:"), std::string::npos) << out;
  EXPECT_EQ(out.find("Group slot #"), std::string::npos) << out;
  EXPECT_NE(request("781", "missing").find("No data found for group named: missing"), std::string::npos);

  out = request("785");
  EXPECT_NE(out.find("Number of groups: 3"), std::string::npos) << out;
  EXPECT_NE(out.find("Group Slot #: 1\nGroup Name: watched\n GL Node: 3 (I am GL)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Group Name: served\n GL Node: 3 (I am GL)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Group name ["), std::string::npos) << "a name labelled twice:\n" << out;
  out = request("785", "served");
  EXPECT_NE(out.find("Group Name: served\n GL Node: 3 (I am GL)"), std::string::npos) << out;
  EXPECT_NE(request("785", "missing").find("No data found for group: missing"), std::string::npos);

  // The displays make no object they keep.
  out = request("782");
  for (const char* heading : {"Client protocols ([constructed]/[destructed]):",
                              "Other client layer objects ([constructed]/[destructed]):",
                              "PBS Containers ([constructed]/[destructed]):"})
    EXPECT_NE(out.find(heading), std::string::npos) << out;
  auto joins = counts(out, " Joins (SJoinProtocol)");
  EXPECT_GE(joins.first, 1) << out;
  EXPECT_EQ(joins.first, joins.second) << "the approved join is still there:\n" << out;
  auto subscriptions = counts(out, " Subscription (SSubscribeProtocol)");
  EXPECT_GE(subscriptions.first, 1) << out;
  auto names = counts(out, " Group names (SGroupName)");
  for (int i = 0; i < 3; ++i)
    for (const char* code : {"780", "781", "785"}) request(code);
  auto after = counts(request("782"), " Group names (SGroupName)");
  EXPECT_EQ(after.first - after.second, names.first - names.second) << "the displays leak group names";

  // The long status counts the groups with local members.
  auto r = opctl("status " + world.name() + " -l");
  EXPECT_NE(r.out.find("Number of groups known locally: 2"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(served +1 +1 +0\n)"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(watched +0 +0 +1\n)"))) << r.out;
  out = request("998", "POSIX");
  EXPECT_NE(out.find("Number of known local groups: 2"), std::string::npos) << out;
  EXPECT_NE(out.find("Group Name: served\n      GL node: 3\n      Number of providers: 1\n"), std::string::npos)
      << out;
}

// The master's end of a daemon's channel, copied out of the master as an
// intruder with the descriptor would hold it.
int grabChannelEnd(long masterPid) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(masterPid), 0));
  if (pidfd < 0) return -1;
  std::string dir = "/proc/" + std::to_string(masterPid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  int found = -1;
  while (d && found < 0) {
    dirent* ent = ::readdir(d);
    if (!ent) break;
    if (ent->d_name[0] == '.') continue;
    int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::atoi(ent->d_name), 0));
    if (fd < 0) continue;
    int type = 0;
    socklen_t tl = sizeof type;
    sockaddr_un name{}, peer{};
    socklen_t nl = sizeof name, pl = sizeof peer;
    bool isEnd = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_DGRAM &&
                 ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &nl) == 0 && nl == sizeof(sa_family_t) &&
                 ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0;
    if (isEnd) {
      found = fd;
    } else {
      ::close(fd);
    }
  }
  if (d) ::closedir(d);
  ::close(pidfd);
  return found;
}

TEST_F(UnderController, RequestsFromOthersAreIgnored) {
  start(world);
  int end = grabChannelEnd(ctl_.master_pid());
  if (end < 0) GTEST_SKIP() << "cannot copy the master's descriptor here (pidfd_getfd unavailable)";
  pid_t child = ::fork();
  if (child == 0) {
    opctlreq req{};
    req.hdr.retaddr.sun_family = AF_UNIX;
    std::snprintf(req.hdr.retaddr.sun_path, sizeof req.hdr.retaddr.sun_path, "%s/soc/reply", ctl_.root().c_str());
    req.hdr.dversion = OPCTL_DVERSION;
    req.req.object = OPCTL_OBJ_SUBSYS;
    req.req.action = OPCTL_ACT_STOP;
    req.req.parm1 = OPCTL_STOP_FORCED;
    ::_exit(::send(end, &req, sizeof req, 0) == static_cast<ssize_t>(sizeof req) ? 0 : 1);
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  ::close(end);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the intruder could not even send";
  EXPECT_TRUE(WaitForText(world.log(), "dae: dropped a controller request from pid"))
      << "the daemon did not trace the intruder:\n" << world.logText();
  ::usleep(300000);
  EXPECT_EQ(testctl::wait_status(world.name(), OPCTL_ST_ACTIVE, 1), OPCTL_ST_ACTIVE)
      << "an intruder's stop request was obeyed";
  EXPECT_EQ(opctl("refresh " + world.name()).status, 0) << "the controller itself is no longer obeyed";
}

}  // namespace
