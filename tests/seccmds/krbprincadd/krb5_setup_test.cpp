// The Kerberos set-up commands against a real KDC and administration server
// (a throwaway realm): krbprincadd asks for the administrator on the
// controlling terminal (a pseudo-terminal here), creates each principal of
// the work file with the policy "default", allows its tickets, and writes
// key tables whose key version matches the database and with which kinit
// gets a ticket; a principal that exists with its key table is left alone;
// a create the administrator may not do is a failure; a marker name that
// would leave the key table directory is refused. ticketfetch adds each
// name to root's .k5login once. Skipped where the Kerberos packages are not
// installed.
#include <gtest/gtest.h>
#include <nl_types.h>
#include <sys/stat.h>
#include <clocale>
#include <cstdlib>

#include <filesystem>
#include <regex>
#include <string>

#include "command.h"
#include "seccmds/common/dvxkrb5_texts.h"
#include "krb5_realm.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using seccmdtest::count;
using seccmdtest::Krb5Realm;
using seccmdtest::Result;

// Fixture that keeps the commands away from the host's own files: they work below a temporary root
// named by KZ_KRB5_SETUP_ROOT, with the environment of a throwaway realm. SetUp prepares the tree
// and the environment but does not start the realm; tests that need a KDC call start_realm()
// first, and the others run without one. Results are read back from exit codes, the logs, the key
// tables and the realm's database.
class Krb5Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so nothing below needs to check for
    // the packages again.
    if (!Krb5Realm::available()) GTEST_SKIP() << "krb5-kdc, krb5-admin-server or krb5-user is not installed";
    chmod(root.path().c_str(), 0755);
    // mkdir makes one level at a time, so each parent stands before its children. var/log/dvx is
    // left out because a later test checks the mode of the directory the command makes itself.
    for (const char *d : {"etc", "etc/opt", "etc/opt/dvx", "var", "var/log", "root", "opt", "opt/dvx",
                          "opt/dvx/install", "keytabs"})
      mkdir(root.file(d).c_str(), 0755);
    // The first library path does not exist, so the commands must go on to the next line instead
    // of giving up. Tests that want a load failure replace this file.
    seccmdtest::write_file(root.file("etc/opt/dvx/dvxkrb5.conf"),
                           "# the Debian libraries\n[libs]\n/nonexistent/libkrb5.so.3 (not on this host)\n"
                           "/usr/lib/x86_64-linux-gnu/libkrb5.so.3\n"
                           "/usr/lib/x86_64-linux-gnu/libkadm5clnt_mit.so.12\n");
    // The assignment replaces the whole map, so it has to come before the two additions. The
    // credential cache is put under the root to keep kinit from writing to the cache of the user
    // who runs the tests.
    env = realm.env();
    env["KZ_KRB5_SETUP_ROOT"] = root.path();
    env["KRB5CCNAME"] = "FILE:" + root.file("ccache");
  }
  // SetUp does not create this directory; work() does. A test that has not called work() therefore
  // runs the command without a work file.
  std::string keytab_dir() const { return root.file("var/kz/IW/sec/krb5/dvx/k5keytabs"); }
  // The work file is a list of two-line records: a principal, then either the path of its key
  // table or the word defaultkeytable.
  void work(const std::string &text) {
    std::filesystem::create_directories(keytab_dir());
    seccmdtest::write_file(keytab_dir() + "/addprincipals.tmp", text);
  }
  // The commands append to their log, so the text returned covers the earlier runs of the same
  // test too; counts and searches have to allow for that.
  std::string log(const char *name) const { return seccmdtest::read_file(root.file(std::string("var/log/dvx/") + name + ".log")); }
  // Each pair is a prompt to wait for and the answer to type on the pseudo-terminal. The defaults
  // are the administrator who may create principals.
  Result krbprincadd(const std::string &admin = "admin/admin", const std::string &password = Krb5Realm::kAdminPassword) {
    return seccmdtest::run_on_terminal("krbprincadd", {}, env,
                                       {{"principal name:", admin}, {"administrator password:", password}});
  }
  // The result is returned because a fatal assertion in a helper would leave just the helper, not
  // the test. The EXPECT records the failure, so a test that returns early on false does not pass
  // unnoticed.
  bool start_realm() {
    std::string why;
    bool ok = realm.start(&why);
    EXPECT_TRUE(ok) << why;
    return ok;
  }
  // The key version of a principal in the database, or -1.
  int database_kvno(const std::string &principal) {
    // Asks the database directly, without going through the administration server. A line such as
    // "Key: vno 2, ..." gives 2; no match, as for a principal that does not exist, gives -1. The
    // match refers into r.out, which must stay alive until the number is converted.
    Result r = realm.kadmin_local("getprinc " + principal);
    std::smatch m;
    return std::regex_search(r.out, m, std::regex("Key: vno (\\d+)")) ? std::stoi(m[1]) : -1;
  }
  kz::test::TempDir root;
  Krb5Realm realm;
  seccmdtest::Env env;
};

