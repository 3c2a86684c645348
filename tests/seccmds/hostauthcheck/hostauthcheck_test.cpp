// hostauthcheck on a real set-up made with hostkeymake and trustlist: a
// healthy host passes (exit 0); one identity left out of the list gives
// attention 437 and exit 10; none listed 469 and exit 20; a private key of
// mode 0600, a configuration others may write or a key file of another
// owner give their attention lines, the checks go on and the run exits 0
// (the set-up works);
// keys of two different pairs fail the parity test; an empty list is a
// configuration error; -l 3 puts the severity in front of every line; brief
// mode keeps summaries and names the file or identity of each attention
// line; option errors exit 127.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "hba_tree.h"

namespace {

using seccmdtest::count;
using seccmdtest::HbaTree;
using seccmdtest::Result;

// The tree is a member, so each test gets its own, with a new key pair. SetUp lists no identity;
// the test decides that with trust_all before it calls check().
class Hostauthcheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(t.run("hostkeymake", {"-n"}).exit_code, 0);
    hex = t.public_hex();
    ASSERT_FALSE(hex.empty());
    ids = HbaTree::identities();
    // Two are needed because some tests leave the last one out: with a single identity none would
    // remain listed, and the result would be exit 20 instead of 10.
    ASSERT_GE(ids.size(), 2u) << "this host needs at least a loopback name and address";
  }
  // Lists the identities (all but `skip`) with the local public key.
  void trust_all(const std::string &skip = "") {
    for (const std::string &id : ids) {
      if (id != skip) {
        ASSERT_EQ(t.run("trustlist", {"-a", "-n", id, "-m", "rsa1024", "-p", hex}).exit_code, 0) << id;
      }
    }
  }
  Result check(std::vector<std::string> args = {}) { return t.run("hostauthcheck", args); }
  HbaTree t;
  std::string hex;
  std::vector<std::string> ids;
};

TEST_F(Hostauthcheck, AHealthyHostPassesEveryCheck) {
  trust_all();
  Result r = check();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("------------------------------------------------------------------------\n"
                       "Host Based Authentication Mechanism Verification Check\n"),
            0u);
  EXPECT_NE(r.out.find("      Configuration file:  " + t.config()), std::string::npos);
  EXPECT_NE(r.out.find("        Private Key file:  " + t.private_key()), std::string::npos);
  EXPECT_NE(r.out.find("         Public Key file:  " + t.public_key()), std::string::npos);
  EXPECT_EQ(count(r.out, "Status:  Available"), 4);
  EXPECT_EQ(count(r.out, "Key Type:  rsa1024"), 3);
  EXPECT_NE(r.out.find("Key Parity:  Public and private keys are in pair."), std::string::npos);
  EXPECT_EQ(count(r.out, "Status:  Trusted host."), static_cast<int>(ids.size()));
  // The line end in the pattern keeps a short name from matching as the start of a longer one,
  // such as node in node.example.
  for (const std::string &id : ids) EXPECT_NE(r.out.find("Identity:  " + id + "\n"), std::string::npos) << id;
  EXPECT_NE(r.out.find("Verification Check completed."), std::string::npos);
}

TEST_F(Hostauthcheck, AnOmittedIdentityIsAttentionNoneListedAConfigurationError) {
  trust_all(ids.back());
  Result one = check();
  EXPECT_EQ(one.exit_code, 10) << one.out << one.err;
  // The pattern spans two lines, which ties the attention status to the omitted identity and not
  // to another one.
  EXPECT_NE(one.out.find("Identity:  " + ids.back() + "\n                  Status:  Attention - Not a trusted host."),
            std::string::npos)
      << one.out;
  EXPECT_NE(one.out.find("A local host identity was omitted from the trusted host list."), std::string::npos);

  // The list is emptied and then gets a foreign name with the local public key. Identities count
  // by name: the right key under another name does not help, and the exit code rises from 10 to
  // 20.
  seccmdtest::write_file(t.thl(), "", 0444);
  for (const std::string &id : {std::string("elsewhere.example")})
    ASSERT_EQ(t.run("trustlist", {"-a", "-n", id, "-m", "rsa1024", "-p", hex}).exit_code, 0);
  Result none = check();
  EXPECT_EQ(none.exit_code, 20) << none.out << none.err;
  EXPECT_NE(none.out.find("No local host identities were detected in the trusted host list."), std::string::npos);

  // A list without entries is a different case from one without local entries: the message goes to
  // stderr and the exit code is 10, not 20.
  seccmdtest::write_file(t.thl(), "", 0444);
  Result empty = check();
  EXPECT_EQ(empty.exit_code, 10);
  EXPECT_NE(empty.err.find("Status:  Configuration Error - Empty."), std::string::npos);
}

