// keycachebuild as an administrator runs it: a cache of 4 AES session keys
// pre-encrypted with the active key of a typed key file, then shown with -i;
// the prompt before an existing file is replaced; the key sources -k (from
// standard input) and -q; option errors in one table; and messages that
// come from the catalog the system finds, with catalog texts that are never
// used as formats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "command.h"
#include "hba_tree.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using seccmdtest::count;
using seccmdtest::Result;

// Runs keycachebuild on files in the fixture's temporary directory and reads the results back with
// -i or by comparing the bytes of the cache file. GoogleTest constructs the fixture anew for each
// test, and SetUp first has keyfilemgr write a DES key file, so a failure there ends the test
// before its body. The run helper fixes the C locale unless a test passes its own environment,
// which keeps message texts predictable, and its input string becomes the command's standard
// input. That input serves both the replace question and a key given as "-k -".
class Keycachebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    Result k = seccmdtest::run("keyfilemgr", {"-a", "-f", tmp.file("kf"), "-t", "des_md5", "-k", "0123456789abcdef"});
    ASSERT_EQ(k.exit_code, 0) << k.err;
  }
  Result run(const std::vector<std::string> &args, const std::string &input = "",
             seccmdtest::Env env = {{"LANG", "C"}, {"LC_ALL", "C"}}) {
    return seccmdtest::run("keycachebuild", args, env, input);
  }
  std::string cache() const { return tmp.file("cache"); }
  kz::test::TempDir tmp;
};