TEST_F(Krb5Setup, PrincipalsAreCreatedWithTheirKeyTables) {
  if (!start_realm()) return;
  const std::string keytab = root.file("keytabs/svc.keytab");
  // Two records, one for each kind of key table: svc1/node1 gets a file of its own,
  // host/mgmt.example goes to the realm's default key table.
  work("svc1/node1\n" + keytab + "\nhost/mgmt.example\ndefaultkeytable\n");
  Result r = krbprincadd();
  ASSERT_EQ(r.exit_code, 0) << r.out << log("krbprincadd");
  EXPECT_EQ(r.out.find(Krb5Realm::kAdminPassword), std::string::npos) << "the password is not echoed";
  EXPECT_EQ(log("krbprincadd").find(Krb5Realm::kAdminPassword), std::string::npos) << "nor logged";
  // The work file names the principal without a realm; the log shows that the default realm was
  // added.
  EXPECT_NE(log("krbprincadd").find("Creating svc1/node1@SEC30.TEST principal with default policy."),
            std::string::npos);

  for (const auto &[principal, table] : {std::pair<std::string, std::string>{"svc1/node1", keytab},
                                         {"host/mgmt.example", realm.default_keytab()}}) {
    Result get = realm.kadmin_local("getprinc " + principal);
    EXPECT_NE(get.out.find("Policy: default"), std::string::npos) << get.out;
    // With this flag set the KDC would refuse every ticket for the principal, even with a correct
    // key table.
    EXPECT_EQ(get.out.find("DISALLOW_ALL_TIX"), std::string::npos) << get.out;
    const int kvno = database_kvno(principal);
    // Fatal, so that a missing principal's -1 is not compared with the key table below.
    ASSERT_GT(kvno, 0) << get.out;
    Result list = seccmdtest::run("/usr/bin/klist", {"-k", "-e", table}, env);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    // The dots are escaped so that they match only themselves: host/mgmt.example becomes
    // host/mgmt\.example in the pattern. The captured number before the name is the key version.
    std::regex entry("\\s*(\\d+) " + std::regex_replace(principal, std::regex("\\."), "\\.") + "@SEC30\\.TEST");
    int entries = 0;
    // klist prints a line for each key, and a principal can have several with different encryption
    // types. All of them must carry the database's version, since a key table with an older one no
    // longer works.
    for (std::sregex_iterator it(list.out.begin(), list.out.end(), entry), end; it != end; ++it, ++entries)
      EXPECT_EQ(std::stoi((*it)[1]), kvno) << list.out;
    // Without this check a listing that never names the principal would pass, because the loop
    // above would not run at all.
    EXPECT_GE(entries, 1) << list.out;
    // Equal version numbers do not prove equal keys; getting a ticket with the table does.
    Result kinit = seccmdtest::run("/usr/bin/kinit", {"-k", "-t", table, principal + "@SEC30.TEST"}, env);
    EXPECT_EQ(kinit.exit_code, 0) << principal << ": " << kinit.out << kinit.err;
  }
  // For a key stored in the default table the command leaves a marker file named after the part of
  // the principal behind the slash. It holds a sentence, not keys.
  const std::string marker = keytab_dir() + "/mgmt.example.keytab";
  EXPECT_EQ(seccmdtest::read_file(marker),
            "The key for the Management Server is stored in the default keytab as defined in krb5.conf.\n");
  EXPECT_EQ(seccmdtest::file_mode(marker), 0600u);

  // Again: the principals exist and their key tables have content.
  const std::string before = seccmdtest::read_file(keytab);
  Result again = krbprincadd();
  EXPECT_EQ(again.exit_code, 0) << log("krbprincadd");
  // The log holds both runs. The first created both principals and so did not write this line; the
  // second writes it once for each.
  EXPECT_EQ(count(log("krbprincadd"), "principal already exists."), 2);
  EXPECT_EQ(seccmdtest::read_file(keytab), before) << "no key table is touched";

  // An existing principal whose key table is gone cannot be repaired here.
  unlink(keytab.c_str());
  // The principal is still in the database, but its key table was just removed, so the run must
  // report the path and fail instead of treating the principal as complete.
  Result lost = krbprincadd();
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_NE(log("krbprincadd").find("2657-051 The keytab file " + keytab), std::string::npos);
}