TEST_F(Hostauthcheck, AWrongKeyInTheListIsReported) {
  trust_all();
  // The first identity stays listed by name, but with a key value that is not the local one, so it
  // is the comparison of values that fails.
  ASSERT_EQ(t.run("trustlist", {"-a", "-n", ids.front(), "-m", "rsa1024", "-p", "00112233"}).exit_code, 0);
  Result r = check();
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_NE(r.out.find("Public key value does not match"), std::string::npos);
  EXPECT_NE(r.out.find("A public key value is in error in the trusted host list file."), std::string::npos);
}

TEST_F(Hostauthcheck, AModeOrOwnerNotAsExpectedIsAttentionAndTheChecksGoOn) {
  trust_all();
  // 0600 differs from the expected 0400 by the owner's write bit alone, which is enough for an
  // attention line but not for a failing exit code.
  chmod(t.private_key().c_str(), 0600);
  Result r = check();
  EXPECT_EQ(r.exit_code, 0) << "a mode not as expected is shown, the set-up still works\n" << r.out << r.err;
  EXPECT_NE(r.out.find("Attention - Permissions not as expected,\n                           Expected -r--------"),
            std::string::npos);
  EXPECT_NE(r.out.find("Key Parity:  Public and private keys are in pair."), std::string::npos)
      << "the later checks ran";
  EXPECT_NE(r.out.find("Verification Check completed."), std::string::npos);
  // Brief mode shows the attention line alone, no file heading.
  Result brief = check({"-b"});
  EXPECT_EQ(brief.exit_code, 0);
  EXPECT_NE(brief.out.find("Status:  Attention - Permissions not as expected"), std::string::npos) << brief.out;
  EXPECT_EQ(brief.out.find("Private Key file:"), std::string::npos) << brief.out;
  EXPECT_EQ(brief.out.find("Public Key file:"), std::string::npos) << brief.out;

  // A configuration others may write, a public key of another owner.
  chmod(t.private_key().c_str(), 0400);
  // The private key is back at its expected mode, so what is reported now comes from the other two
  // files. 0644 has just the owner's write bit more than the expected 0444.
  chmod(t.config().c_str(), 0644);
  // Giving a file to another owner needs root, so the ownership half is checked in a root run
  // alone; the mode half runs for everyone.
  if (getuid() == 0) {
    ASSERT_EQ(chown(t.public_key().c_str(), 65534, 65534), 0);
  }
  Result others = check();
  EXPECT_EQ(others.exit_code, 0) << others.out << others.err;
  EXPECT_NE(others.out.find("Configuration file:  " + t.config() +
                            "\n                  Status:  Attention - Permissions not as expected,\n"
                            "                           Expected -r--r--r--"),
            std::string::npos)
      << others.out;
  if (getuid() == 0) {
    EXPECT_NE(others.out.find("Public Key file:  " + t.public_key() +
                              "\n                  Source:  Configuration file.\n"
                              "                  Status:  Attention - Ownership not as expected"),
              std::string::npos)
        << others.out;
  }
  EXPECT_NE(others.out.find("Verification Check completed."), std::string::npos);
}

TEST_F(Hostauthcheck, KeysOfTwoPairsFailTheParityTest) {
  trust_all();
  const std::string first_private = seccmdtest::read_file(t.private_key());
  ASSERT_EQ(t.run("hostkeymake", {"-n", "-f", "-q", t.file("other.qkf"), "-p", t.file("other.pkf")}).exit_code, 0);
  // -q replaces the private key file alone; the public key still comes from the configuration, so
  // the two belong to different pairs.
  Result r = check({"-q", t.file("other.qkf")});
  EXPECT_EQ(r.exit_code, 20) << r.out << r.err;
  EXPECT_NE(r.out.find("Source:  -q command line argument."), std::string::npos);
  EXPECT_NE(r.out.find("keys are not in pair."), std::string::npos);
  EXPECT_NE(r.err.find("Private and public key parity test failed."), std::string::npos);
  EXPECT_EQ(r.out.find("Trusted Host List File Verifications"), std::string::npos) << "the list is not checked";

  // The first 20 bytes of the original private key make a damaged key file. Its mode is the
  // expected 0400, so the failure comes from the content and not from the permissions.
  seccmdtest::write_file(t.file("broken.qkf"), first_private.substr(0, 20), 0400);
  Result broken = check({"-q", t.file("broken.qkf")});
  EXPECT_EQ(broken.exit_code, 20) << broken.out << broken.err;
  EXPECT_NE(broken.err.find("2650-929"), std::string::npos);
}

