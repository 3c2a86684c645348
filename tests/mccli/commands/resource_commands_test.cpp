// The resource commands as an administrator runs them against a running
// tavd with the test classes: definitions listed, operands and options
// checked with their messages and exit codes, daemon errors as ERROR
// records and a daemon that is not running (the listing across a peer
// domain is peer_domain_commands_test.cpp, on namespace nodes); on the old
// release that needs it, every command first runs again from /usr/bin with
// LD_ASSUME_KERNEL set (a private mount namespace stands in for it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/mccli/support/run_command.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

using mcclitest::lines;
using mcclitest::Result;
using mcclitest::run;

class Commands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new tavdtest::TavdNode();
    node_->start();
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }
  void SetUp() override {
    if (::testing::Test::HasFatalFailure() || !node_ || node_->pid() <= 0) GTEST_SKIP() << "tavd did not start";
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
    more["KZ_TAV_VAR_DIR"] = node_->var();
    more["NLSPATH"] = HA_TEST_MSG_DIR "/C/%N";
    return more;
  }
  Result cmd(const std::string& program, const std::vector<std::string>& args,
             std::map<std::string, std::string> more = {}) const {
    std::vector<std::string> unset;
    for (const char* v : {"KZ_CONTACT", "KZ_MANAGEMENT_SCOPE", "KZ_CLI_QUOTE_STRING"})
      if (!more.count(v)) unset.push_back(v);
    return run(program, args, env(std::move(more)), unset);
  }
  static tavdtest::TavdNode* node_;
};
tavdtest::TavdNode* Commands::node_ = nullptr;

