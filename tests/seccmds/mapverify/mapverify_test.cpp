// mapverify as an administrator runs it: a configuration naming the test
// mechanism module, identity map files in a directory of the test, and the
// command's output, messages and exit codes for each kind of answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/command_run.h"

namespace {

namespace fs = std::filesystem;

// Falls back to the current directory when the variable is unset; a null pointer must not reach
// the std::string constructor.
std::string bin(const std::string& name) {
  const char* b = std::getenv("HA_BUILD_BIN");
  return std::string(b ? b : ".") + "/" + name;
}

// Fixture with a private directory for each test, holding the configuration, a directory for the
// local and global map files and one for the default map. run() points the command at them through
// the environment, so no map or configuration of the host is read. Tests change the situation by
// rewriting a file with config() or local() and running the command again.
class Mapverify : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "mapverify-XXXXXX").string();
    // mkdtemp replaces the X characters in the string it is given, which is why it needs writable
    // data and why the path is stored only afterwards.
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    fs::create_directories(dir_ / "var");
    fs::create_directories(dir_ / "usr");
    // Both mechanisms name the same test module, so listing them can show two names while one
    // library is enough.
    config("1 tmech 17 " + bin("mapverify_test_mpm.so") + " \n2 second 18 " + bin("mapverify_test_mpm.so") + " U\n");
    // Order matters, as the search ends at the entry that decides. The denial of mallory stands
    // first; behind "*@hosta=*" it would come too late for mallory@hosta. The entry for "other"
    // would map alice as well, but belongs to another mechanism and must be passed over.
    local(
        "# the test mechanism's entries\n"
        "tmech:!mallory@*\n"
        "tmech:bob@hostb = bobby\n"
        "tmech:x@localhost=y\n"
        "tmech:nohost=z\n"
        "tmech:+group=w\n"
        "tmech:*@hosta=*\n"
        "other:alice@hosta=nope\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each call replaces the whole file. The temporary stream is closed at the end of the statement,
  // so the text is on disk before the next run starts.
  void config(const std::string& text) { std::ofstream(dir_ / "dizur.cfg", std::ios::trunc) << text; }
  void local(const std::string& text) { std::ofstream(dir_ / "var" / "dizur_map.local", std::ios::trunc) << text; }

  // The map is taken by value so that the fixed settings can be added to a test's own; set last,
  // they win over an entry of the same name.
  cmdrun::Result run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env["KZ_SEC_CONFIG"] = (dir_ / "dizur.cfg").string();
    env["DIZUR_TESTING_MAP_DIR"] = (dir_ / "var").string();
    env["DIZUR_TESTING_DEFAULT_MAP_DIR"] = (dir_ / "usr").string();
    env["LC_ALL"] = "C";
    return cmdrun::run("mapverify", args, env, {"TESTMPM_LOCALHOST", "TESTMPM_REGISTER", "TESTMPM_MNEMONIC"});
  }

  fs::path dir_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Mapverify, AMatchAtEachDetailLevel) {
  // Without -d just the answer is printed, and the bad rule in the map file goes unmentioned.
  auto low = run({"-m", "tmech", "alice@hosta"});
  EXPECT_EQ(low.status, 0);
  EXPECT_EQ(low.out, "mapverify: alice@hosta maps to alice\n");
  EXPECT_EQ(low.err, "");

  // Medium adds the invalid rules met on the way and shows the entry that matched. The star on the
  // right takes the name before the @, so alice@hosta becomes alice.
  auto medium = run({"-d", "medium", "-m", "tmech", "alice@hosta"});
  EXPECT_EQ(medium.status, 0);
  EXPECT_EQ(medium.out,
            "\t nohost=z is an invalid rule\n"
            "\t *@hosta=* : maps alice@hosta to alice\n");

  // High reports each entry tried, in file order, including the ones that did not match. The entry
  // of the other mechanism does not appear. The option may follow -m and may be shortened to its
  // first letter.
  auto high = run({"-m", "tmech", "-d", "h", "alice@hosta"});
  EXPECT_EQ(high.status, 0);
  EXPECT_EQ(high.out,
            "\t !mallory@* : did not yield a map\n"
            "\t bob@hostb=bobby : did not yield a map\n"
            "\t x@localhost=y Entry bypassed because localhost keyword cannot be resolved.\n"
            "\t nohost=z is an invalid rule\n"
            "\t +group=w : did not yield a map\n"
            "\t *@hosta=* : maps alice@hosta to alice\n");

  auto literal = run({"-m", "tmech", "bob@hostb"});
  EXPECT_EQ(literal.out, "mapverify: bob@hostb maps to bobby\n");
  // With a host name for the module, the word localhost in the entry stands for node7 and the rule
  // bypassed above now matches.
  auto resolved = run({"-m", "tmech", "x@node7"}, {{"TESTMPM_LOCALHOST", "node7"}});
  EXPECT_EQ(resolved.out, "mapverify: x@node7 maps to y\n");
}