TEST_F(Hostauthcheck, ProbeLevelThreePrefixesEveryLineBriefModeKeepsSummaries) {
  // One identity is left out so that there is an attention line to find; on a healthy host the
  // count below could stay at zero.
  trust_all(ids.back());
  Result probe = check({"-l", "3"});
  EXPECT_EQ(probe.exit_code, 10);
  ASSERT_FALSE(probe.out.empty());
  std::istringstream lines(probe.out);
  std::string line;
  int attention = 0;
  while (std::getline(lines, line)) {
    // At output level 3, lines of level 3 and above remain. Trace lines have level 5, so they pass
    // as well.
    EXPECT_TRUE(line.rfind("hostauthcheck:Attention     :", 0) == 0 || line.rfind("hostauthcheck:Trace", 0) == 0)
        << line;
    attention += line.rfind("hostauthcheck:Attention", 0) == 0;
  }
  EXPECT_GT(attention, 0);
  EXPECT_EQ(probe.out.find("Identity:"), std::string::npos) << "detail lines stay below level 3";

  Result brief = check({"-b"});
  // Brief mode changes what is printed, not the verdict: the same omission gives 10 here and in
  // the probe run.
  EXPECT_EQ(brief.exit_code, 10);
  EXPECT_NE(brief.out.find("Key Parity:  Public and private keys are in pair."), std::string::npos);
  EXPECT_NE(brief.out.find("Status:  Attention - Not a trusted host."), std::string::npos) << brief.out;
  EXPECT_EQ(brief.out.find("Identity:"), std::string::npos) << brief.out;
  EXPECT_EQ(brief.out.find("Configuration file:"), std::string::npos);
  EXPECT_EQ(brief.out.find("Omitted"), std::string::npos);

  // The filter takes away the listed error ids, but neither the Missing status, which also goes to
  // stderr, nor the exit code.
  Result filtered = check({"-e", "2650-928,2650-929", "-q", t.file("missing")});
  EXPECT_EQ(filtered.exit_code, 20);
  EXPECT_EQ(filtered.err.find("2650-929"), std::string::npos) << filtered.err;
  EXPECT_NE(filtered.err.find("Configuration Error - Missing."), std::string::npos);
}

TEST(HostauthcheckOptions, ErrorsExit127AndTheHelpTextsExit0) {
  // No keys or list are made here: option errors and help texts are expected without a finished
  // set-up.
  HbaTree t;
  // on_stdout picks the stream searched for text: option errors belong on stderr, requested help
  // on stdout. A level of 5 is already out of range, and giving -b or -t twice is an error instead
  // of the last one winning.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char *text;
    bool on_stdout;
  } cases[] = {
      {{"-l", "5"}, 127, "2650-938", false},
      {{"-l", "12"}, 127, "2650-938", false},
      {{"-b", "-b"}, 127, "2650-933", false},
      {{"-t", "a", "-t", "b"}, 127, "\t -t\n", false},
      {{"-p", ""}, 127, "2650-938", false},
      {{"-e", "2650-93"}, 127, "2650-941", false},
      {{"-x"}, 127, "Syntax:\n\t hostauthcheck", false},
      {{"-d"}, 0, "", true},
      {{"-s"}, 0, "Verifies Host Based Authentication mechanism basic configuration", true},
      {{"-h"}, 0, "Syntax:\n\t hostauthcheck", true},
      {{"-m"}, 0, "This command performs a series of tests", true},
  };
  for (const Case &c : cases) {
    Result r = t.run("hostauthcheck", c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << ": " << r.err;
    EXPECT_NE((c.on_stdout ? r.out : r.err).find(c.text), std::string::npos) << c.args[0];
  }
  EXPECT_EQ(t.run("hostauthcheck", {"-d"}).out, "");
}

}  // namespace