TEST_F(Krb5Setup, ACreateTheAdministratorMayNotDoIsAFailure) {
  if (!start_realm()) return;
  work("svc2/node1\n" + root.file("keytabs/svc2.keytab") + "\n");
  Result r = krbprincadd("limited/admin", Krb5Realm::kLimitedPassword);
  EXPECT_EQ(r.exit_code, 1) << log("krbprincadd");
  // The limited administrator's login worked, since the run got as far as the create call; the
  // refusal comes from the missing right.
  EXPECT_NE(log("krbprincadd").find("2657-007 Call to kadm5_create_principal had error return"), std::string::npos);
  // kadmin.local reports an unknown principal on standard error, hence err and not out.
  EXPECT_NE(realm.kadmin_local("getprinc svc2/node1").err.find("does not exist"), std::string::npos);
  // A refused create must not leave a key table behind; ~0u is what file_mode gives for a file
  // that is not there.
  EXPECT_EQ(seccmdtest::file_mode(root.file("keytabs/svc2.keytab")), ~0u);

  // A wrong password has a message of its own, different from the refused create above.
  Result wrong = krbprincadd("admin/admin", "not-the-password");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(log("krbprincadd").find("2657-049"), std::string::npos);
}

TEST_F(Krb5Setup, MarkerNamesThatLeaveTheKeyTableDirectoryAreRefused) {
  if (!start_realm()) return;
  // The marker's name is taken from the principal, so one with ".." parts could lead out of the
  // key table directory. The word defaultkeytable is needed to reach the code that writes a
  // marker.
  work("abcd/x/../../../escape\ndefaultkeytable\n");
  Result r = krbprincadd();
  EXPECT_EQ(r.exit_code, 1) << log("krbprincadd");
  EXPECT_NE(log("krbprincadd").find("2657-053"), std::string::npos) << log("krbprincadd");
  EXPECT_EQ(seccmdtest::file_mode(root.file("var/kz/IW/escape.keytab")), ~0u);
  EXPECT_EQ(seccmdtest::file_mode(root.file("var/kz/IW/sec/escape.keytab")), ~0u);
}

