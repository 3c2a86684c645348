// Guards the topology port a domain's topology daemon is started with: a
// domain's port the daemon takes (4880 to 4899) is its port as it stands; any
// other, such as the domains' default 12347, starts the daemon on its default
// 4890 with one informational line from the start program, so the daemon
// itself never logs "2523-013 ... Not a valid HB_SOCKET port number". The
// daemon is also told the domain subsystem's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "subsysctl/lib/topology_port.h"

namespace {

TEST(TopologyPort, ADomainPortTheDaemonTakesStaysAndAnyOtherIsTheDaemonsDefaultWithANote) {
  struct Case {
    const char* domainPort;
    const char* hbSocket;
    bool note;
  } cases[] = {
      {"12347", "4890", true},  // the domains' default
      {"4880", "4880", false}, {"4885", "4885", false}, {"4899", "4899", false},
      {"4879", "4890", true},  {"4900", "4890", true},  {"65000", "4890", true},
      {"1024", "4890", true},  {"48a5", "4890", true},  {"99999999999", "4890", true},
  };
  for (const Case& c : cases) {
    subsysctl::TopologyPort p = subsysctl::topology_daemon_port(c.domainPort);
    EXPECT_EQ(p.hbSocket, c.hbSocket) << c.domainPort;
    EXPECT_EQ(!p.note.empty(), c.note) << c.domainPort;
    if (c.note) {
      EXPECT_NE(p.note.find("4880 - 4899"), std::string::npos) << p.note;
      EXPECT_NE(p.note.find("uses port 4890"), std::string::npos) << p.note;
    }
  }
  EXPECT_NE(subsysctl::topology_daemon_port("12347").note.find("port 12347 is outside"), std::string::npos);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// kzpulsar as the controller starts it, with a stand-in daemon beside it that
// records the port it was handed.
struct TopologyStartProgram : ::testing::Test {
  void SetUp() override {
    const char* bin = std::getenv("HA_BUILD_BIN");
    ASSERT_NE(bin, nullptr);
    char tmpl[] = "/tmp/topology_port_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(std::system(("cp " + std::string(bin) + "/kzpulsar " + dir + "/kzpulsar").c_str()), 0);
    std::ofstream(dir + "/pulsard") << "#!/bin/sh\nprintf '%s' \"$HB_SOCKET\" > " << dir << "/port\nprintf '%s' \"$HB_SUBSYS_NAME\" > "
                                    << dir << "/subsys\n";
    ::chmod((dir + "/pulsard").c_str(), 0755);
  }
  void TearDown() override {
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }
  // The port the daemon got and what the start program wrote on standard error.
  std::pair<std::string, std::string> start(const std::string& env) {
    const std::string cmd = "env -u HB_LOGDIR -u HB_RUNDIR -u HB_SOCKETDIR -u HB_SOCKET -u HB_SUBSYS_NAME HB_SERVER_SOCKET=" + dir +
                            "/soc/server_socket HB_KZKF_PATH=" + dir + "/kf " + env + " " + dir + "/kzpulsar 2>" +
                            dir + "/err";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    std::string port = slurp(dir + "/port");
    ::unlink((dir + "/port").c_str());
    return {port, slurp(dir + "/err")};
  }
  std::string dir;
};

TEST_F(TopologyStartProgram, TheDomainsDefaultPortStartsTheDaemonOnItsDefaultWithAnInformationalLine) {
  auto [port, err] = start("KZ_PULSAR_PORT=12347");
  EXPECT_EQ(port, "4890");
  EXPECT_NE(err.find("topology port 12347 is outside the topology daemon's ports 4880 - 4899"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("2523-013"), std::string::npos) << err;
}

// The daemon runs "<its subsystem>ctrl -r" for a peer of another
// configuration instance: the domain's daemon must run the domain
// subsystem's control command, not the node's own daemon's.
TEST_F(TopologyStartProgram, TheDaemonIsToldTheDomainSubsystemsName) {
  start("KZ_PULSAR_PORT=4885");
  EXPECT_EQ(slurp(dir + "/subsys"), "kzpulsar");
}

TEST_F(TopologyStartProgram, APortInTheDaemonsRangeOrAnHbSocketGivenIsHandedAsItStands) {
  auto [port, err] = start("KZ_PULSAR_PORT=4885");
  EXPECT_EQ(port, "4885");
  EXPECT_EQ(err, "");
  auto [given, err2] = start("KZ_PULSAR_PORT=12347 HB_SOCKET=4881");
  EXPECT_EQ(given, "4881");
  EXPECT_EQ(err2, "");
}

// Without the domain key the daemon cannot sign a domain's packets: the start
// program says why and ends with 1 rather than start a daemon that could only
// fail, from a shell after it had already answered 0.
TEST_F(TopologyStartProgram, WithoutTheDomainKeyTheDaemonIsNotStartedAndTheStartFails) {
  const std::string cmd = "env -u HB_LOGDIR -u HB_RUNDIR -u HB_SOCKETDIR -u HB_SOCKET -u HB_KZKF_PATH -u KZ_PRM_KEY_FILE "
                          "HB_SERVER_SOCKET=" + dir + "/soc/server_socket KZ_CFG_DIR=" + dir + "/cfg " + dir +
                          "/kzpulsar 2>" + dir + "/err";
  int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << cmd << ": status " << status;
  EXPECT_NE(slurp(dir + "/err").find(dir + "/cfg/kz_prm.key cannot be read"), std::string::npos) << slurp(dir + "/err");
  EXPECT_EQ(slurp(dir + "/port"), "") << "the daemon was started";
}

}  // namespace