TEST_F(Mapverify, DenialsAndIdentitiesNoEntryMaps) {
  auto denied = run({"-m", "tmech", "mallory@anywhere"});
  // A denial is a definite answer and ends with 0, while an identity that no entry covers ends
  // with 38.
  EXPECT_EQ(denied.status, 0);
  EXPECT_EQ(denied.out, "mapverify: Mapping explicitly denied for mallory@anywhere\n");
  auto denied_high = run({"-d", "h", "-m", "tmech", "mallory@anywhere"});
  // The entries behind the denial are not reported, since the search stopped there.
  EXPECT_EQ(denied_high.out, "\t !mallory@* : denies a mapping for mallory@anywhere\n");

  auto none = run({"-m", "tmech", "carol@hostz"});
  EXPECT_EQ(none.status, 38);
  EXPECT_EQ(none.out, "mapverify: No mapping found for security network identifier carol@hostz\n");

  auto invalid = run({"-d", "l", "-m", "tmech", "no-at-sign"});
  EXPECT_EQ(invalid.status, 31);
  EXPECT_EQ(invalid.out, "\t no-at-sign is an invalid network identifier\n");

  // The file still has an entry, but none for the mechanism asked about; this is no error in the
  // map file and gives the ordinary answer.
  local("# nothing for tmech\nother:a@b=c\n");
  auto empty = run({"-d", "h", "-m", "tmech", "carol@hostz"});
  EXPECT_EQ(empty.status, 38);
  EXPECT_EQ(empty.out, "mapverify: No mapping found for security network identifier carol@hostz\n");
}

