// Guards the controller master and its command as an administrator uses
// them: definitions kept across restarts, starting and stopping programs,
// status paging with "ask again", groups, refusal of non-root senders and of a
// damaged definitions file, and clear usage errors.
// Processes: the test (root, and a child that drops to nobody), a private
// opctlmd, and the programs it starts (sleep, a small shell script).
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"
#include "private_controller.h"

using testctl::CommandResult;
using testctl::Entry;
using testctl::read_file;
using testctl::run;

namespace {

std::string tool() { return testctl::bin_dir() + "/opctl"; }

opctl::SubsystemDef sleeper(const std::string& name, const std::string& group = "") {
  opctl::SubsystemDef d;
  d.name = name;
  d.path = "/bin/sleep";
  d.args = "60";
  d.channel = OPCTL_CHAN_SIGNALS;
  d.group = group;
  return d;
}

class Master : public ::testing::Test {
 protected:
  void SetUp() override { ctl_.start(); }
  testctl::PrivateController ctl_;
};

TEST_F(Master, DefinitionsPersistAcrossRestarts) {
  CommandResult r = run(tool() + " define pg -p /bin/sleep -a '60' -c signals -g norq_rm -e 'KZ_CLUSTER_NAME=d1'");
  ASSERT_EQ(r.status, 0) << r.out;
  r = run(tool() + " define pg -p /bin/sleep");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("already defined"), std::string::npos) << r.out;
  r = run(tool() + " define rel -p sleep");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("absolute"), std::string::npos) << r.out;

  ctl_.stop();
  ctl_.start();
  r = run(tool() + " show pg");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("path:        /bin/sleep"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("environment: KZ_CLUSTER_NAME=d1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("group:       norq_rm"), std::string::npos) << r.out;

  r = run(tool() + " remove pg");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<opctl::SubsystemDef> defs;
  EXPECT_EQ(opctl::list_definitions("", &defs), 0);
  EXPECT_TRUE(defs.empty());
  CommandResult ls = run("ls -a '" + ctl_.state_dir() + "'");
  EXPECT_EQ(ls.out.find(".tmp"), std::string::npos) << "a temporary definitions file was left: " << ls.out;
}

TEST_F(Master, StartStatusAndStopOfASignalsSubsystem) {
  ASSERT_EQ(opctl::define_subsystem(sleeper("napper")), 0);
  int pid = opctlstrt("", "napper", "", "", 0, 0);
  ASSERT_GT(pid, 0) << opctl_strerror(pid);
  EXPECT_EQ(opctlstrt("", "napper", "", "", 0, 0), OPCTL_EALREADY);

  std::vector<Entry> e;
  ASSERT_EQ(testctl::status_of("napper", 0, &e), 0);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].objtype, OPCTL_OBJ_HEADING) << "the first entry is the heading";
  EXPECT_EQ(e[1].objtype, OPCTL_OBJ_SUBSYS);
  EXPECT_EQ(e[1].status, OPCTL_ST_ACTIVE);
  // Readers take the pid from the start of the text, or as its second word.
  EXPECT_EQ(std::atoi(e[1].text.c_str()), pid) << e[1].text;
  char w1[32], w2[32];
  ASSERT_EQ(std::sscanf(e[1].text.c_str(), "%31s %31s", w1, w2), 2);
  EXPECT_EQ(std::atoi(w2), pid) << e[1].text;

  CommandResult st = run(tool() + " status napper");
  EXPECT_EQ(st.status, 0);
  EXPECT_NE(st.out.find(std::to_string(pid)), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("active"), std::string::npos) << st.out;

  opctlrep rep{};
  short len = sizeof rep;
  EXPECT_EQ(opctlstop("", "napper", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), 0);
  EXPECT_EQ(testctl::wait_status("napper", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
  EXPECT_NE(ctl_.log().find("ended by signal 15"), std::string::npos) << ctl_.log();
  EXPECT_EQ(::kill(pid, 0), -1) << "the stopped program still runs";
  len = sizeof rep;
  EXPECT_EQ(opctlstop("", "napper", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), OPCTL_ENOTACTIVE);
  EXPECT_EQ(opctlstop("", "nosuch", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), OPCTL_ENOSUBSYS);
  EXPECT_EQ(opctlstat("far.example", "napper", 0, &len, reinterpret_cast<statrep*>(&rep), nullptr), OPCTL_EHOST);
}

TEST_F(Master, AProgramThatCannotRunIsReported) {
  opctl::SubsystemDef d = sleeper("ghost");
  d.path = "/nonexistent/ghostd";
  ASSERT_EQ(opctl::define_subsystem(d), 0);
  EXPECT_EQ(opctlstrt("", "ghost", "", "", 0, 0), OPCTL_ESTART);
  EXPECT_EQ(testctl::wait_status("ghost", OPCTL_ST_INOPERATIVE, 1), OPCTL_ST_INOPERATIVE);
  EXPECT_NE(ctl_.log().find("cannot execute /nonexistent/ghostd"), std::string::npos) << ctl_.log();
  CommandResult r = run(tool() + " start ghost");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("could not be started"), std::string::npos) << r.out;
}

