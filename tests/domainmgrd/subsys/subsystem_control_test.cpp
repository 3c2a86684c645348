// The node's subsystems driven through a private controller as the domain
// manager drives them: the status of named subsystems and of the resource
// managers' group (the manager itself never listed), a start that returns once
// every named subsystem runs and a stop once none does, a subsystem that
// ignores its stop killed after the polls (only when the pid runs the
// subsystem's own program), one that keeps ending started as the controller
// restarts it and then named with its log, a start stopped from another
// thread, the node's own topology and group daemons giving way to a domain's
// and coming back, and the control commands defining and removing the
// topology and group subsystems.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "domainmgrd/subsys/subsystem_control.h"
#include "platform/norq_base/c_exception.h"
#include "platform/opctl/opctl_admin.h"
#include "tests/platform/opctl/private_controller.h"

namespace {

using namespace dmg;
using namespace std::chrono_literals;

class Subsystems : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl_.start();
    if (HasFatalFailure() || IsSkipped()) return;
    define("kzpulsar", "/bin/sleep", "300");
    define("kzpeergrp", "/bin/sleep", "300");
    define("kztav", "/bin/sleep", "300");
    define("ZEQ.DomainMgr", "/bin/sleep", "300", "norq_rm");
    define("ZEQ.Sensor", "/bin/sleep", "300", "norq_rm");
  }
  void define(const char* name, const char* path, const char* args, const char* group = "") {
    opctl::SubsystemDef d;
    d.name = name;
    d.path = path;
    d.args = args;
    d.group = group;
    d.channel = OPCTL_CHAN_SIGNALS;
    ASSERT_EQ(opctl::define_subsystem(d), 0) << name;
  }
  short status_of(const char* name) {
    for (const ssStatus& s : SubsystemControl::getSubsystemStatus({name}))
      if (std::string(s.name) == name) return s.status;
    return -1;
  }
  testctl::PrivateController ctl_;
};

TEST_F(Subsystems, StartAndStopWaitForTheStateAndTheManagerNeverListsItself) {
  SubsystemControl::startSubsystems(nullptr, {"kzpulsar", "kzpeergrp", "kztav"});
  for (const char* n : {"kzpulsar", "kzpeergrp", "kztav"}) EXPECT_EQ(status_of(n), 1) << n;
  std::vector<ssStatus> st = SubsystemControl::getSubsystemStatus({"kzpulsar"});
  ASSERT_EQ(st.size(), 1u);
  EXPECT_GT(st[0].pid, 1);

  SubsystemControl::startSubsystems(nullptr, {"\x01norq_rm"});
  std::vector<ssStatus> group = SubsystemControl::getSubsystemStatus({"\x01norq_rm"});
  ASSERT_EQ(group.size(), 1u) << "the group lists its members but the domain manager";
  EXPECT_STREQ(group[0].name, "ZEQ.Sensor");
  SubsystemControl::stopSubsystems({"\x01norq_rm"});
  EXPECT_EQ(status_of("ZEQ.Sensor"), 2);

  SubsystemControl::stopSubsystems({"kzpulsar", "kzpeergrp"});
  EXPECT_EQ(status_of("kzpulsar"), 2);
  EXPECT_EQ(status_of("kzpeergrp"), 2);
  EXPECT_EQ(status_of("kztav"), 1);
  // Stopping what is already down asks nothing more.
  SubsystemControl::stopSubsystems({"kzpulsar"});
  // A refresh goes to a subsystem that answers requests; these take signals only.
  EXPECT_THROW(SubsystemControl::refreshSubsystems({"kztav"}), norq_base::CErrorException);
}

