// trustlist as an administrator runs it: option errors (one table), adding,
// replacing, listing, deleting, seeding, compacting and removing the list
// file, and the reload signal: one SIGHUP to the authentication daemon (found
// through the subsystem controller) after a change, none after a listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "hba_tree.h"
#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"
#include "tests/platform/opctl/private_controller.h"

namespace {

using seccmdtest::count;
using seccmdtest::HbaTree;
using seccmdtest::Result;

// The first line of the usage text. Finding it, or not, tells the tests whether the usage was
// printed.
constexpr const char *kUsage = "trustlist: Displays and modifies the trusted host list file";

// Each row must give exit code 4, its message followed by the usage on standard error, and nothing
// on standard output. The rows for conflicting options also give the other options they need, so
// that only the conflict is left to report.
TEST(Trustlist, OptionErrorsAreRefusedWithTheirMessageAndTheUsage) {
  HbaTree t;
  // Longer than the 4096 bytes Linux allows for a path.
  const std::string long_path(5000, 'x');
  struct Case {
    std::vector<std::string> args;
    const char *message;  // in standard error
  } cases[] = {
      {{}, "2650-987"},
      {{"-a", "-d", "-n", "h", "-m", "rsa1024", "-p", "00"}, "\t -a and -d\n"},
      {{"-r", "-z"}, "\t -r and -z\n"},
      {{"-a", "-r", "-n", "h", "-m", "rsa1024", "-p", "00"}, "\t -a and -r\n"},
      {{"-r", "-l"}, "\t -r and -l\n"},
      {{"-r", "-n", "h"}, "\t -r and -n\n"},
      {{"-d", "-s", "-n", "h"}, "\t -d and -s\n"},
      {{"-a", "-s", "-n", "h", "-m", "rsa1024", "-p", "00"}, "\t -a and -s\n"},
      {{"-d"}, "The '-n' option must be specified when\nusing the '-d' option"},
      {{"-a", "-n", "h", "-p", "00"}, "'-m' option must be specified when\nusing the '-a'"},
      {{"-a", "-n", "h", "-m", "rsa1024"}, "'-p' option must be specified when\nusing the '-a'"},
      {{"-a", "-n", "h", "-m", "dsa1024", "-p", "00"}, "2650-992"},
      {{"-a", "-n", "h", "-m", "rsa-1024", "-p", "00"}, "2650-992"},
      {{"-a", "-n", "h", "-m", "dsa1024", "-p", "zz"}, "2650-992"},  // the method before the value
      {{"-l", "-l"}, "2650-988 trustlist Failure: The following option was specified more\nthan once:\n\t -l\n"},
      {{"-a", "-n", "h", "-m", "rsa1024", "-m", "rsa512", "-p", "00"}, "\t -m\n"},
      {{"-f", "-x", "-l"}, "2650-994"},
      {{"-l", "-x"}, "2650-994"},
      {{"-l", "-f"}, "2650-994"},
      {{"-f", long_path, "-l"}, "2650-995"},
      {{"-n", "h"}, "2650-987"},
  };
  for (const Case &c : cases) {
    Result r = t.run("trustlist", c.args);
    // Names the row in a failure message: {"-r", "-z"} becomes "-r ... (2)". The empty row has no
    // args[0] and needs its own text.
    std::string what = c.args.empty() ? "(no arguments)" : c.args[0] + " ... (" + std::to_string(c.args.size()) + ")";
    EXPECT_EQ(r.exit_code, 4) << what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
    EXPECT_NE(r.err.find(kUsage), std::string::npos) << what << ": the usage follows";
    EXPECT_EQ(r.out, "") << what;
  }
  // -h acts as soon as it is parsed.
  Result h = t.run("trustlist", {"-h", "-q"});
  EXPECT_EQ(h.exit_code, 0);
  // Position 0 means that the usage opens standard output. The unknown -q after -h must leave no
  // trace in the exit code or on standard error.
  EXPECT_EQ(h.out.find(kUsage), 0u);
  EXPECT_EQ(h.err, "");
}

// A value that is no host key is refused and nothing is added: an empty one
// is a missing -p (2650-991 and the usage), an odd number of digits 2650-944
// (exit 31), other characters the library's refusal of its argument
// (2650-983 naming sec_set_host_token, exit 4).
TEST(Trustlist, ABadKeyIsRefusedAndNothingIsAdded) {
  HbaTree t;
  // The rows show the length being judged before the characters: " " has 1 character and "0a1b\r"
  // has 5, so both are refused as odd although they also hold characters that are no digits. "zz"
  // has an even length and gets as far as sec_set_host_token.
  struct Case {
    std::string key;
    int exit_code;
    const char *message;
    bool usage;
  } cases[] = {
      {"", 4, "2650-991 trustlist Failure: The '-p' option must be specified when\nusing the '-a' option.\n", true},
      {" ", 31, "2650-944", false},
      {"0a1", 31, "2650-944", false},
      {"0a1b\r", 31, "2650-944", false},
      {"zz", 4, "\t Failing routine name: sec_set_host_token\n\t Error status from failing routine: 4\n", false},
  };
  for (const Case &c : cases) {
    Result r = t.run("trustlist", {"-a", "-n", "node2", "-m", "rsa1024", "-p", c.key});
    SCOPED_TRACE("-p \"" + c.key + "\": " + r.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find(c.message), std::string::npos);
    // Compares both ways: the usage must appear for the missing value and must be absent for the
    // other refusals.
    EXPECT_EQ(r.err.find(kUsage) != std::string::npos, c.usage);
    EXPECT_EQ(seccmdtest::file_mode(t.thl()), ~0u) << "no list file was made";
  }
}

// The steps share one list file and build on each other, so their order matters: node1 is added,
// then replaced, node3 is added and node1 deleted, which leaves node3 as the one live entry for
// the compaction.
TEST(Trustlist, EntriesAreAddedReplacedListedDeletedAndTheFileCompactedAndRemoved) {
  HbaTree t;
  Result add = t.run("trustlist", {"-a", "-n", "node1.example", "-m", "RSA1024", "-p", "0a1b"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_NE(add.out.find("trustlist: Created trusted host list file:\n\t" + t.thl()), std::string::npos);
  EXPECT_EQ(seccmdtest::file_mode(t.thl()), 0444u) << "the list rests read-only";

  // This refused add must leave no entry; the exact listing in the next step would show a node2.
  Result odd = t.run("trustlist", {"-a", "-n", "node2", "-m", "rsa1024", "-p", "0a1"});
  EXPECT_EQ(odd.exit_code, 31);
  EXPECT_NE(odd.err.find("2650-944"), std::string::npos);
  EXPECT_NE(odd.err.find("\t0a1\n"), std::string::npos);

  // The host name is matched without regard to case: NODE1.example replaces node1.example, and the
  // listing shows the new spelling. Since the whole output is compared, a second entry or an
  // additional message would fail the test.
  Result replace = t.run("trustlist", {"-a", "-n", "NODE1.example", "-m", "rsa512", "-p", "ffee", "-l"});
  ASSERT_EQ(replace.exit_code, 0) << replace.err;
  EXPECT_EQ(replace.out,
            "trustlist: Contents of trusted host list file:\n--------------------\n"
            "Host Identity:                NODE1.example\n"
            "Identifier Generation Method: rsa512\n"
            "Identifier Value:\nffee\n--------------------\n")
      << "one entry: the old one was struck out";

  ASSERT_EQ(t.run("trustlist", {"-a", "-n", "node3", "-m", "rsa1024", "-p", "0a1b"}).exit_code, 0);
  Result missing = t.run("trustlist", {"-d", "-n", "node9"});
  EXPECT_EQ(missing.exit_code, 16);
  EXPECT_NE(missing.err.find("2650-989"), std::string::npos);
  // The entry is stored as NODE1.example but deleted as node1.example; the message repeats the
  // spelling given on the command line.
  Result del = t.run("trustlist", {"-d", "-n", "node1.example", "-l"});
  ASSERT_EQ(del.exit_code, 0) << del.err;
  EXPECT_NE(del.out.find("trustlist: The following host was removed from the trusted host list:\n\tnode1.example\n"),
            std::string::npos);
  EXPECT_EQ(count(del.out, "Host Identity:"), 1);
  EXPECT_NE(del.out.find("node3"), std::string::npos);

  // Taken after the delete and before the compaction, when the file still holds the struck-out
  // records beside node3. Compacting must therefore make it smaller.
  const std::size_t before = seccmdtest::read_file(t.thl()).size();
  Result z = t.run("trustlist", {"-z"});
  ASSERT_EQ(z.exit_code, 0) << z.err;
  EXPECT_NE(z.out.find("has been compressed:\n\t " + t.thl()), std::string::npos);
  EXPECT_LT(seccmdtest::read_file(t.thl()).size(), before) << "dead records are gone";
  // The live entry has to survive the compaction.
  EXPECT_EQ(count(t.run("trustlist", {"-l"}).out, "Host Identity:"), 1);

  // Another list through -f; then the list file removed.
  const std::string other = t.file("other.thl");
  ASSERT_EQ(t.run("trustlist", {"-f", other, "-a", "-n", "x", "-m", "rsa1024", "-p", "00"}).exit_code, 0);
  EXPECT_EQ(count(t.run("trustlist", {"-f", other, "-l"}).out, "Host Identity:"), 1);
  // Without -f the command uses the list named by HBA_THLFILE in the configuration, so this
  // removes t.thl() and not other.thl.
  EXPECT_EQ(t.run("trustlist", {"-r"}).exit_code, 0);
  EXPECT_EQ(seccmdtest::file_mode(t.thl()), ~0u);
  // With the file gone, a second removal and a listing both end with 21.
  Result gone = t.run("trustlist", {"-r"});
  EXPECT_EQ(gone.exit_code, 21);
  EXPECT_NE(gone.err.find("2650-927 trustlist Failure: Unable to remove the file " + t.thl()), std::string::npos);
  Result none = t.run("trustlist", {"-l"});
  EXPECT_EQ(none.exit_code, 21) << none.out;
}

TEST(Trustlist, SeedingListsEveryLocalIdentityWithTheLocalPublicKey) {
  HbaTree t;
  // No key pair has been made yet in this fresh directory, so seeding has no public key to read
  // and must fail. hostkeymake -n then creates the keys.
  Result nokey = t.run("trustlist", {"-s"});
  EXPECT_EQ(nokey.exit_code, 21);
  EXPECT_NE(nokey.err.find("2650-948"), std::string::npos);
  ASSERT_EQ(t.run("hostkeymake", {"-n"}).exit_code, 0);
  const std::string hex = t.public_hex();
  ASSERT_FALSE(hex.empty());
  Result seed = t.run("trustlist", {"-s", "-l"});
  ASSERT_EQ(seed.exit_code, 0) << seed.err;
  // The expected names come from the local identity list of the library, so the test holds on a
  // host with any number of addresses.
  const std::vector<std::string> ids = HbaTree::identities();
  ASSERT_FALSE(ids.empty());
  for (const std::string &id : ids)
    EXPECT_NE(seed.out.find("Host Identity:                " + id + "\n"), std::string::npos) << id;
  // One value per identity, each a whole line because of the line ends on both sides. Together
  // with the name checks above, this shows that each identity got the local key.
  EXPECT_EQ(count(seed.out, "Identifier Value:\n" + hex + "\n"), static_cast<int>(ids.size()));
  // Seeding again replaces rather than duplicates.
  EXPECT_EQ(count(t.run("trustlist", {"-s", "-l"}).out, "Host Identity:"), static_cast<int>(ids.size()));
}

// The daemon stand-in: a script run by a private controller as "authsvc",
// recording each SIGHUP.
class TrustlistReload : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl.start();
    // A skip or fatal failure inside start() leaves only that function, so it has to be checked
    // here before the controller is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // HbaTree points these at its own directory, where no controller runs. Once they are erased,
    // the command inherits the values of the test process instead.
    tree.env().erase("OPCTL_STATE_DIR");
    tree.env().erase("OPCTL_SOCKET_DIR");
    const std::string script = tree.file("authsvcd.sh");
    // The script appends one line for each signal it handles. A shell runs a trap only after the
    // current foreground command ends, so the sleep is kept short at 50 ms.
    seccmdtest::write_file(script,
                           "#!/bin/sh\ntrap 'echo hup >> " + tree.file("hups") +
                               "' HUP\nwhile :; do sleep 0.05; done\n",
                           0755);
    opctl::SubsystemDef def;
    def.name = "authsvc";
    def.path = script;
    def.channel = OPCTL_CHAN_SIGNALS;
    // The subsystem must be defined before it can be started. Waiting for the active status
    // ensures that trustlist finds a running daemon to signal.
    ASSERT_EQ(opctl::define_subsystem(def), 0);
    ASSERT_GT(opctlstrt("", "authsvc", "", "", 0, 0), 0);
    ASSERT_EQ(testctl::wait_status("authsvc", OPCTL_ST_ACTIVE), OPCTL_ST_ACTIVE);
  }
  // Runs before the members are destroyed, so the script is stopped while its directory still
  // exists.
  void TearDown() override {
    short len = sizeof(opctlrep);
    opctlrep rep{};
    opctlstop("", "authsvc", 0, OPCTL_STOP_CANCEL, &len, &rep, 0);
    testctl::wait_status("authsvc", OPCTL_ST_INOPERATIVE, 50);
  }
  // Gives the total since the test began, not the number since the last call. Before the first
  // signal the file is missing, reads as empty and counts as 0. The wait of 300 ms spans about six
  // sleeps of the script.
  int hups() {
    // A signal is handled between two sleeps of the script.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return count(seccmdtest::read_file(tree.file("hups")), "hup");
  }
  testctl::PrivateController ctl;
  HbaTree tree;
};

// The counts add up over the test: 1 after the add, still 1 after the listing, 2 after the
// combined run, still 2 after the failed delete, and 3 after the last delete. An expected value
// that stays the same means that no signal was sent.
TEST_F(TrustlistReload, OneSignalAfterEachChangeNoneAfterAListingOrAFailure) {
  ASSERT_EQ(tree.run("trustlist", {"-a", "-n", "h1", "-m", "rsa1024", "-p", "00"}).exit_code, 0);
  EXPECT_EQ(hups(), 1) << "after an add";
  ASSERT_EQ(tree.run("trustlist", {"-l"}).exit_code, 0);
  EXPECT_EQ(hups(), 1) << "nothing after a listing";
  ASSERT_EQ(tree.run("trustlist", {"-a", "-n", "h2", "-m", "rsa1024", "-p", "00", "-z", "-l"}).exit_code, 0);
  EXPECT_EQ(hups(), 2) << "one signal for an add, a compaction and a listing together";
  // h9 was never added, so the delete fails with 16 and the list is unchanged.
  ASSERT_EQ(tree.run("trustlist", {"-d", "-n", "h9"}).exit_code, 16);
  EXPECT_EQ(hups(), 2) << "nothing after a failed change";
  ASSERT_EQ(tree.run("trustlist", {"-d", "-n", "h1"}).exit_code, 0);
  EXPECT_EQ(hups(), 3) << "after a delete";
}

}  // namespace