TEST_F(Master, ArgumentsAndEnvironmentReachTheProgramAsWords) {
  std::string out = ctl_.root() + "/args";
  std::string script = ctl_.root() + "/show.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$OUT\"\nenv > \"$OUT.env\"\nexec sleep 60\n";
  ::chmod(script.c_str(), 0755);
  opctl::SubsystemDef d;
  d.name = "shower";
  d.path = script;
  d.args = "first";
  d.env = "OUT=" + out;
  d.channel = OPCTL_CHAN_SIGNALS;
  ASSERT_EQ(opctl::define_subsystem(d), 0);
  ASSERT_GT(opctlstrt("", "shower", "KZ_CLUSTER_NAME=dom1", "-m /var/kz/abc/cfg/machine.lst -M \"\" ';x'", 0, 0), 0);
  ASSERT_TRUE(testctl::wait_for_text(out + ".env", "OUT="));
  EXPECT_EQ(read_file(out), "first|-m|/var/kz/abc/cfg/machine.lst|-M||;x|");
  std::string env = read_file(out + ".env");
  EXPECT_NE(env.find("KZ_CLUSTER_NAME=dom1\n"), std::string::npos) << env;
  EXPECT_NE(env.find("OPCTL_SOCKET_DIR=" + ctl_.root() + "/soc\n"), std::string::npos)
      << "the daemon must reach the master that started it: " << env;
  EXPECT_EQ(env.find("HA_BUILD_BIN="), std::string::npos) << "the starter's environment leaked into the daemon";
}

TEST_F(Master, OnlyRootIsServed) {
  passwd* pw = ::getpwnam("nobody");
  uid_t uid = pw ? pw->pw_uid : 65534;
  gid_t gid = pw ? pw->pw_gid : 65534;
  ASSERT_EQ(opctl::define_subsystem(sleeper("guarded")), 0);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    std::vector<char> buf(4096);
    short len = 4096;
    int cont = OPCTL_CONT_NEW;
    int a = opctlstat("", "guarded", 0, &len, reinterpret_cast<statrep*>(buf.data()), &cont);
    int b = opctlstrt("", "guarded", "", "", 0, 0);
    int c = opctl::remove_subsystem("guarded");
    ::_exit(a == OPCTL_EPERM && b == OPCTL_EPERM && c == OPCTL_EPERM ? 0 : 91);
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_NE(WEXITSTATUS(st), 90) << "could not become nobody";
  EXPECT_EQ(WEXITSTATUS(st), 0) << "a request from uid " << uid << " was not refused";
  EXPECT_NE(ctl_.log().find("is not root"), std::string::npos) << ctl_.log();
  EXPECT_EQ(testctl::wait_status("guarded", OPCTL_ST_INOPERATIVE, 1), OPCTL_ST_INOPERATIVE)
      << "the refused start happened anyway";
}