TEST_F(Mapverify, AModuleWithoutATranslatorOffersNoMapping) {
  auto r = run({"-m", "tmech", "alice@hosta"}, {{"TESTMPM_REGISTER", "0"}});
  // The exit code is that of an identity without a mapping. The message on standard error and the
  // empty standard output tell the two apart.
  EXPECT_EQ(r.status, 38);
  EXPECT_TRUE(has(r.err, "2650-688")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Mapverify, ModulesThatCannotBeLoaded) {
  // Opening and closing the stream creates a file of zero length, which is reported like a missing
  // one. The text file next to it has content but is no shared object, and gets a different
  // number.
  std::ofstream(dir_ / "empty.so").close();
  std::ofstream(dir_ / "text.so") << "no module\n";
  struct Case {
    std::string path;
    const char* first;
  } cases[] = {
      {(dir_ / "missing.so").string(), "2650-685"},
      {(dir_ / "empty.so").string(), "2650-685"},
      {(dir_ / "text.so").string(), "2650-686"},
      {bin("mapverify_noinit_mpm.so"), "2650-687"},
  };
  for (const Case& c : cases) {
    // A single record, so the path under test is the only module the command can try.
    config("1 tmech 17 " + c.path + " \n");
    auto r = run({"-m", "tmech", "alice@hosta"});
    // The exit code is the same for all four causes. The first message gives the cause and the
    // path, and 2650-671 follows with the name of the mechanism.
    EXPECT_EQ(r.status, 22) << c.path;
    EXPECT_TRUE(has(r.err, c.first)) << r.err;
    EXPECT_TRUE(has(r.err, c.path)) << r.err;
    EXPECT_TRUE(has(r.err, "2650-671")) << r.err;
    EXPECT_TRUE(has(r.err, "\t tmech\n")) << r.err;
  }
}

TEST_F(Mapverify, MechanismsOfTheConfiguration) {
  // Repeating -i and adding stray words is accepted, whereas a second -d or -m is an error.
  auto list = run({"-i", "-i", "ignored", "words"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "mapverify: Security mechanisms supported by the DiZur library on this\nnode:\n\t tmech\n\t second\n");

  auto unknown = run({"-m", "nosuchmech", "a@b"});
  EXPECT_EQ(unknown.status, 4);
  EXPECT_TRUE(has(unknown.err, "2650-695")) << unknown.err;

  std::string longname(40, 'q');
  auto cut = run({"-m", longname, "a@b"});
  EXPECT_EQ(cut.status, 4);
  // A name of 40 characters is cut to 32 before it is looked up and printed.
  EXPECT_TRUE(has(cut.err, "\t " + std::string(32, 'q') + "\n")) << cut.err;

  // A file of any size is read: here 70 KiB of comments before the records.
  std::string large;
  while (large.size() < 70 * 1024) large += "# " + std::string(76, '-') + "\n";
  // Each comment line has 79 characters, so 908 of them come to 71732 bytes before the one record.
  config(large + "1 tmech 17 " + bin("mapverify_test_mpm.so") + " \n");
  auto big = run({"-i"});
  EXPECT_EQ(big.status, 0) << big.err;
  EXPECT_TRUE(has(big.out, "\t tmech\n")) << big.out;

  config("1 tmech 17 /x.so \n1 other 18 /y.so \n");  // two records with one priority
  auto bad = run({"-i"});
  // The whole file is rejected, not just the second record, with the code that a missing
  // configuration also gives.
  EXPECT_EQ(bad.status, 21);
  EXPECT_TRUE(has(bad.err, "2650-668")) << bad.err;
  fs::remove(dir_ / "dizur.cfg");
  EXPECT_EQ(run({"-m", "tmech", "a@b"}).status, 21);
}

// Each row must give its message and the usage text on standard error and leave standard output
// empty. An option in the place of a value, as in "-d -m", is not taken as that value, and an
// empty identity counts as a missing one.
TEST_F(Mapverify, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* msg;  // on standard error, before the usage text
  } cases[] = {
      {{}, 4, "2650-678"},
      {{"-d", "x", "-m", "tmech", "a@b"}, 4, "2650-679"},
      {{"-d", "-m", "tmech", "a@b"}, 4, "2650-682"},
      {{"-d", "l", "-d", "h", "-m", "tmech", "a@b"}, 4, "2650-680"},
      {{"-m", "tmech", "-m", "tmech", "a@b"}, 4, "2650-681"},
      {{"-i", "-m", "tmech"}, 4, "2650-684"},
      {{"-m", "tmech"}, 4, "2650-696"},
      {{"-m", "tmech", ""}, 4, "2650-696"},
      {{"-m", "tmech", "a@b", "c@d"}, 4, "2650-697"},
      {{"-z"}, 4, "2650-683"},
      {{"-m"}, 4, "2650-683"},
      {{"a@b"}, 4, "2650-678"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    std::string line;
    for (auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line;
    EXPECT_TRUE(has(r.err, c.msg)) << line << "\n" << r.err;
    EXPECT_TRUE(has(r.err, "Syntax:\n\t mapverify -h | -i")) << line;
    EXPECT_EQ(r.out, "") << line;
  }
  // -h wins wherever it stands, even behind a bad -d value, and then the usage text goes to
  // standard output with exit code 0.
  for (auto args : std::vector<std::vector<std::string>>{{"-h", "-m", "tmech"}, {"-m", "tmech", "-h"}, {"-d", "x", "-h"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Syntax:\n\t mapverify -h | -i")) << r.out;
  }
  // An empty mechanism is copied as it is: it names none, so a later -m
  // takes its place and -i still lists.
  auto later = run({"-m", "", "-m", "nosuchmech", "a@b"});
  // The unknown mechanism is reported and not a repeated -m, which shows that the empty value did
  // not count as the first one.
  EXPECT_TRUE(has(later.err, "2650-695")) << later.err;
  auto listed = run({"-i", "-m", ""});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(has(listed.out, "\t tmech\n")) << listed.out;
}

TEST_F(Mapverify, MapFilesThatCannotBeUsed) {
  fs::remove(dir_ / "var" / "dizur_map.local");
  // With neither a local nor a global map file in either directory there is nothing to search,
  // which is an error and not an answer of "no mapping".
  auto none = run({"-m", "tmech", "alice@hosta"});
  EXPECT_EQ(none.status, 21);
  EXPECT_TRUE(has(none.err, "2650-677")) << none.err;

  // A line longer than 1023 characters is one line: its entry maps, the end
  // of its comment is no entry of its own, and every other line still maps.
  local("tmech:guest@hosta=nobody # " + std::string(1010, 'x') + "tmech:evil@hosta=root\n" + std::string(1100, ' ') +
        "tmech:carol@hosta=carol\ntmech:dave@hosta=dave\n");
  // The guest entry and its comment sign take 27 characters, so with 1010 filler characters the
  // text for evil starts at offset 1037. A reader working in pieces of 1023 would see it in a
  // later piece and lose the fact that it is comment.
  auto guest = run({"-m", "tmech", "guest@hosta"});
  EXPECT_EQ(guest.status, 0) << guest.err;
  EXPECT_EQ(guest.out, "mapverify: guest@hosta maps to nobody\n");
  auto smuggled = run({"-m", "tmech", "evil@hosta"});
  EXPECT_EQ(smuggled.status, 38) << smuggled.err;
  EXPECT_FALSE(has(smuggled.out, "root")) << smuggled.out;
  // This entry stands behind 1100 blanks, wholly past the first 1023 characters; dave on the next
  // line shows that reading goes on correctly after a long line.
  EXPECT_EQ(run({"-m", "tmech", "carol@hosta"}).out, "mapverify: carol@hosta maps to carol\n");
  EXPECT_EQ(run({"-m", "tmech", "dave@hosta"}).out, "mapverify: dave@hosta maps to dave\n");

  // A FIFO, or a link to one, is no map file and no configuration: refused
  // at once, never waited on.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // command that waits would be ended by the runner, giving a status of 128 or more.
  for (const fs::path& where : {dir_ / "var" / "dizur_map.local", dir_ / "dizur.cfg"}) {
    fs::remove(where);
    fs::create_symlink(dir_ / "fifo", where);
    auto r = run({"-m", "tmech", "alice@hosta"});
    EXPECT_NE(r.status, 0) << where;
    EXPECT_LT(r.status, 128) << where << ": the command was killed at its time limit";
    EXPECT_EQ(r.out, "") << where;
    fs::remove(where);
    // The runs below need a configuration again. The local map is deliberately not restored,
    // because the next check expects it to be gone.
    if (where.filename() == "dizur.cfg")
      config("1 tmech 17 " + bin("mapverify_test_mpm.so") + " \n");
  }
  EXPECT_EQ(run({"-m", "tmech", "alice@hosta"}).status, 21) << "no local map file";

  // The default global file stands in for the missing global one.
  fs::remove(dir_ / "var" / "dizur_map.local");
  std::ofstream(dir_ / "usr" / "dizur_map.global") << "tmech:*@*=fromdefault\n";
  EXPECT_EQ(run({"-m", "tmech", "alice@hosta"}).out, "mapverify: alice@hosta maps to fromdefault\n");
  // Now both directories have a global file with the same pattern. The rules differ only in the
  // name they give, so the output tells which file was used: the one in var goes before the
  // default.
  std::ofstream(dir_ / "var" / "dizur_map.global") << "tmech:*@*=fromglobal\n";
  EXPECT_EQ(run({"-m", "tmech", "alice@hosta"}).out, "mapverify: alice@hosta maps to fromglobal\n");
}

}  // namespace