TEST_F(Subsystems, OneThatIgnoresItsStopIsKilledButOnlyAsItsOwnProgram) {
  define("stubborn", "/bin/sh", "-c \"trap '' TERM; sleep 300\"");
  SubsystemControl::startSubsystems(nullptr, {"stubborn"});
  pid_t pid = SubsystemControl::getSubsystemStatus({"stubborn"})[0].pid;
  ASSERT_GT(pid, 1);
  EXPECT_TRUE(SubsystemControl::safe_to_kill(pid, "stubborn"));
  EXPECT_FALSE(SubsystemControl::safe_to_kill(pid, "kzpulsar")) << "another subsystem's program";
  EXPECT_FALSE(SubsystemControl::safe_to_kill(::getpid(), "stubborn"));
  EXPECT_FALSE(SubsystemControl::safe_to_kill(1, "stubborn"));
  EXPECT_FALSE(SubsystemControl::safe_to_kill(0, "stubborn"));
  auto start = std::chrono::steady_clock::now();
  SubsystemControl::stopSubsystems({"stubborn"});
  EXPECT_EQ(status_of("stubborn"), 2);
  EXPECT_GT(std::chrono::steady_clock::now() - start, 9s) << "killed after about 100 polls";
}

// The controller's "no such subsystem": a status or a start of it is an
// error (a start must not return as if it ran); a stop of it has nothing to
// stop.
TEST_F(Subsystems, ASubsystemTheControllerDoesNotKnow) {
  EXPECT_THROW(SubsystemControl::getSubsystemStatus({"nosuch"}), norq_base::CErrorException);
  EXPECT_THROW(SubsystemControl::startSubsystems(nullptr, {"nosuch"}), norq_base::CErrorException);
  EXPECT_NO_THROW(SubsystemControl::stopSubsystems({"nosuch"}));
  SubsystemControl::startSubsystems(nullptr, {"kzpulsar"});
  SubsystemControl::stopSubsystems({"nosuch", "kzpulsar"});
  EXPECT_EQ(status_of("kzpulsar"), 2);
}

// Ends at once, one line more in its file for each start.
void define_failing(const char* name, const std::string& starts) {
  opctl::SubsystemDef d;
  d.name = name;
  d.path = "/bin/sh";
  d.args = "-c \"echo started >>" + starts + "; exit 1\"";
  d.channel = OPCTL_CHAN_SIGNALS;
  ASSERT_EQ(opctl::define_subsystem(d), 0) << name;
}

int lines_of(const std::string& path) {
  std::string t = testctl::read_file(path);
  return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
}

TEST_F(Subsystems, OneThatKeepsEndingIsStartedAsTheControllerWouldThenNamedWithItsLog) {
  std::string starts = ctl_.root() + "/starts";
  opctl::remove_subsystem("kzpulsar");
  define_failing("kzpulsar", starts);
  SubsystemControl::resetStartHistory();
  SubsystemStartInfo domain{"pd", "IdOfTheDomain12345678", ""};
  auto began = std::chrono::steady_clock::now();
  std::string what;
  try {
    SubsystemControl::startSubsystems(&domain, {"kzpulsar"});
  } catch (const norq_base::CErrorException& e) {
    what = e.what();
  }
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_NE(what.find("2632-034"), std::string::npos) << what;
  EXPECT_NE(what.find("kzpulsar"), std::string::npos) << what;
  EXPECT_NE(what.find("IdOfTheDomain12345678/log/kzpulsar"), std::string::npos) << what;
  EXPECT_NE(what.find("opctlmd.log"), std::string::npos) << what;
  EXPECT_EQ(lines_of(starts), SubsystemControl::kStartLimit) << testctl::read_file(starts);
  EXPECT_GE(took, std::chrono::seconds(SubsystemControl::kStartLimit - 1)) << "a second between starts";
  // The next start within the window starts nothing; a new online counts afresh.
  EXPECT_THROW(SubsystemControl::startSubsystems(&domain, {"kzpulsar"}), norq_base::CErrorException);
  EXPECT_EQ(lines_of(starts), SubsystemControl::kStartLimit);
  SubsystemControl::resetStartHistory();
  EXPECT_THROW(SubsystemControl::startSubsystems(&domain, {"kzpulsar"}), norq_base::CErrorException);
  EXPECT_EQ(lines_of(starts), 2 * SubsystemControl::kStartLimit);
}

