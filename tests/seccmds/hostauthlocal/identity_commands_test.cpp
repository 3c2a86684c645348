// hostauthlocal and hostauthremote as an administrator compares two hosts
// with them: this host's identities led by its resolved name, and the names
// by which this host knows others (by IPv4, IPv6 and name; one that cannot
// be resolved is shown as such and the others still are); brief and probe
// output; option errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "hba_tree.h"
#include "platform/kz_cas/cas_config.h"

namespace {

using seccmdtest::count;
using seccmdtest::HbaTree;
using seccmdtest::Result;

// Runs hostauthlocal and hostauthremote against a throwaway HbaTree and checks their exit code,
// standard output and standard error. The host's real names and addresses are not known
// beforehand, so the first test takes the brief output, splits it with lines_of and looks for
// those lines in the full listing. The second feeds hostauthremote a mix of names and addresses,
// one of which cannot resolve. The last drives both commands through bad options and through the
// options that act at once, where the order of the arguments decides between success and exit code
// 127.
std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

TEST(Hostauthlocal, BriefOutputIsTheHostNameThenEachOtherIdentity) {
  HbaTree t;
  Result r = t.run("hostauthlocal", {"-b"});
  // Both codes are accepted because the result depends on how the machine running the test is
  // named: 10 goes with the naming discrepancy notice checked at the end, 0 with a host whose
  // names agree.
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 10) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty()) << r.err;
  Result full = t.run("hostauthlocal", {});
  EXPECT_EQ(full.exit_code, r.exit_code);
  EXPECT_NE(full.out.find("mechanism identities for\nthe local system are:"), std::string::npos);
  for (const std::string &l : lines) {
    EXPECT_EQ(count(r.out, l + "\n"), 1) << l << " printed once";
    EXPECT_NE(full.out.find("Identity:  " + l + "\n"), std::string::npos) << l;
  }
  EXPECT_EQ(full.out.find("Identity:  127."), std::string::npos) << "loopback identities are left out";
  if (r.exit_code == 10) {
    EXPECT_NE(full.out.find("A host naming discrepency has been detected"), std::string::npos);
  }
}

TEST(Hostauthremote, EachOperandIsResolvedOrReportedAndTheOthersStillShown) {
  HbaTree t;
  // The .invalid domain is reserved and never resolves, which makes the second operand a
  // dependable failure. It stands between good operands so that stopping at the first failure
  // would lose the localhost line.
  Result r = t.run("hostauthremote", {"-b", "127.0.0.1", "no-such-host.invalid", "::1", "localhost"});
  EXPECT_EQ(r.exit_code, 10) << r.err;
  EXPECT_NE(r.out.find("127.0.0.1: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("localhost: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("no-such-host"), std::string::npos) << "brief mode keeps result lines only";
  Result unresolved = t.run("hostauthremote", {"no-such-host.invalid", "127.0.0.1"});
  EXPECT_EQ(unresolved.exit_code, 10);
  EXPECT_NE(unresolved.out.find("Host name or network address: no-such-host.invalid\n"
                                "\t Fully qualified host name\n\t      used for authentication: [Cannot determine host name]"),
            std::string::npos)
      << unresolved.out;
  EXPECT_NE(unresolved.out.find("Host name or network address: 127.0.0.1\n"), std::string::npos);

  Result ok = t.run("hostauthremote", {"127.0.0.1"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_NE(ok.out.find("\t Host name or network address: 127.0.0.1\n\t Fully qualified host name\n"),
            std::string::npos);
  Result level2 = t.run("hostauthremote", {"-l", "2", "127.0.0.1"});
  EXPECT_NE(level2.out.find("hostauthremote:Attention     :hostauthremote: Attention - This command is intended"),
            std::string::npos)
      << level2.out;
}

TEST(IdentityCommands, OptionErrorsAreAllReportedThenTheUsage) {
  HbaTree t;
  Result none = t.run("hostauthremote", {});
  EXPECT_EQ(none.exit_code, 127);
  EXPECT_NE(none.err.find("2650-932"), std::string::npos);
  EXPECT_NE(none.err.find("<hostname_or_address>"), std::string::npos);
  // One run carries several mistakes, so the counts show that parsing goes on after the first:
  // 2650-938 must appear twice and 2650-933 once in the same error output.
  Result bad = t.run("hostauthremote", {"-x", "-l", "9", "-b", "-b", "h"});
  EXPECT_EQ(bad.exit_code, 127);
  EXPECT_EQ(count(bad.err, "2650-938"), 2) << "both option errors: " << bad.err;
  EXPECT_EQ(count(bad.err, "2650-933"), 1);
  EXPECT_NE(bad.err.find("This program accepts a host name or network address"), std::string::npos);
  Result local = t.run("hostauthlocal", {"-e", ""});
  EXPECT_EQ(local.exit_code, 127);
  EXPECT_NE(local.err.find("Syntax:\n\t hostauthlocal"), std::string::npos);
  for (const char *cmd : {"hostauthlocal", "hostauthremote"}) {
    EXPECT_EQ(t.run(cmd, {"-d"}).out, "") << cmd;
    EXPECT_NE(t.run(cmd, {"-s"}).out.find("Host Based Authentication mechanism host identities"), std::string::npos);
    EXPECT_NE(t.run(cmd, {"-m"}).out.find("may use either a host\nname or a network address"), std::string::npos);
    EXPECT_EQ(t.run(cmd, {"-h"}).exit_code, 0);
    // -d, -h, -m and -s act at once: what follows them is not read.
    for (const char *now : {"-d", "-h", "-m", "-s"}) {
      // The arguments after the first would give exit code 127 on their own, so 0 and an empty
      // error output prove that parsing stopped at the first.
      Result r = t.run(cmd, {now, "-x", "-l", "9"});
      EXPECT_EQ(r.exit_code, 0) << cmd << " " << now << ": " << r.err;
      EXPECT_EQ(r.err, "") << cmd << " " << now;
    }
    // After an option error they do not turn the failure into success:
    // "--bogus" is "-", "b", "o", "g", "u" and "s".
    for (std::vector<std::string> args : {std::vector<std::string>{"-x", "-h"}, {"--bogus"}, {"-x", "-d"}}) {
      Result after = t.run(cmd, args);
      EXPECT_EQ(after.exit_code, 127) << cmd << " " << args[0];
      EXPECT_NE(after.err.find("2650-938"), std::string::npos) << cmd << " " << args[0];
      EXPECT_NE(after.err.find("Syntax:"), std::string::npos) << "the usage follows the error";
      EXPECT_EQ(after.out, "") << cmd << " " << args[0];
    }
  }
}

}  // namespace