// The cases that fail before a KDC matters come first, and the realm is started just for the last
// one.
TEST_F(Krb5Setup, WorkFileAndArgumentErrors) {
  Result nowork = krbprincadd();
  EXPECT_EQ(nowork.exit_code, 1);
  EXPECT_NE(log("krbprincadd").find("2657-028"), std::string::npos);
  // An empty work file is told apart from a missing one by its message number.
  work("");
  EXPECT_EQ(krbprincadd().exit_code, 1);
  EXPECT_NE(log("krbprincadd").find("2657-035"), std::string::npos);
  Result bad = seccmdtest::run("krbprincadd", {"-x", "y"}, env);
  EXPECT_EQ(bad.exit_code, 1);
  // The arguments are joined without a blank in the message: "-x" and "y" appear as "-xy".
  EXPECT_EQ(bad.out, "2657-002 Not valid argument : -xy was entered.\n");
  Result help = seccmdtest::run("krbprincadd", {"-h"}, env);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, "Usage: krbprincadd [-h] \n");
  EXPECT_NE(log("krbprincadd").find("2657-005"), std::string::npos);
  // The mask covers execute for all and write for group and others, so 0644 passes and 0664 does
  // not.
  EXPECT_EQ(seccmdtest::file_mode(root.file("var/log/dvx/krbprincadd.log")) & 0133, 0u);
  EXPECT_EQ(seccmdtest::file_mode(root.file("var/log/dvx")) & 0111, 0111u) << "the log directory it made can be searched";
  // The log is moved aside once it reaches 300000 bytes, not before.
  const std::string logfile = root.file("var/log/dvx/krbprincadd.log"), bak = root.file("var/log/dvx/krbprincadd.bak");
  // One byte under the limit. The size is checked when a run starts, before it writes: this run
  // finds 299999 and appends, which brings the log to 300000 or more, and the next run moves it
  // aside and starts a short new one.
  seccmdtest::write_file(logfile, std::string(299999, 'x'));
  seccmdtest::run("krbprincadd", {"-h"}, env);
  EXPECT_EQ(seccmdtest::file_mode(bak), ~0u);
  EXPECT_GT(seccmdtest::read_file(logfile).size(), 299999u) << "appended to";
  seccmdtest::run("krbprincadd", {"-h"}, env);
  EXPECT_GE(seccmdtest::read_file(bak).size(), 300000u) << "moved to the .bak name";
  EXPECT_LT(seccmdtest::read_file(logfile).size(), 1000u);

  if (!start_realm()) return;
  // The extra newline adds a third line, which begins a second record with an empty principal.
  work("svc3/node1\n" + root.file("keytabs/svc3.keytab") + "\n\n");
  Result trailing = krbprincadd();
  EXPECT_EQ(trailing.exit_code, 1);
  EXPECT_NE(log("krbprincadd").find("2657-050"), std::string::npos);
  // Records are handled one after the other, not checked as a whole first, so an error does not
  // undo those before it.
  EXPECT_GT(database_kvno("svc3/node1"), 0) << "the record before the bad one was set up";
}