// The monitoring daemon ends by itself when its group daemon goes; the
// controller starts it again a second later and counts that toward giving it
// up. A stop asked in that second keeps it stopped, and nothing is counted.
TEST_F(Subsystems, AStopThatKeepsItStoppedCallsOffTheControllersStartAfterAnEndUnasked) {
  std::string starts = ctl_.root() + "/starts", leave = ctl_.root() + "/leave";
  opctl::remove_subsystem("kztav");
  opctl::SubsystemDef d;
  d.name = "kztav";
  d.path = "/bin/sh";
  d.args = "-c \"echo started >>" + starts + "; while [ ! -e " + leave + " ]; do sleep 0.05; done; exit 0\"";
  d.channel = OPCTL_CHAN_SIGNALS;
  d.respawn = true;
  ASSERT_EQ(opctl::define_subsystem(d), 0);
  SubsystemControl::startSubsystems(nullptr, {"kztav"});
  ASSERT_EQ(lines_of(starts), 1);

  std::ofstream(leave) << "";
  for (int i = 0; i < 200 && status_of("kztav") != 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(status_of("kztav"), 2) << "the daemon did not end";
  SubsystemControl::stopKeepingStopped("kztav");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(status_of("kztav"), 2) << "the controller started it again after the stop";
  EXPECT_EQ(lines_of(starts), 1);
  EXPECT_EQ(ctl_.log().find("kztav ended unasked"), std::string::npos) << ctl_.log();

  // Running, it is stopped as any stop does it.
  std::filesystem::remove(leave);
  SubsystemControl::startSubsystems(nullptr, {"kztav"});
  SubsystemControl::stopKeepingStopped("kztav");
  EXPECT_EQ(status_of("kztav"), 2);
  EXPECT_EQ(lines_of(starts), 2);
}

TEST_F(Subsystems, ADomainsStartIsStoppedFromAnotherThread) {
  opctl::remove_subsystem("kzpeergrp");
  define_failing("kzpeergrp", ctl_.root() + "/starts");
  SubsystemControl::resetStartHistory();
  SubsystemControl::clearCancel();
  SubsystemStartInfo domain{"pd", "IdOfTheDomain12345678", ""};
  std::thread stopper([] {
    std::this_thread::sleep_for(1500ms);
    SubsystemControl::cancelStarts();
  });
  std::string what;
  auto began = std::chrono::steady_clock::now();
  try {
    SubsystemControl::startSubsystems(&domain, {"kzpeergrp"});
  } catch (const norq_base::CErrorException& e) {
    what = e.what();
  }
  stopper.join();
  EXPECT_NE(what.find("2632-069"), std::string::npos) << what;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
  // The offline sequence's starts (no domain) are not stopped.
  SubsystemControl::startSubsystems(nullptr, {"kztav"});
  EXPECT_EQ(status_of("kztav"), 1);
  SubsystemControl::clearCancel();
}

TEST_F(Subsystems, TheNodesOwnDaemonsGiveWayToTheDomainsAndComeBack) {
  std::string var = ctl_.root() + "/var";
  std::filesystem::create_directories(var + "/IW/run");
  std::filesystem::create_directories(ctl_.root() + "/prog");
  ::setenv("KZ_TAV_VAR_DIR", var.c_str(), 1);
  // Programs named as the daemons are; the topology daemon's orderly exit
  // takes two seconds, as its pauses for its interface modules do.
  std::string slow = ctl_.root() + "/prog/pulsard";
  std::ofstream(slow) << "#!/bin/sh\ntrap 'sleep 2; exit 0' TERM\nwhile :; do sleep 0.1; done\n";
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  std::filesystem::create_symlink("/bin/sleep", ctl_.root() + "/prog/peergrpd");
  auto own = [&](const char* name, const std::string& path, const std::string& env) {
    opctl::SubsystemDef d;
    d.name = name;
    d.path = path;
    d.args = path == slow ? "" : "300";
    d.env = env;
    d.channel = OPCTL_CHAN_SIGNALS;
    ASSERT_EQ(opctl::define_subsystem(d), 0) << name;
  };
  // The start command's: a port and clients' socket of its own.
  own("pulsar", slow, "HB_SOCKET=4891 HB_SERVER_SOCKET=" + ctl_.root() + "/own/server_socket");
  own("peergrp", ctl_.root() + "/prog/peergrpd", "");
  own("stopped", slow, "");
  SubsystemControl::startSubsystems(nullptr, {"pulsar", "peergrp", "kzpulsar"});

  auto began = std::chrono::steady_clock::now();
  SubsystemControl::takeOverNodeDaemons(12347);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms)
      << "the take-over waited for a topology daemon that shares nothing with the domain's";
  EXPECT_EQ(status_of("peergrp"), 2) << "the group daemon is waited for";
  EXPECT_EQ(status_of("kzpulsar"), 1) << "a domain's subsystem is not the node's own";
  std::string taken = testctl::read_file(SubsystemControl::nodeDaemonsFile());
  EXPECT_NE(taken.find("pulsar\n"), std::string::npos) << taken;
  EXPECT_NE(taken.find("peergrp\n"), std::string::npos) << taken;
  EXPECT_EQ(taken.find("stopped"), std::string::npos) << "one that did not run is not started after: " << taken;
  for (int i = 0; i < 50 && status_of("pulsar") != 2; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status_of("pulsar"), 2) << "the topology daemon told to stop did not end";
  // A second take-over (a new online after a failed one) keeps the record.
  SubsystemControl::takeOverNodeDaemons(12347);
  EXPECT_EQ(testctl::read_file(SubsystemControl::nodeDaemonsFile()), taken);

  SubsystemControl::giveBackNodeDaemons();
  EXPECT_EQ(status_of("pulsar"), 1);
  EXPECT_EQ(status_of("peergrp"), 1);
  EXPECT_EQ(status_of("stopped"), 2);
  EXPECT_FALSE(std::filesystem::exists(SubsystemControl::nodeDaemonsFile()));
  SubsystemControl::giveBackNodeDaemons();  // nothing recorded: nothing to do

  // On the domain's port it is waited for: the domain's would find it there.
  SubsystemControl::stopSubsystems({"peergrp"});
  began = std::chrono::steady_clock::now();
  SubsystemControl::takeOverNodeDaemons(4891);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1900ms);
  EXPECT_EQ(status_of("pulsar"), 2);
  SubsystemControl::giveBackNodeDaemons();
  ::unsetenv("KZ_TAV_VAR_DIR");
}

