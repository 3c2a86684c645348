// Guards the controller master and its command as an administrator uses
// them: definitions kept across restarts, starting and stopping programs,
// status paging with "ask again", groups, refusal of non-root senders (whose
// idle connections cannot lock root out) and of a damaged definitions file, a
// busy master reported as busy, names that are too long, and clear usage errors.
// Processes: the test (root, and a child that drops to nobody), a private
// opctlmd, and the programs it starts (sleep, a small shell script).
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/opctl/opctl.h"
#include "platform/opctl/client_msg.h"
#include "platform/opctl/opctl_admin.h"
#include "platform/opctl/opctl_settings.h"
#include "private_controller.h"

using testctl::CommandResult;
using testctl::Entry;
using testctl::read_file;
using testctl::run;

namespace {

// The path is built from the HA_BUILD_BIN environment variable through bin_dir(); with the
// variable unset the result is just "/opctl".
std::string tool() { return testctl::bin_dir() + "/opctl"; }

// The program ends by itself after 60 seconds, longer than the ten seconds wait_status() polls by
// default, so an earlier end in a test comes from a stop, a kill or a failure. With the signals
// channel a normal stop reaches it as signal 15, which sleep does not catch. An empty group leaves
// the subsystem outside all groups.
opctl::SubsystemDef sleeper(const std::string& name, const std::string& group = "") {
  opctl::SubsystemDef d;
  d.name = name;
  d.path = "/bin/sleep";
  d.args = "60";
  d.channel = OPCTL_CHAN_SIGNALS;
  d.group = group;
  return d;
}

// Googletest builds a new fixture for each test, so each one begins with a master that has no
// definitions. A skip or fatal failure raised by start() inside SetUp keeps the test body from
// running. The controller's destructor stops the master and removes its directory, also after a
// failed assertion.
class Master : public ::testing::Test {
 protected:
  void SetUp() override { ctl_.start(); }
  testctl::PrivateController ctl_;
};

TEST_F(Master, DefinitionsPersistAcrossRestarts) {
  CommandResult r = run(tool() + " define pg -p /bin/sleep -a '60' -c signals -g norq_rm -e 'KZ_CLUSTER_NAME=d1'");
  ASSERT_EQ(r.status, 0) << r.out;
  // The second define leaves out the environment and the group. If it replaced the first
  // definition instead of being refused, the checks on the output of "show" after the restart
  // would miss both texts.
  r = run(tool() + " define pg -p /bin/sleep");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("already defined"), std::string::npos) << r.out;
  r = run(tool() + " define rel -p sleep");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("absolute"), std::string::npos) << r.out;

  // stop() waits until the old master's process is gone before it returns. start() then finds the
  // root directory already set, skips prepare(), and so the new master reads the same state
  // directory.
  ctl_.stop();
  ctl_.start();
  r = run(tool() + " show pg");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("path:        /bin/sleep"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("environment: KZ_CLUSTER_NAME=d1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("group:       norq_rm"), std::string::npos) << r.out;

  r = run(tool() + " remove pg");
  EXPECT_EQ(r.status, 0) << r.out;
  // An empty name asks for all definitions. Since "rel" was refused, pg was the only one, and
  // removing it must leave an empty list.
  std::vector<opctl::SubsystemDef> defs;
  EXPECT_EQ(opctl::list_definitions("", &defs), 0);
  EXPECT_TRUE(defs.empty());
  // The -a option matters: without it, ls would hide a leftover whose name begins with a dot.
  CommandResult ls = run("ls -a '" + ctl_.state_dir() + "'");
  EXPECT_EQ(ls.out.find(".tmp"), std::string::npos) << "a temporary definitions file was left: " << ls.out;
}

TEST_F(Master, StartStatusAndStopOfASignalsSubsystem) {
  ASSERT_EQ(opctl::define_subsystem(sleeper("napper")), 0);
  // For a single subsystem a positive result is the pid of the started program; a group start
  // returns 0 instead, so the two need different checks.
  int pid = opctlstrt("", "napper", "", "", 0, 0);
  ASSERT_GT(pid, 0) << opctl_strerror(pid);
  EXPECT_EQ(opctlstrt("", "napper", "", "", 0, 0), OPCTL_EALREADY);

  std::vector<Entry> e;
  ASSERT_EQ(testctl::status_of("napper", 0, &e), 0);
  // A query for one subsystem gives the heading and one entry. wait_status() relies on exactly
  // this shape: it reads entry 1 only when there are two.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].objtype, OPCTL_OBJ_HEADING) << "the first entry is the heading";
  EXPECT_EQ(e[1].objtype, OPCTL_OBJ_SUBSYS);
  EXPECT_EQ(e[1].status, OPCTL_ST_ACTIVE);
  // Readers take the pid from the start of the text, or as its second word.
  EXPECT_EQ(std::atoi(e[1].text.c_str()), pid) << e[1].text;
  char w1[32], w2[32];
  // The width 31 leaves room for the terminating zero in the 32-byte arrays.
  ASSERT_EQ(std::sscanf(e[1].text.c_str(), "%31s %31s", w1, w2), 2);
  EXPECT_EQ(std::atoi(w2), pid) << e[1].text;

  CommandResult st = run(tool() + " status napper");
  EXPECT_EQ(st.status, 0);
  EXPECT_NE(st.out.find(std::to_string(pid)), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("active"), std::string::npos) << st.out;

  // The length is passed by address, first as the room in the reply buffer, so it is set again
  // before the next stop.
  opctlrep rep{};
  short len = sizeof rep;
  EXPECT_EQ(opctlstop("", "napper", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), 0);
  EXPECT_EQ(testctl::wait_status("napper", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
  EXPECT_NE(ctl_.log().find("ended by signal 15"), std::string::npos) << ctl_.log();
  // Signal 0 only tests whether the pid exists. An ended child that its parent has not yet waited
  // for still counts as existing, so -1 also shows that the master has collected it.
  EXPECT_EQ(::kill(pid, 0), -1) << "the stopped program still runs";
  len = sizeof rep;
  EXPECT_EQ(opctlstop("", "napper", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), OPCTL_ENOTACTIVE);
  EXPECT_EQ(opctlstop("", "nosuch", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), OPCTL_ENOSUBSYS);
  // The first argument is a host, and the empty text used elsewhere means the local master.
  // Another host is refused with OPCTL_EHOST although napper is defined here.
  EXPECT_EQ(opctlstat("far.example", "napper", 0, &len, reinterpret_cast<statrep*>(&rep), nullptr), OPCTL_EHOST);
}

// The status says how the last process ended: a stop the master asked for
// reads as that stop (the signal it sent, or whatever exit status the daemon
// gives a stop), an end of the program's own or another signal as such.
TEST_F(Master, TheStatusTellsAStopItAskedForFromAnEndOfItsOwn) {
  // The single quotes keep "sleep 0.3; exit 3" together as one argument after -c. The short sleep
  // lets the start succeed before the shell ends by itself with status 3.
  opctl::SubsystemDef quitter = sleeper("quitter");
  quitter.path = "/bin/sh";
  quitter.args = "-c 'sleep 0.3; exit 3'";
  for (const auto& d : {sleeper("napper"), sleeper("victim"), quitter}) ASSERT_EQ(opctl::define_subsystem(d), 0);
  int napper = opctlstrt("", "napper", "", "", 0, 0);
  int victim = opctlstrt("", "victim", "", "", 0, 0);
  ASSERT_GT(napper, 0);
  ASSERT_GT(victim, 0);
  ASSERT_GT(opctlstrt("", "quitter", "", "", 0, 0), 0);
  CommandResult fresh = run(tool() + " status napper");
  EXPECT_EQ(fresh.out.find("last:"), std::string::npos) << "a running subsystem has no last end: " << fresh.out;

  opctlrep rep{};
  short len = sizeof rep;
  // Only napper is stopped through the master. The test kills victim directly and quitter runs
  // out, so for those two the master sees just the end of a child.
  EXPECT_EQ(opctlstop("", "napper", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), 0);
  ::kill(victim, SIGKILL);
  for (const char* name : {"napper", "victim", "quitter"})
    EXPECT_EQ(testctl::wait_status(name, OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE) << name;
  struct Case {
    const char* name;
    const char* shown;
    const char* logged;
  };
  // The newline closing the last two log texts is part of the check: "ended by signal 9" alone
  // would also match a line that goes on with "after a normal stop".
  for (const Case& c : {Case{"napper", "inoperative (last: normal stop (signal 15))", "ended by signal 15 after a normal stop"},
                        Case{"victim", "inoperative (last: signal 9)", "ended by signal 9\n"},
                        Case{"quitter", "inoperative (last: exit status 3)", "ended with exit status 3\n"}}) {
    CommandResult st = run(tool() + " status " + c.name);
    EXPECT_NE(st.out.find(c.shown), std::string::npos) << c.name << ": " << st.out;
    std::string log = ctl_.log();
    // The search for the logged text begins at the first line naming this subsystem with a pid, so
    // text logged earlier for another subsystem cannot satisfy it.
    std::size_t at = log.find(std::string("subsystem ") + c.name + " (pid");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(c.logged, at), std::string::npos) << c.name << ": " << log;
  }
  ASSERT_GT(opctlstrt("", "napper", "", "", 0, 0), 0);
  EXPECT_EQ(run(tool() + " status napper").out.find("last:"), std::string::npos) << "a new start forgets the last end";
}

// A subsystem defined to respawn is started again, with the texts of its
// last start, when it ends unasked, but not when a stop was asked, and not
// for ever when it keeps ending; one defined without respawn stays ended.
TEST_F(Master, RespawnAfterAnEndUnaskedIsBounded) {
  CommandResult r = run(tool() + " define phoenix -p /bin/sleep -a 60 -c signals -R");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(run(tool() + " show phoenix").out.find("respawn:     yes"), std::string::npos);
  opctl::SubsystemDef once = sleeper("once");
  ASSERT_EQ(opctl::define_subsystem(once), 0);
  // The definition gives the argument 60 and this start adds 30. The extra argument marks the
  // start's own texts, so the respawned process can be checked for it.
  int first = opctlstrt("", "phoenix", "", "30", 0, 0);
  int other = opctlstrt("", "once", "", "", 0, 0);
  ASSERT_GT(first, 0);
  ASSERT_GT(other, 0);
  ::kill(first, SIGKILL);
  ::kill(other, SIGKILL);
  // Yields the pid only when the query succeeds and the single entry is active. A subsystem that
  // has ended, one in another state and a failed query all give 0.
  auto pid_of = [](const char* name) {
    std::vector<Entry> e;
    return testctl::status_of(name, 0, &e) == 0 && e.size() == 2 && e[1].status == OPCTL_ST_ACTIVE
               ? std::atoi(e[1].text.c_str())
               : 0;
  };
  int second = 0;
  // Polls for up to ten seconds. Seeing the first pid again does not end the loop, because the
  // status may still show the killed process until the master has noticed its end.
  for (int i = 0; i < 100 && (second == 0 || second == first); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    second = pid_of("phoenix");
  }
  ASSERT_GT(second, 0) << ctl_.log();
  EXPECT_NE(second, first);
  // Arguments in /proc cmdline are each closed by a zero byte. The length 3 takes in the zero
  // after "30", so the match must lie at the end of an argument and not inside a longer number.
  EXPECT_EQ(read_file("/proc/" + std::to_string(second) + "/cmdline").find(std::string("30", 3)) != std::string::npos,
            true)
      << "the start's own arguments are used again";
  EXPECT_EQ(testctl::wait_status("once", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
  // Nothing announces that a restart will not come, so the test has to give an unwanted one time
  // to show before it looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(pid_of("once"), 0) << "a subsystem without respawn was started again";

  // A stop asked for is not undone.
  opctlrep rep{};
  short len = sizeof rep;
  EXPECT_EQ(opctlstop("", "phoenix", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), 0);
  EXPECT_EQ(testctl::wait_status("phoenix", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
  // The same pause as for "once": the inoperative status just seen would also appear briefly
  // before an unwanted respawn.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(pid_of("phoenix"), 0) << "a stopped subsystem was started again";

  // One that ends at once each time is started a few times, then left.
  r = run(tool() + " define flop -p /bin/sh -a \"-c 'exit 4'\" -c signals -R");
  ASSERT_EQ(r.status, 0) << r.out;
  // The start itself succeeds even though the program exits at once; the bound on restarts comes
  // from the ends that follow.
  ASSERT_GT(opctlstrt("", "flop", "", "", 0, 0), 0);
  bool left = false;
  // Reads the whole log again each time, for up to fifteen seconds, until the master says it has
  // given up.
  for (int i = 0; i < 150 && !left; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = ctl_.log().find("subsystem flop ended unasked 5 times") != std::string::npos;
  }
  EXPECT_TRUE(left) << ctl_.log();
  // Said with what to do, in the log and in the status.
  EXPECT_NE(ctl_.log().find("not started again; its output is in "), std::string::npos) << ctl_.log();
  EXPECT_NE(ctl_.log().find("flop.out: once the cause is mended, start it with: opctl start flop"), std::string::npos)
      << ctl_.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(pid_of("flop"), 0);
  std::string st = run(tool() + " status flop").out;
  EXPECT_NE(st.find("not restarted"), std::string::npos) << st;
  EXPECT_NE(st.find("flop ended unasked too often and is not started again: see "), std::string::npos) << st;
  EXPECT_NE(st.find("then start it with \"opctl start flop\""), std::string::npos) << st;
}

TEST_F(Master, AProgramThatCannotRunIsReported) {
  opctl::SubsystemDef d = sleeper("ghost");
  d.path = "/nonexistent/ghostd";
  ASSERT_EQ(opctl::define_subsystem(d), 0);
  // A failure to execute the program comes back as the result of the start call itself, not only
  // later in the status.
  EXPECT_EQ(opctlstrt("", "ghost", "", "", 0, 0), OPCTL_ESTART);
  // With one tenth there is a single query: once the failed start has returned, the subsystem must
  // already read as inoperative.
  EXPECT_EQ(testctl::wait_status("ghost", OPCTL_ST_INOPERATIVE, 1), OPCTL_ST_INOPERATIVE);
  EXPECT_NE(ctl_.log().find("cannot execute /nonexistent/ghostd"), std::string::npos) << ctl_.log();
  CommandResult r = run(tool() + " start ghost");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("could not be started"), std::string::npos) << r.out;
}

TEST_F(Master, ArgumentsAndEnvironmentReachTheProgramAsWords) {
  std::string out = ctl_.root() + "/args";
  std::string script = ctl_.root() + "/show.sh";
  // Each argument is written with a bar after it, which makes empty arguments and word boundaries
  // visible. The environment goes to the second file only after the first is complete. The final
  // exec lets sleep take over the shell's pid, so a stop hits the process that is really running.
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
  // Waiting for the environment file is enough for both, because the script finishes the arguments
  // file first.
  ASSERT_TRUE(testctl::wait_for_text(out + ".env", "OUT="));
  // The definition's "first" comes before the words of the start. The pair of double quotes after
  // -M arrives as an empty argument, seen as "-M||", and the single quotes around ;x are gone
  // without a shell having acted on the semicolon.
  EXPECT_EQ(read_file(out), "first|-m|/var/kz/abc/cfg/machine.lst|-M||;x|");
  std::string env = read_file(out + ".env");
  // This assignment came with the start while OUT came from the definition, so the program
  // receives both sets together.
  EXPECT_NE(env.find("KZ_CLUSTER_NAME=dom1\n"), std::string::npos) << env;
  EXPECT_NE(env.find("OPCTL_SOCKET_DIR=" + ctl_.root() + "/soc\n"), std::string::npos)
      << "the daemon must reach the master that started it: " << env;
  EXPECT_EQ(env.find("HA_BUILD_BIN="), std::string::npos) << "the starter's environment leaked into the daemon";
}

TEST_F(Master, OnlyRootIsServed) {
  passwd* pw = ::getpwnam("nobody");
  // Where the system has no "nobody" entry, 65534 serves as an unprivileged id.
  uid_t uid = pw ? pw->pw_uid : 65534;
  gid_t gid = pw ? pw->pw_gid : 65534;
  ASSERT_EQ(opctl::define_subsystem(sleeper("guarded")), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, since after setuid() the child may no longer change it.
    // Status 90 lets the parent tell a failed drop of privileges from a request that was wrongly
    // served. _exit() skips the fixture's destructor, which would otherwise stop the parent's
    // master and delete its directory.
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    std::vector<char> buf(4096);
    short len = 4096;
    int cont = OPCTL_CONT_NEW;
    // The child tries a status query, a start and a removal, so reading is refused as well as
    // changing. The subsystem was defined as root before the fork; the codes thus cannot come from
    // a missing name.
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
  EXPECT_NE(ctl_.log().find("uid " + std::to_string(uid) + ": not root"), std::string::npos) << ctl_.log();
  EXPECT_EQ(testctl::wait_status("guarded", OPCTL_ST_INOPERATIVE, 1), OPCTL_ST_INOPERATIVE)
      << "the refused start happened anyway";
}

TEST_F(Master, GroupsStartAndStopTheirMembers) {
  for (const char* n : {"m1", "m2", "m3"}) ASSERT_EQ(opctl::define_subsystem(sleeper(n, "grp")), 0);
  ASSERT_EQ(opctl::define_subsystem(sleeper("outsider")), 0);
  // A leading byte 1 marks the name as a group. The escape ends before "grp" because g is not a
  // hexadecimal digit.
  EXPECT_EQ(opctlstrt("", "\x01grp", "", "", 0, 0), 0);
  std::vector<Entry> e;
  ASSERT_EQ(testctl::status_of("\x01grp", 0, &e), 0);
  ASSERT_EQ(e.size(), 4u) << "heading and three members";
  for (size_t i = 1; i < e.size(); ++i) EXPECT_EQ(e[i].status, OPCTL_ST_ACTIVE) << e[i].name;
  // With all members active the group start answers like that of a single running subsystem.
  EXPECT_EQ(opctlstrt("", "\x01grp", "", "", 0, 0), OPCTL_EALREADY);
  opctlrep rep{};
  short len = sizeof rep;
  EXPECT_EQ(opctlstop("", "\x01grp", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), 0);
  for (const char* n : {"m1", "m2", "m3"})
    EXPECT_EQ(testctl::wait_status(n, OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE) << n;
  // A group with nothing left to stop gives OPCTL_ENOMEMBER, where a single stopped subsystem
  // gives OPCTL_ENOTACTIVE.
  EXPECT_EQ(opctlstop("", "\x01grp", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), OPCTL_ENOMEMBER);
  EXPECT_EQ(testctl::wait_status("outsider", OPCTL_ST_INOPERATIVE, 1), OPCTL_ST_INOPERATIVE);
  // The literal is split because e is a hexadecimal digit: written in one piece, the escape would
  // take it in and give the byte 0x1E followed by "mpty".
  ASSERT_EQ(testctl::status_of("\x01" "empty", 0, &e), 0);
  EXPECT_EQ(e.size(), 1u) << "a group without members lists only the heading";
}

TEST(MasterPaging, LongListsPageAndAnExpiredCursorAsksAgain) {
  // The setting goes into the environment in prepare(), before the master is launched, so the
  // master inherits it.
  testctl::PrivateController ctl({"OPCTL_CURSOR_TTL=1"});
  ctl.start();
  // The skip and assertion macros inside start() return only from start(). In a plain TEST the
  // body would run on without a master unless it checks here.
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  // Names run from s100 to s149. Having three digits each, they sort by name in the order they
  // were defined, so the last entry is s149 in either order.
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
  // One page is fetched by hand, without the loop in status_of(), to leave a cursor open. A value
  // that is neither 0 (list finished) nor OPCTL_CONT_NEW (new query) is such a cursor.
  ASSERT_EQ(opctlstat("", "", 0, &len, reinterpret_cast<statrep*>(buf.data()), &cont), 0);
  ASSERT_NE(cont, 0);
  ASSERT_NE(cont, OPCTL_CONT_NEW);
  ::usleep(2200000);
  // The call stores the length of its reply here, so the full buffer size must be given again.
  len = 4096;
  EXPECT_EQ(opctlstat("", "", 0, &len, reinterpret_cast<statrep*>(buf.data()), &cont), OPCTL_EAGAIN)
      << "a stale cursor must be answered with ask-again";
  // As every caller does: continuation back to 3, ask again.
  ASSERT_EQ(testctl::status_of("", 0, &e), 0);
  EXPECT_EQ(e.size(), 51u);
}

TEST(MasterStartUp, ADamagedDefinitionsFileIsNotOverwritten) {
  testctl::PrivateController ctl;
  // Only the directory and environment are set up, so that the damaged file is in place before a
  // master first reads it.
  ctl.prepare();
  // start() is not used here, so its check for root has to be made separately.
  if (::geteuid() != 0) GTEST_SKIP() << "the subsystem controller runs only as root";
  ::mkdir(ctl.state_dir().c_str(), 0755);
  std::string defs = ctl.state_dir() + "/subsystems.def";
  // The unnamed stream is closed at the end of the statement, so the text is in the file before
  // the command runs.
  std::ofstream(defs) << "this is not a definitions file";
  CommandResult r = run(tool() + " master start");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(defs), "this is not a definitions file");
  EXPECT_NE(run(tool() + " master status").status, 0) << "a master runs on a damaged file";
}

// The exit status separates two kinds of failure: 2 for a command line that is itself wrong, such
// as a request size of 12, and 1 for a well-formed command that could not be carried out.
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
      {"show " + std::string(40, 'n'), 1, "name is too long"},
      {"status " + std::string(30, 'n'), 1, "name is too long"},
      {"stop " + std::string(32, 'n'), 1, "name is too long"},
  };
  for (const Case& c : cases) {
    CommandResult r = run(tool() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << "opctl " << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << "opctl " << c.args << ": " << r.out;
  }
}

TEST_F(Master, NamesBeyondTheLimitAreTooLongForEveryCall) {
  // The longest permitted name passes the length check and fails only because nothing is defined
  // under it; a single character more changes the answer to OPCTL_ENAMELONG.
  const std::string at_limit(OPCTL_NAME_MAX, 'n');
  struct Case {
    std::string name;
    int rc;  // of every call below
  } cases[] = {
      {at_limit, OPCTL_ENOSUBSYS},
      {at_limit + "x", OPCTL_ENAMELONG},
      {at_limit + "xx", OPCTL_ENAMELONG},
      {std::string(40, 'n'), OPCTL_ENAMELONG},
      {"\x01" + at_limit + "x", OPCTL_ENAMELONG},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(4096);
    short len = 4096;
    int cont = OPCTL_CONT_NEW;
    std::vector<opctl::SubsystemDef> defs;
    // The request carries a valid object and action, so that the name is what decides the answer.
    subreq sr{};
    sr.object = OPCTL_OBJ_SUBSYS;
    sr.action = OPCTL_ACT_REFRESH;
    char* handle = nullptr;
    // Group names go through the status, stop, start and request calls only; removing and listing
    // definitions are tried with plain names.
    const bool group = c.name[0] == '\x01';
    EXPECT_EQ(opctlstat("", c.name.c_str(), 0, &len, reinterpret_cast<statrep*>(buf.data()), &cont),
              group || c.rc != OPCTL_ENOSUBSYS ? c.rc : OPCTL_ENOSUBSYS) << c.name.size() << " characters";
    len = 474;
    EXPECT_EQ(opctlstop("", c.name.c_str(), 0, OPCTL_STOP_NORMAL, &len, reinterpret_cast<opctlrep*>(buf.data()), 0),
              c.rc) << c.name.size() << " characters";
    EXPECT_EQ(opctlstrt("", c.name.c_str(), "", "", 0, 0), c.rc) << c.name.size() << " characters";
    len = 474;
    cont = OPCTL_CONT_NEW;
    EXPECT_EQ(opctlsrqt_r("", c.name.c_str(), 0, sizeof sr, reinterpret_cast<const char*>(&sr), &len, buf.data(), 0,
                          &cont, &handle),
              c.rc) << c.name.size() << " characters";
    if (group) continue;
    EXPECT_EQ(opctl::remove_subsystem(c.name), c.rc) << c.name.size() << " characters";
    EXPECT_EQ(opctl::list_definitions(c.name, &defs), c.rc) << c.name.size() << " characters";
  }
}

// Idle connections held open: by another user (refused at once, so they take
// none of the 64 request slots) and by root (a full table is busy, not down).
int connect_idle() {
  // The socket keeps message boundaries, so one recv() gets one whole answer. The caller owns the
  // returned descriptor; -1 means that no connection was made.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A path longer than the field is cut and still ends in a zero byte, so nothing is written past
  // the address.
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", opctl::master_socket_path().c_str());
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(Master, IdleConnectionsOfAnotherUserDoNotLockRootOut) {
  passwd* pw = ::getpwnam("nobody");
  uid_t uid = pw ? pw->pw_uid : 65534;
  gid_t gid = pw ? pw->pw_gid : 65534;
  ::setenv("OPCTL_BUSY_WAIT", "1", 1);
  // The first pipe tells the parent that all connections are open. The second keeps the child
  // holding them until root's calls are done; without it they could close early and prove nothing.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    // Twice the master's slots, none of which sends a request.
    std::vector<int> held;
    for (int i = 0; i < 128; ++i) {
      int fd = connect_idle();
      if (fd < 0) ::_exit(91);
      held.push_back(fd);
    }
    char c = 'r';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    // Every one of them was answered "not root" without a request.
    int refused = 0;
    // The child has sent nothing, so an answer waiting on a connection was given on connecting.
    // Each one gets up to two seconds, and a missing or different answer makes the exit status 92.
    for (int fd : held) {
      pollfd p{fd, POLLIN, 0};
      std::vector<uint8_t> buf(opctl::kAnswerHeaderSize + 16);
      opctl::ClientAnswer ans;
      std::string why;
      if (::poll(&p, 1, 2000) == 1) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n > 0 && opctl::decode_answer(buf.data(), static_cast<size_t>(n), &ans, &why) && ans.rc == OPCTL_EPERM)
          ++refused;
      }
    }
    ::_exit(refused == 128 ? 0 : 92);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the unprivileged child could not connect";
  // The clock covers the ping and the status query together. An answer of 0 alone would not show
  // whether root first had to wait for a slot.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(opctl::ping_master(), 0) << "root was locked out by another user's idle connections";
  std::vector<Entry> e;
  EXPECT_EQ(testctl::status_of("", 0, &e), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  CommandResult st = run(tool() + " status");
  EXPECT_EQ(st.status, 0) << st.out;
  (void)!::write(done[1], &c, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 90) << "could not become nobody";
  ASSERT_NE(WEXITSTATUS(status), 91) << "the unprivileged child could not connect";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "not every connection of uid " << uid << " was refused at once";
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  // The flood left a few log lines, not one per connection.
  std::string log = ctl_.log();
  size_t lines = 0;
  // Moving on by one position after each match counts each occurrence once.
  for (size_t at = log.find(": not root"); at != std::string::npos; at = log.find(": not root", at + 1)) ++lines;
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LE(lines, 2u) << log;
  ::unsetenv("OPCTL_BUSY_WAIT");
}

TEST(MasterBusy, AFullRequestTableIsBusyNotDownAndClearsAgain) {
  // Idle connections keep their slots for the whole case, however slow it runs.
  testctl::PrivateController ctl_({"OPCTL_REQUEST_WAIT=60"});
  ctl_.start();
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    int fd = connect_idle();
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // The master takes connections in the order they came: these 64 fill the
  // table before any later call is looked at.
  ::setenv("OPCTL_BUSY_WAIT", "1", 1);
  // Busy has its own code, distinct from the OPCTL_ENOMASTER that callers get when no master runs.
  EXPECT_EQ(opctl::ping_master(), OPCTL_EBUSY);
  CommandResult r = run(tool() + " status");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("busy"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not running"), std::string::npos) << r.out;
  // Unlike the ordinary status command, this one asks only whether a master runs, so a busy one
  // still counts as success.
  r = run(tool() + " master status");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("busy"), std::string::npos) << r.out;
  // A start that took busy for absent would launch a second master beside the first.
  r = run(tool() + " master start");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("already running"), std::string::npos) << r.out;
  // The pid file must still name the process that start() recorded, and signal 0 then confirms
  // that this process exists.
  EXPECT_EQ(testctl::pid_of_master(ctl_.state_dir()), ctl_.master_pid()) << "a second master took over";
  EXPECT_EQ(::kill(static_cast<pid_t>(ctl_.master_pid()), 0), 0);

  // A caller that meets a busy master gets through once a slot is free.
  ::setenv("OPCTL_BUSY_WAIT", "5", 1);
  // The descriptors are closed from another thread because the ping below blocks meanwhile. It
  // begins against a full table and can succeed only after the slots are freed, about 0.3 seconds
  // later.
  std::thread release([&held] {
    ::usleep(300000);
    for (int fd : held) ::close(fd);
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(opctl::ping_master(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // The join must come before the end of the scope: the thread uses held by reference, and
  // destroying a thread that was not joined ends the whole process.
  release.join();
  ::unsetenv("OPCTL_BUSY_WAIT");
}

TEST_F(Master, StoppingTheMasterStopsItsSubsystems) {
  ASSERT_EQ(opctl::define_subsystem(sleeper("lingerer")), 0);
  int pid = opctlstrt("", "lingerer", "", "", 0, 0);
  ASSERT_GT(pid, 0);
  CommandResult r = run(tool() + " master stop");
  EXPECT_EQ(r.status, 0) << r.out;
  // Allows up to five seconds for the program to disappear, since its end may come after the
  // command has returned.
  for (int i = 0; i < 50 && ::kill(pid, 0) == 0; ++i) ::usleep(100000);
  EXPECT_NE(::kill(pid, 0), 0) << "a subsystem outlived its master";
  EXPECT_EQ(opctl::ping_master(), OPCTL_ENOMASTER);
  EXPECT_EQ(opctlstrt("", "lingerer", "", "", 0, 0), OPCTL_ENOMASTER);
}

}  // namespace