TEST_F(Keycachebuild, ACacheIsBuiltFromAKeyFileAndShown) {
  Result b = run({"-s", "4", "-m", "aes256_md5", "-n", tmp.file("kf"), "-c", cache()});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(b.out + b.err, "") << "nothing is printed on success";
  Result i = run({"-c", cache(), "-i"});
  ASSERT_EQ(i.exit_code, 0) << i.err;
  EXPECT_EQ(i.out,
            "keycachebuild On-disk key cache file info:\n"
            "key cache filename: " + cache() + "\n"
            "cache version: 1\n"
            "cache read count: 0\n"
            "session key generation method: aes256_md5\n"
            "cache key count: 4\n"
            "pre-encryption key: yes\n");
  // Digits at the front of the -s value are enough: "12abc" is taken as 12, while "abc" is refused
  // in the option table.
  Result plain = run({"-c", tmp.file("plain"), "-s", "12abc"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // With -i the values come from the file, not from the options: it still shows des_md5 and 12,
  // although 3des_md5 and 9 are given.
  Result pi = run({"-c", tmp.file("plain"), "-i", "-m", "3des_md5", "-s", "9"});
  EXPECT_NE(pi.out.find("session key generation method: des_md5\ncache key count: 12\npre-encryption key: no\n"),
            std::string::npos)
      << pi.out;
}

TEST_F(Keycachebuild, AnExistingCacheIsReplacedOnlyOnYes) {
  ASSERT_EQ(run({"-c", cache(), "-s", "2"}).exit_code, 0);
  const std::string first = seccmdtest::read_file(cache());
  // A bare "y", an empty line, the end of input and "no" all keep the file, and declining still
  // counts as success.
  for (const char *answer : {"y\n", "\n", "", "no\n"}) {
    Result r = run({"-c", cache(), "-s", "2"}, answer);
    EXPECT_EQ(r.exit_code, 0) << answer;
    EXPECT_EQ(r.out, "Key cache file already exist!\nRemove existing file and generate new file? yes|[no] ");
    EXPECT_EQ(seccmdtest::read_file(cache()), first) << "kept after " << answer;
  }
  // The full word is needed, but its case does not matter.
  EXPECT_EQ(run({"-c", cache(), "-s", "2"}, "YES\n").exit_code, 0);
  EXPECT_NE(seccmdtest::read_file(cache()), first);
  const std::string second = seccmdtest::read_file(cache());
  EXPECT_EQ(run({"-c", cache(), "-s", "2", "-f"}).out, "") << "-f does not ask";
  EXPECT_NE(seccmdtest::read_file(cache()), second);
  Result dir = run({"-c", tmp.path()});
  EXPECT_EQ(dir.exit_code, 105);
  EXPECT_NE(dir.err.find("2650-276"), std::string::npos);
  // Here the parent of the path is a regular file, which has a message of its own although the
  // exit code equals that for a directory.
  Result notdir = run({"-c", cache() + "/x"});
  EXPECT_EQ(notdir.exit_code, 105);
  EXPECT_NE(notdir.err.find("2650-274"), std::string::npos);
}

TEST_F(Keycachebuild, KeySourcesFromStandardInputAndTheHostKey) {
  // The key is typed in hex, two digits to a byte: 64 digits make the 32 bytes of a 256-bit key.
  // The newline ends the line and is no part of the key.
  Result k = run({"-c", cache(), "-k", "-", "-t", "aes256_md5", "-s", "3"}, std::string(64, 'b') + "\n");
  ASSERT_EQ(k.exit_code, 0) << k.err;
  EXPECT_NE(run({"-c", cache(), "-i"}).out.find("pre-encryption key: yes"), std::string::npos);
  // The text has the 16 digits a DES key needs, so only the "zz" is wrong. The cache exists by
  // now, and -f avoids the replace question while standard input carries the key.
  Result badhex = run({"-c", cache(), "-f", "-k", "-", "-t", "des_md5"}, "00zz112233445566\n");
  EXPECT_EQ(badhex.exit_code, 4);
  EXPECT_NE(badhex.err.find("2650-272"), std::string::npos);

  seccmdtest::HbaTree hba;
  ASSERT_EQ(hba.run("hostkeymake", {"-n"}).exit_code, 0);
  seccmdtest::Env env = hba.env();
  // These variables point the command at the pair that hostkeymake has just made in the tree,
  // which is where -q takes its key from.
  env["DIZUR_TESTING_PVTK_FILE"] = hba.private_key();
  env["DIZUR_TESTING_PUBK_FILE"] = hba.public_key();
  Result q = run({"-c", tmp.file("q"), "-q", "-s", "2"}, "", env);
  ASSERT_EQ(q.exit_code, 0) << q.err;
  EXPECT_NE(run({"-c", tmp.file("q"), "-i"}).out.find("pre-encryption key: yes"), std::string::npos);
  // Only the private path is changed, so the failure below comes from the missing private key
  // file.
  env["DIZUR_TESTING_PVTK_FILE"] = tmp.file("none");
  Result noq = run({"-c", tmp.file("q2"), "-q"}, "", env);
  EXPECT_NE(noq.exit_code, 0);
  EXPECT_NE(noq.err.find("keycachebuild: Generates/interrogates"), std::string::npos) << "the syntax follows";
  Result nokf = run({"-c", tmp.file("n2"), "-n", tmp.file("nokeys")});
  EXPECT_EQ(nokf.exit_code, 37) << nokf.err;
}

TEST_F(Keycachebuild, OptionErrorsInOneTable) {
  // -k and -t need each other: either one alone gives 2650-270. Method and type names are matched
  // in small letters only. A key of "001" fails because three digits do not make whole bytes. -i
  // refuses -f, -q and -t, but not the -m and -s used with it in the first test.
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-s", "2"}, "2650-266"},
      {{"-c", "a", "-c", "b"}, "2650-260"},
      {{"-c", "a", "-m", "des_md5", "-m", "des_md5"}, "2650-261"},
      {{"-c", "a", "-n", "x", "-n", "y"}, "2650-262"},
      {{"-c", "a", "-t", "des_md5", "-t", "des_md5"}, "2650-263"},
      {{"-c", "a", "-k", "00", "-k", "00"}, "2650-279"},
      {{"-c", "a", "-s", "0"}, "2650-264"},
      {{"-c", "a", "-s", "-5"}, "2650-264"},
      {{"-c", "a", "-s", "abc"}, "2650-264"},
      {{"-c", "a", "-x"}, "2650-265"},
      {{"-c", "a", "-i", "-f"}, "2650-267"},
      {{"-c", "a", "-i", "-q"}, "2650-267"},
      {{"-c", "a", "-i", "-t", "des_md5"}, "2650-267"},
      {{"-c", "a", "-n", "x", "-q"}, "2650-268"},
      {{"-c", "a", "-m", "DES_MD5"}, "2650-269"},
      {{"-c", "a", "-m", "des_cbc"}, "2650-269"},
      {{"-c", "a", "-t", "des_md5"}, "2650-270"},
      {{"-c", "a", "-k", "00"}, "2650-270"},
      {{"-c", "a", "-k", "00", "-t", "DES_MD5"}, "2650-271"},
      {{"-c", "a", "-k", "001", "-t", "des_md5"}, "2650-272"},
      {{"-c", "a", "-k", "", "-t", "des_md5"}, "2650-272"},
  };
  for (const Case &c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.exit_code, 4) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find("keycachebuild: Generates/interrogates an on-disk key cache file.\n\nSyntax:"),
              std::string::npos)
        << c.message;
  }
  // A long argument is taken as it stands (no limit of the command's own):
  // the cache file of that name is what fails.
  Result longer = run({"-c", std::string(5000, 'c'), "-i"});
  EXPECT_NE(longer.exit_code, 0);
  // Exit code 4 is what the option errors in the table give, so any other failure shows that the
  // long name got past option parsing.
  EXPECT_NE(longer.exit_code, 4) << longer.err;
  EXPECT_EQ(longer.err.find("2650-925"), std::string::npos) << longer.err;
  // -h wins over the pair -i and -q, which is otherwise a conflict. The text goes to the error
  // output and says "Usage:" where the error cases say "Syntax:".
  Result h = run({"-h", "-i", "-q"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_EQ(h.err.find("keycachebuild: Generates/interrogates an on-disk key cache file.\n\nUsage:"), 0u);
  EXPECT_EQ(h.err.substr(h.err.size() - 2), "\n\n") << "the usage and an empty line";
  // Parsing runs to the end of the line before -h takes effect, so the repeated -c is still found.
  EXPECT_EQ(run({"-h", "-c", "a", "-c", "b"}).exit_code, 4) << "a parse error comes first";
}

TEST_F(Keycachebuild, MessagesComeFromTheCatalogTheSystemFindsAsTemplatesOnly) {
  kz::test::TempDir evil;
  // The text holds conversions for which no arguments exist, so it can only be printed correctly
  // if it is not handed to a printf-style call as the format.
  std::ofstream(evil.file("kzseclib.msg")) << "$set 1\n551 EVIL %s%s%s%s%n\n";
  ASSERT_EQ(std::system(("gencat " + evil.file("kzseclib.cat") + " " + evil.file("kzseclib.msg")).c_str()), 0);
  // A catalog the system finds for the locale is used, its texts only as templates.
  Result translated = run({"-s", "1"}, "", {{"LANG", "C"}, {"NLSPATH", evil.path() + "/%N"}});
  EXPECT_EQ(translated.exit_code, 4);
  EXPECT_EQ(translated.err.find("EVIL "), 0u) << translated.err;
}

}  // namespace