// What the node's own topology daemon shares with a domain's: its UDP port
// (4890 unless HB_SOCKET names another) and its clients' socket.
TEST(NodeTopologyDaemon, ApartOnlyWithAPortAndASocketOfItsOwn) {
  const std::string domainSocket = "/var/ha/soc/pulsar/server_socket";
  struct Case {
    const char* env;
    int domainPort;
    bool apart;
  } cases[] = {
      {"HB_SOCKET=4891 HB_SERVER_SOCKET=/var/kz/IW/soc/pulsar/server_socket", 12347, true},
      {"HB_SOCKET=4891 HB_SERVER_SOCKET=/var/kz/IW/soc/pulsar/server_socket", 4891, false},
      {"HB_SOCKET=4890 HB_SERVER_SOCKET=/var/kz/IW/soc/pulsar/server_socket", 12347, false},
      {"HB_SERVER_SOCKET=/var/kz/IW/soc/pulsar/server_socket", 12347, false},
      {"HB_SOCKET=4891", 12347, false},
      {"HB_SOCKET=4891 HB_SERVER_SOCKET=/var/ha/soc/pulsar/server_socket", 12347, false},
      {"HB_SOCKET=4891 HB_SERVER_SOCKET=/var/ha/soc/pulsar/server_socket HA_DOMAIN_NAME=own", 12347, true},
      {"HB_SOCKET=48x1 HB_SERVER_SOCKET=/own/s", 12347, false},
      {"", 12347, false},
  };
  for (const Case& c : cases) {
    opctl::SubsystemDef d;
    d.name = "pulsar";
    d.path = "/usr/sbin/norq/bin/pulsard";
    d.env = c.env;
    EXPECT_EQ(SubsystemControl::topologyDaemonApart(d, c.domainPort, domainSocket), c.apart) << c.env;
  }
}