TEST_F(Commands, EveryClassIsListedWithItsDefinition) {
  Result r = cmd("resdeflist-api", {"-c", "*"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> l = lines(r.out);
  std::vector<std::string> classes;
  for (const std::string& s : l)
    if (s.rfind("ZEQ.", 0) == 0) classes.push_back(s.substr(0, s.find("::")));
  // In the daemon's order, each with its manager's line.
  EXPECT_EQ(classes, (std::vector<std::string>{"ZEQ.TestRsrc", "ZEQ.TestGlobal", "ZEQ.TestPlain"})) << r.out;
  EXPECT_NE(r.out.find("\nPlainRM::7::7::\n"), std::string::npos) << r.out;
  // One class: its line, then its manager's line ended by the command.
  r = cmd("resdeflist-api", {"-c", "ZEQ.TestRsrc"});
  ASSERT_EQ(r.status, 0) << r.err;
  l = lines(r.out);
  ASSERT_EQ(l.size(), 2u) << r.out;
  EXPECT_EQ(l[0].rfind("ZEQ.TestRsrc::200::{", 0), 0u) << l[0];
  EXPECT_NE(l[0].find("\"has_rsrc_insts\""), std::string::npos) << l[0];
  EXPECT_NE(l[0].find("\"mtype_subdivided\""), std::string::npos) << l[0];
  EXPECT_EQ(l[1], "TestRM::1::1::") << r.out;
}

TEST_F(Commands, AttributeDefinitionsPrintTheirFieldsAndMarkers) {
  Result r = cmd("resdeflist-api", {"-d", "-r", "ZEQ.TestRsrc::Port::Load"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 2u) << r.out;
  EXPECT_EQ(l[0].rfind("Port::::::{\"option_for_define\",\"selectable\",\"public\"}::::", 0), 0u) << l[0];
  EXPECT_NE(l[0].find("::KZ_INT32::{[1,1]}::1::80::p::"), std::string::npos) << l[0];
  EXPECT_EQ(l[1].rfind("Load::::::{\"public\"}::", 0), 0u) << l[1];
  EXPECT_NE(l[1].find("::KZ_FLOAT64::quantity::"), std::string::npos) << l[1];
  EXPECT_NE(l[1].find("::Load > 90::"), std::string::npos) << l[1];
  EXPECT_EQ(l[1].substr(l[1].size() - 3), "d::") << l[1];
  // With descriptive texts the display names are filled in.
  r = cmd("resdeflist-api", {"-q", "-r", "ZEQ.TestRsrc::Port"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Port::::", 0), std::string::npos) << r.out;
  // Wildcards: the public persistent attributes in definition order.
  r = cmd("resdeflist-api", {"-r", "ZEQ.TestRsrc::*p32"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const std::string& s : lines(r.out)) names.push_back(s.substr(0, s.find("::")));
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "ResourceHandle", "Port", "Tags", "Endpoint", "Peer",
                                             "ActivePeerDomain", "NodeNameList"}));
  // Every attribute of the class, persistent then dynamic, and an empty line.
  r = cmd("resdeflist-api", {"-e", "-r", "ZEQ.TestRsrc"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n") << r.out;
  l = lines(r.out);
  ASSERT_GE(l.size(), 3u) << r.out;
  EXPECT_EQ(l[0].rfind("ZEQ.TestRsrc::Name::", 0), 0u) << l[0];
  EXPECT_EQ(l.back(), "") << r.out;
}

TEST_F(Commands, StructuresActionsAndCommandArguments) {
  Result r = cmd("resdeflist-api", {"-e", "-s", "ZEQ.TestRsrc::Endpoint"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ZEQ.TestRsrc::Endpoint::Host::KZ_CHAR_PTR::::::0\nZEQ.TestRsrc::Endpoint::Port::KZ_INT32::::::1\n");
  r = cmd("resdeflist-api", {"-x", "ZEQ.TestRsrc::Restart", "-Y", "ZEQ.TestRsrc::Rescan"});
  EXPECT_EQ(r.out, "Restart::Delay::KZ_UINT32::::::0\n") << r.err;
  r = cmd("resdeflist-api", {"-o", "ZEQ.TestRsrc::online::define::online"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "define::Force::KZ_INT32::0\nonline::Timeout::KZ_UINT32::0\n");
  r = cmd("resdeflist-api", {"-a", "ZEQ.TestRsrc::Ping::Restart"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 2u) << r.out;
  EXPECT_EQ(l[0].rfind("Ping::", 0), 0u);
  EXPECT_EQ(l[1].rfind("Restart::", 0), 0u);
  EXPECT_NE(l[1].find("::{\"public\"}::"), std::string::npos) << l[1];
}

TEST_F(Commands, InputAndOutputDelimitersAndQuoting) {
  Result r = cmd("resdeflist-api", {"-I", ",", "-D", "|", "-e", "-s", "ZEQ.TestRsrc,Endpoint"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out)[0], "ZEQ.TestRsrc|Endpoint|Host|KZ_CHAR_PTR|||0");
  r = cmd("resdeflist-api", {"-s", "ZEQ.TestRsrc::Endpoint"}, {{"KZ_CLI_QUOTE_STRING", "1"}});
  EXPECT_EQ(lines(r.out)[0], "\"Endpoint\"::\"Host\"::KZ_CHAR_PTR::\"\"::\"\"::0");
  r = cmd("resdeflist-api", {"-s", "ZEQ.TestRsrc::Endpoint"}, {{"KZ_CLI_QUOTE_STRING", "yes"}});
  EXPECT_EQ(lines(r.out)[0], "Endpoint::Host::KZ_CHAR_PTR::::::0");
}

TEST_F(Commands, OptionAndOperandErrorsWithTheirExitCodes) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
    bool usage;       // the usage is printed
  } cases[] = {
      {"reslist-api", {}, 0, "", true},
      {"reslist-api", {"-T"}, 3, "reslist-api: 2612-001 Not a recognized flag: -T.", true},
      {"reslist-api", {"-V", "-s", "ZEQ.TestRsrc::"}, 3, "2612-001 Not a recognized flag: -V.", true},
      {"reslist-api", {"-x"}, 3, "2612-001", true},
      {"reslist-api", {"-s", "ZEQ.TestRsrc::", "extra"}, 4, "2612-002 Not a recognized operand: extra.", false},
      {"reslist-api", {"-s", "ZEQ.TestRsrc"}, 4, "2612-002 Not a recognized operand: ZEQ.TestRsrc.", true},
      {"reslist-api", {"-o", "::name"}, 4, "2612-002", true},
      {"reslist-api", {"-r", "0x1 0x2 3"}, 5, "2612-004", true},
      {"reslist-api", {"-c", "ZEQ.TestRsrc::*q"}, 5, "2612-034", true},
      {"reslist-api", {"-h", "-s", "ZEQ.TestRsrc::"}, 0, "", true},
      {"resaction-api", {"-c", "ZEQ.TestRsrc::n1"}, 5, "2612-016 An action name must be entered.", true},
      {"resaction-api", {"-s", "ZEQ.TestRsrc"}, 4, "2612-002", true},
      {"reschange-api", {"-c", "ZEQ.TestRsrc::::Threshold::1"}, 5, "2612-035", true},
      {"reschange-api", {"-c", "ZEQ.TestRsrc::Threshold"}, 5, "2612-036", true},
      {"resmake-api", {}, 0, "", true},
      {"resmake-api", {"::Name::x"}, 4, "2612-002", false},
      {"resremove-api", {"-T"}, 3, "2612-001", true},
      {"resstart-api", {"-V"}, 3, "2612-001", true},
      {"resstop-api", {"-Z"}, 3, "2612-001", true},
      {"resrefresh-api", {}, 0, "", true},
      {"resdeflist-api", {"-T"}, 3, "2612-001", true},
      {"resdeflist-api", {"-s", "ZEQ.TestRsrc"}, 5, "2612-367 An attribute name is required.", false},
      {"resdeflist-api", {"-o", "ZEQ.TestRsrc::bogus"}, 5,
       "2612-363 The command argument name \"bogus\" is not valid for resource class ZEQ.TestRsrc.", false},
  };
  for (const Case& c : cases) {
    Result r = cmd(c.program, c.args);
    std::string what = c.program;
    for (const std::string& a : c.args) what += " '" + a + "'";
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
    }
    EXPECT_EQ(r.out.find("Usage:") == 0, c.usage) << what << "\n" << r.out;
  }
  // The usage names the flags the command takes, and only its own lines.
  Result h = cmd("reslist-api", {"-h"});
  EXPECT_NE(h.out.find("  reslist-api [-a<AttrName>[::<AttrName>]...]... [-c][-D<OutDelimiter>]\n"), std::string::npos)
      << h.out;
  for (const char* program : {"reslist-api", "resmake-api", "reschange-api", "resremove-api", "resaction-api",
                              "resstart-api", "resstop-api", "resreset-api", "resrefresh-api"}) {
    Result u = cmd(program, {"-h"});
    EXPECT_EQ(u.out.rfind("Usage: To ", 0), 0u) << program << "\n" << u.out;
    EXPECT_EQ(u.out.find("not supported"), std::string::npos) << program << "\n" << u.out;
  }
}

TEST_F(Commands, DaemonErrorsAreRecordsForTheirOperand) {
  // An unknown class, found by the definitions lookup.
  Result r = cmd("resdeflist-api", {"-r", "ZEQ.Nope::Name", "-c", "ZEQ.TestPlain"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(lines(r.err)[0],
            "ERROR::ZEQ.Nope::5::::0::" + mcclitest::bin("resdeflist-api") + ": 2612-010 Resource class ZEQ.Nope is not defined.")
      << r.err;
  EXPECT_EQ(r.out.rfind("ZEQ.TestPlain::", 0), 0u) << "the next operand still runs: " << r.out;
  // -k stops at the failing operand.
  r = cmd("resdeflist-api", {"-k", "-r", "ZEQ.Nope::Name", "-c", "ZEQ.TestPlain"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "");
  // Listing resources goes to the daemon, which answers for the class; the
  // record carries the listing call, the daemon's id and its text.
  r = cmd("reslist-api", {"-D", "|", "-s", "ZEQ.TestRsrc::Port>1"});
  // (Until a manager runs, the daemon says it is not available.)
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("ERROR|ZEQ.TestRsrc::Port>1|1|mc_enumerate_resources_bp|262154|2610-415 ", 0), 0u) << r.err;
  // An operand that names a class the daemon does not know.
  r = cmd("reslist-api", {"-s", "ZEQ.Nope::"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.err, "ERROR::ZEQ.Nope::::5::::0::" + mcclitest::bin("reslist-api") +
                       ": 2612-010 Resource class ZEQ.Nope is not defined.\n");
}

TEST_F(Commands, ADaemonThatIsNotRunningIsASessionError) {
  std::string empty = node_->tmp() + "/nodaemon";
  std::filesystem::create_directories(empty);
  Result r = run("reslist-api", {"-s", "ZEQ.TestRsrc::"}, {{"KZ_TAV_VAR_DIR", empty}}, {"KZ_CONTACT"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err,
            "ERROR::::5::mc_start_session::2::" + mcclitest::bin("reslist-api") +
                ": 2612-022 A session could not be established with the TAV daemon on \"local_node\".\n");
  r = run("reslist-api", {"-s", "ZEQ.TestRsrc::"}, {{"KZ_TAV_VAR_DIR", empty}, {"KZ_CONTACT", "node9"}});
  EXPECT_NE(r.err.find("TAV daemon on node9."), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// Each command run in a mount namespace of its own whose /etc and /usr/bin
// are overlays: release is the first line of /etc/redhat-release ("" none),
// and /usr/bin/reslist-api a script that tells how it was started.
Result on_release(const std::string& release, const std::string& program, const std::string& assumed) {
  char dir[] = "/tmp/mccli_release_XXXXXX";
  if (!::mkdtemp(dir)) return {};
  std::string d = dir;
  std::string script =
      "set -e; d=" + d + "; mkdir -p $d/eu $d/ew $d/bu $d/bw; "
      "mount -t overlay overlay -o lowerdir=/etc,upperdir=$d/eu,workdir=$d/ew /etc; "
      "mount -t overlay overlay -o lowerdir=/usr/bin,upperdir=$d/bu,workdir=$d/bw /usr/bin; " +
      (release.empty() ? std::string("rm -f /etc/redhat-release; ")
                       : "printf '%s\\n' '" + release + "' >/etc/redhat-release; ") +
      "printf '#!/bin/sh\\necho \"again LD_ASSUME_KERNEL=$LD_ASSUME_KERNEL $*\"\\n' >/usr/bin/reslist-api; "
      "chmod 755 /usr/bin/reslist-api; set +e; " +
      (assumed.empty() ? std::string("unset LD_ASSUME_KERNEL; ") : "export LD_ASSUME_KERNEL=" + assumed + "; ") +
      "\"$HA_BUILD_BIN/" + program + "\" -h -k";
  Result r = run("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script});
  std::filesystem::remove_all(d);
  return r;
}

TEST(OldRelease, EveryCommandRunsAgainUnderTheOlderKernelInterface) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  const std::string rhel3 = "Red Hat Enterprise Linux AS release 3 (Taroon Update 9)";
  Result again = on_release(rhel3, "reslist-api", "");
  if (again.err.find("mount") != std::string::npos) GTEST_SKIP() << "no overlay mounts here: " << again.err;
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "again LD_ASSUME_KERNEL=2.4.19 -h -k\n") << again.err;
  // No such program in /usr/bin: exit 99.
  EXPECT_EQ(on_release(rhel3, "resrefresh-api", "").status, 99);
  // Set already, another release, or none: the command runs as it is.
  for (const auto& [release, assumed] : std::vector<std::pair<std::string, std::string>>{
           {rhel3, "2.4.19"}, {"Red Hat Enterprise Linux ES release 4 (Nahant)", ""}, {"", ""}}) {
    Result r = on_release(release, "reslist-api", assumed);
    EXPECT_EQ(r.status, 0) << release << ": " << r.err;
    EXPECT_EQ(r.out.rfind("Usage: To list information about a set of resources.", 0), 0u) << release << ": " << r.out;
  }
  // A longer value that begins with 2.4.19 is not the one asked for.
  Result longer = on_release(rhel3, "reslist-api", "2.4.190");
  EXPECT_EQ(longer.out, "again LD_ASSUME_KERNEL=2.4.19 -h -k\n") << longer.err;
}

}  // namespace