TEST_F(Master, GroupsStartAndStopTheirMembers) {
  for (const char* n : {"m1", "m2", "m3"}) ASSERT_EQ(opctl::define_subsystem(sleeper(n, "grp")), 0);
  ASSERT_EQ(opctl::define_subsystem(sleeper("outsider")), 0);
  EXPECT_EQ(opctlstrt("", "\x01grp", "", "", 0, 0), 0);
  std::vector<Entry> e;
  ASSERT_EQ(testctl::status_of("\x01grp", 0, &e), 0);
  ASSERT_EQ(e.size(), 4u) << "heading and three members";
  for (size_t i = 1; i < e.size(); ++i) EXPECT_EQ(e[i].status, OPCTL_ST_ACTIVE) << e[i].name;
  EXPECT_EQ(opctlstrt("", "\x01grp", "", "", 0, 0), OPCTL_EALREADY);
  opctlrep rep{};
  short len = sizeof rep;
  EXPECT_EQ(opctlstop("", "\x01grp", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), 0);
  for (const char* n : {"m1", "m2", "m3"})
    EXPECT_EQ(testctl::wait_status(n, OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE) << n;
  EXPECT_EQ(opctlstop("", "\x01grp", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), OPCTL_ENOMEMBER);
  EXPECT_EQ(testctl::wait_status("outsider", OPCTL_ST_INOPERATIVE, 1), OPCTL_ST_INOPERATIVE);
  ASSERT_EQ(testctl::status_of("\x01" "empty", 0, &e), 0);
  EXPECT_EQ(e.size(), 1u) << "a group without members lists only the heading";
}

TEST(MasterPaging, LongListsPageAndAnExpiredCursorAsksAgain) {
  testctl::PrivateController ctl({"OPCTL_CURSOR_TTL=1"});
  ctl.start();
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  for (int i = 0; i < 50; ++i) ASSERT_EQ(opctl::define_subsystem(sleeper("s" + std::to_string(100 + i))), 0);
  std::vector<Entry> e;
  int pages = 0;
  ASSERT_EQ(testctl::status_of("", 0, &e, &pages), 0);
  EXPECT_EQ(e.size(), 51u);
  EXPECT_EQ(pages, 2) << "51 entries need two 4096-byte pages";
  EXPECT_EQ(e[50].name, "s149");

  std::vector<char> buf(4096);
  short len = 4096;
  int cont = OPCTL_CONT_NEW;
  ASSERT_EQ(opctlstat("", "", 0, &len, reinterpret_cast<statrep*>(buf.data()), &cont), 0);
  ASSERT_NE(cont, 0);
  ASSERT_NE(cont, OPCTL_CONT_NEW);
  ::usleep(2200000);
  len = 4096;
  EXPECT_EQ(opctlstat("", "", 0, &len, reinterpret_cast<statrep*>(buf.data()), &cont), OPCTL_EAGAIN)
      << "a stale cursor must be answered with ask-again";
  // As every caller does: continuation back to 3, ask again.
  ASSERT_EQ(testctl::status_of("", 0, &e), 0);
  EXPECT_EQ(e.size(), 51u);
}

TEST(MasterStartUp, ADamagedDefinitionsFileIsNotOverwritten) {
  testctl::PrivateController ctl;
  ctl.prepare();
  if (::geteuid() != 0) GTEST_SKIP() << "the subsystem controller runs only as root";
  ::mkdir(ctl.state_dir().c_str(), 0755);
  std::string defs = ctl.state_dir() + "/subsystems.def";
  std::ofstream(defs) << "this is not a definitions file";
  CommandResult r = run(tool() + " master start");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(defs), "this is not a definitions file");
  EXPECT_NE(run(tool() + " master status").status, 0) << "a master runs on a damaged file";
}

TEST_F(Master, ToolUsageAndErrors) {
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"", 2, "no command"},
      {"bogus", 2, "unknown command"},
      {"stop", 2, "name a subsystem"},
      {"request x 12", 2, "256 to 32767"},
      {"status nosuch", 1, "no such subsystem"},
      {"start nosuch", 1, "no such subsystem"},
      {"master start", 1, "already running"},
      {"help", 0, "usage: opctl"},
  };
  for (const Case& c : cases) {
    CommandResult r = run(tool() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << "opctl " << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << "opctl " << c.args << ": " << r.out;
  }
}

TEST_F(Master, StoppingTheMasterStopsItsSubsystems) {
  ASSERT_EQ(opctl::define_subsystem(sleeper("lingerer")), 0);
  int pid = opctlstrt("", "lingerer", "", "", 0, 0);
  ASSERT_GT(pid, 0);
  CommandResult r = run(tool() + " master stop");
  EXPECT_EQ(r.status, 0) << r.out;
  for (int i = 0; i < 50 && ::kill(pid, 0) == 0; ++i) ::usleep(100000);
  EXPECT_NE(::kill(pid, 0), 0) << "a subsystem outlived its master";
  EXPECT_EQ(opctl::ping_master(), OPCTL_ENOMASTER);
  EXPECT_EQ(opctlstrt("", "lingerer", "", "", 0, 0), OPCTL_ENOMASTER);
}

}  // namespace