TEST(SubsystemStatusText, ThePidIsTheSecondWordElseTheThird) {
  struct Case {
    const char* text;
    pid_t pid;
  } cases[] = {{"4711 4711 - active", 4711}, {"x 123 y", 123}, {"a b 99", 99}, {"a b c", 0}, {"", 0}, {"5 -3 7", 7}};
  for (const Case& c : cases) {
    char t[65] = {};
    std::snprintf(t, sizeof t, "%s", c.text);
    EXPECT_EQ(SubsystemControl::pid_from_text(t, sizeof t), c.pid) << c.text;
  }
}

class ControlCommands : public Subsystems {};

TEST_F(ControlCommands, DefineAndRemoveTheTopologyAndGroupSubsystems) {
  // A node's own daemons under the same names are not a domain's: neither
  // replaced nor removed.
  EXPECT_TRUE(SubsystemControl::domainDefined({"kzpulsar", "kzpeergrp", "kztav"}).empty());
  auto run = [](const std::string& cmd) { return testctl::run(testctl::bin_dir() + "/" + cmd).status; };
  EXPECT_EQ(run("kzpeergrpctrl -a -p 12348"), 1);
  EXPECT_EQ(run("kzpulsarctrl -d"), 1);
  for (const char* n : {"kzpulsar", "kzpeergrp"}) {
    std::vector<opctl::SubsystemDef> left;
    ASSERT_EQ(opctl::list_definitions(n, &left), 0) << n;
    ASSERT_EQ(left.size(), 1u) << n;
    EXPECT_EQ(left[0].path, "/bin/sleep") << n;
  }
  opctl::remove_subsystem("kzpulsar");
  opctl::remove_subsystem("kzpeergrp");
  ASSERT_EQ(run("kzpulsarctrl -a -p 12347"), 0);
  ASSERT_EQ(run("kzpeergrpctrl -a -p 12348"), 0);
  std::vector<opctl::SubsystemDef> defs;
  ASSERT_EQ(opctl::list_definitions("kzpulsar", &defs), 0);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].path, testctl::bin_dir() + "/kzpulsar");
  EXPECT_NE(defs[0].env.find("KZ_PULSAR_PORT=12347"), std::string::npos) << defs[0].env;
  defs.clear();
  ASSERT_EQ(opctl::list_definitions("kzpeergrp", &defs), 0);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_NE(defs[0].env.find("port=12348"), std::string::npos) << defs[0].env;
  EXPECT_EQ(SubsystemControl::domainDefined({"kzpulsar", "kzpeergrp", "kztav"}),
            (std::vector<std::string>{"kzpulsar", "kzpeergrp"}));
  EXPECT_NE(run("kzpulsarctrl -a -p 80"), 0) << "a port below 1024";
  ASSERT_EQ(run("kzpulsarctrl -d"), 0);
  ASSERT_EQ(run("kzpeergrpctrl -d"), 0);
  defs.clear();
  opctl::list_definitions("kzpulsar", &defs);
  EXPECT_TRUE(defs.empty());
  EXPECT_TRUE(SubsystemControl::domainDefined({"kzpulsar", "kzpeergrp"}).empty());
}

}  // namespace