// The realm is not started here: adding names to .k5login needs the libraries and the default
// realm, but no KDC.
TEST_F(Krb5Setup, TicketfetchListsEachNameOnce) {
  const std::string k5login = root.file("root/.k5login");
  for (int i = 0; i < 2; ++i) {
    Result r = seccmdtest::run("ticketfetch", {"-p", "a,b"}, env);
    ASSERT_EQ(r.exit_code, 0) << log("ticketfetch");
  }
  EXPECT_EQ(seccmdtest::read_file(k5login), "a@SEC30.TEST\nb@SEC30.TEST\n");
  EXPECT_EQ(seccmdtest::file_mode(k5login), 0600u);
  // The first run adds both names; the second finds both present, which makes two messages.
  EXPECT_EQ(count(log("ticketfetch"), "It already exists."), 2);

  // Without -p the names come from this entry. Blanks around the equals sign and after a comma are
  // not part of a name, and of the three names the first two are taken.
  seccmdtest::write_file(root.file("opt/dvx/install/configinfo"), "other=1\nDVXKRB5Principal = c, a,zz\n");
  Result v = seccmdtest::run("ticketfetch", {"-v"}, env);
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "c@SEC30.TEST\na@SEC30.TEST\n");
  EXPECT_EQ(seccmdtest::read_file(k5login), "a@SEC30.TEST\nb@SEC30.TEST\n") << "-v changes nothing";
  ASSERT_EQ(seccmdtest::run("ticketfetch", {}, env).exit_code, 0);
  // a was already listed, so only c is new, and it is added at the end; the existing lines keep
  // their order.
  EXPECT_EQ(seccmdtest::read_file(k5login), "a@SEC30.TEST\nb@SEC30.TEST\nc@SEC30.TEST\n");

  Result three = seccmdtest::run("ticketfetch", {"-p", "a", "b"}, env);
  EXPECT_EQ(three.exit_code, 1);
  EXPECT_EQ(three.out, "2657-002 Not valid argument : -pab was entered.\n");
  // A library not found: message 2657-031 for each, the administration
  // library's built-in text with two blanks before its line end, a catalog's
  // text as the catalog has it. The commands run with the build's catalogs
  // first (NLSPATH of the support), found before any the machine has
  // installed; whether one is found is looked up the same way here, so the
  // expectation does not depend on what the start command put on this
  // machine.
  const std::string nlspath = std::string(HA_TEST_MSG_DIR) + "/C/%N";
  const char *was = std::getenv("NLSPATH");
  // The value is copied because setenv may invalidate the pointer getenv returned. was is still
  // used further down, but just to tell an unset variable from an empty one.
  const std::string saved = was ? was : "";
  setenv("NLSPATH", nlspath.c_str(), 1);
  std::setlocale(LC_ALL, "C");
  nl_catd found = catopen(seccmd::kDvxKrb5Catalog, NL_CAT_LOCALE);
  // catopen reports failure with -1 and not with a null pointer; such a value must not be passed
  // to catclose.
  const bool builtin = found == reinterpret_cast<nl_catd>(-1);
  if (!builtin) catclose(found);
  if (was) setenv("NLSPATH", saved.c_str(), 1);
  else unsetenv("NLSPATH");
  // The Kerberos library alone, without the administration library, so the message has to name the
  // latter.
  seccmdtest::write_file(root.file("etc/opt/dvx/dvxkrb5.conf"), "[libs]\n/usr/lib/x86_64-linux-gnu/libkrb5.so.3\n");
  EXPECT_EQ(seccmdtest::run("ticketfetch", {"-p", "d"}, env).exit_code, 1);
  EXPECT_NE(log("ticketfetch").find(std::string("2657-031 Could not find the libkrb5admclnt* shared library. For Linux, "
                                                "check path to library named configured in "
                                                "/etc/opt/dvx/dvxkrb5.conf.default. For ORX, check /usr/krb5/lib "
                                                "directory. If missing, install the KRB5 api library.") +
                                    (builtin ? "  \n" : "")),
            std::string::npos)
      << log("ticketfetch");
  seccmdtest::write_file(root.file("etc/opt/dvx/dvxkrb5.conf"), "[libs]\n/nonexistent/libkrb5.so.3\n");
  EXPECT_EQ(seccmdtest::run("ticketfetch", {"-p", "d"}, env).exit_code, 1);
  // The log still holds the message of the previous run, but that one says libkrb5admclnt*, so
  // this text can come only from a run that missed libkrb5 itself.
  EXPECT_NE(log("ticketfetch").find("2657-031 Could not find the libkrb5* shared library."), std::string::npos);
  EXPECT_NE(log("ticketfetch").find("install the KRB5 api library.\n"), std::string::npos) << log("ticketfetch");
  // The blank line is an error even though a good path follows it.
  seccmdtest::write_file(root.file("etc/opt/dvx/dvxkrb5.conf"), "[libs]\n\n/usr/lib/x86_64-linux-gnu/libkrb5.so.3\n");
  EXPECT_EQ(seccmdtest::run("ticketfetch", {"-p", "d"}, env).exit_code, 1);
  EXPECT_NE(log("ticketfetch").find("2657-036"), std::string::npos) << "a blank library line";
  unlink(root.file("etc/opt/dvx/dvxkrb5.conf").c_str());
  EXPECT_EQ(seccmdtest::run("ticketfetch", {"-p", "d"}, env).exit_code, 1);
  EXPECT_NE(log("ticketfetch").find("2657-032"), std::string::npos);
}

}  // namespace
