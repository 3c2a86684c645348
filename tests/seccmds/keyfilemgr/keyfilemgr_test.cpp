// keyfilemgr on real typed key files: keys added with and without a version
// (the value from the command line, standard input or a file), listed with
// their values, deleted except the active one; the failures an
// administrator meets (wrong type, missing version, bad values, too long
// values refused rather than cut) with their messages and exit codes; and
// the file read back by the topology daemon's reader.
#include <gtest/gtest.h>

#include <string>

#include "command.h"
#include "pulsard/signing/key_file_keys.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using seccmdtest::count;
using seccmdtest::Result;

// Fixture that gives each test a new temporary directory, so the key file does not exist until a
// test's first add creates it. Tests drive the real command through run() and then look at exit
// code, output and file bytes; within one test the steps share the file and depend on the state
// left by earlier ones.
class Keyfilemgr : public ::testing::Test {
 protected:
  // The C locale is forced through both variables because the tests compare message and listing
  // text literally. The input becomes the command's standard input, which matters when the value
  // is given as "-k -".
  Result run(const std::vector<std::string> &args, const std::string &input = "") {
    return seccmdtest::run("keyfilemgr", args, {{"LANG", "C"}, {"LC_ALL", "C"}}, input);
  }
  std::string file() const { return tmp.file("keys"); }
  kz::test::TempDir tmp;
};

// Sixteen hex digits make the 8 bytes a DES key needs, the length the listing reports.
constexpr const char *kKey1 = "0123456789abcdef";
// Upper case on purpose: the listing shows this value in lower case, so it is printed from the
// stored bytes and not from the text that was typed.
constexpr const char *kKey2 = "FEDCBA9876543210";

TEST_F(Keyfilemgr, KeysAreAddedListedAndReadByTheTopologyDaemon) {
  // The type is typed in upper case here and in lower case in the next add; both must be accepted
  // as the same type, listed as des_md5.
  Result a1 = run({"-a", "-f", file(), "-t", "DES_MD5", "-k", kKey1, "-v", "1"});
  ASSERT_EQ(a1.exit_code, 0) << a1.err;
  EXPECT_EQ(a1.out + a1.err, "") << "a successful add prints nothing";
  // Without -v the command picks the version itself, one above the highest: the file holds version
  // 1, so this key becomes 2. The newline that ends the input must not count as part of the value.
  Result a2 = run({"-a", "-f", file(), "-t", "des_md5", "-k", "-"}, std::string(kKey2) + "\n");
  ASSERT_EQ(a2.exit_code, 0) << a2.err;

  Result listed = run({"-l", "-f", file()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // The whole text is compared, so spacing and order count too: the file header comes first, then
  // the keys with the newest version at the top.
  EXPECT_EQ(listed.out,
            "==================================================\n"
            "Key File Path Name:     " + file() + "\n"
            "Key Type Name:          des_md5\n"
            "                        MD5 formatted message digests\n"
            "                        DES encryption of digests\n"
            "Number of keys in file: 2\n"
            "Active Key Version:     2\n"
            "--------------------------------------------------\n"
            "Key Type Name:          des_md5\n"
            "                        MD5 formatted message digests\n"
            "                        DES encryption of digests\n"
            "Key Version Number:     2\n"
            "Key Value Length:       8\n"
            "Key Value:              fedcba9876543210\n"
            "--------------------------------------------------\n"
            "Key Type Name:          des_md5\n"
            "                        MD5 formatted message digests\n"
            "                        DES encryption of digests\n"
            "Key Version Number:     1\n"
            "Key Value Length:       8\n"
            "Key Value:              0123456789abcdef\n"
            "==================================================\n");
  Result shown = run({"-l", "-f", file(), "-v", "2"});
  ASSERT_EQ(shown.exit_code, 0);
  EXPECT_NE(shown.out.find("Key Value:              fedcba9876543210\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("Number of keys"), std::string::npos) << "one version: no file header";

  // The daemon's reader must agree with the command on the layout: two keys, and index 0 is the
  // newest version, not the first one added.
  KeyFileKeys keys;
  ASSERT_TRUE(keys.read(file()));
  ASSERT_EQ(keys.count(), 2u);
  EXPECT_EQ(keys.key(0).version, 2);
  // The value is raw bytes without a terminator, so both strings are built with an explicit length
  // of 8.
  EXPECT_EQ(std::string(static_cast<const char *>(keys.key(0).value), 8),
            std::string("\xfe\xdc\xba\x98\x76\x54\x32\x10", 8));
  int code = 0;
  EXPECT_EQ(read_newest_key_version(file(), code), 2);

  // A value from a file, and an add together with a listing of the whole file.
  seccmdtest::write_file(tmp.file("value"), "00112233445566778899aabbccddeeff\n", 0600);
  // The value file holds 32 hex digits, which is 16 bytes and half of what the type needs, so the
  // add is refused with 4.
  Result other = run({"-a", "-f", tmp.file("aes"), "-t", "aes256_md5", "-k", "@" + tmp.file("value"), "-v", "3",
                      "-l"});
  EXPECT_EQ(other.exit_code, 4) << "an AES key is 32 bytes: " << other.err;
  // 64 digits give the required 32 bytes.
  seccmdtest::write_file(tmp.file("value"), std::string(64, 'a') + "\n", 0600);
  // In this combination -v names the version to add and does not narrow the listing: the header
  // with the active version is printed, unlike with "-l -v 2" above.
  other = run({"-a", "-f", tmp.file("aes"), "-t", "aes256_md5", "-k", "@" + tmp.file("value"), "-v", "3", "-l"});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_NE(other.out.find("AES 256-bit encryption of digests"), std::string::npos);
  EXPECT_NE(other.out.find("Active Key Version:     3"), std::string::npos);
}

TEST_F(Keyfilemgr, DeletesKeepTheActiveKeyAndCheckTypeAndVersion) {
  ASSERT_EQ(run({"-a", "-f", file(), "-t", "des_md5", "-k", kKey1, "-v", "1"}).exit_code, 0);
  ASSERT_EQ(run({"-a", "-f", file(), "-t", "des_md5", "-k", kKey2, "-v", "2"}).exit_code, 0);
  // A byte copy taken before the refused delete, to show that a refusal does not rewrite the file.
  const std::string before = seccmdtest::read_file(file());

  // Version 2 is the highest and therefore the active key, which may not be deleted.
  Result active = run({"-d", "-f", file(), "-v", "2"});
  EXPECT_EQ(active.exit_code, 9);
  EXPECT_NE(active.err.find("2650-565"), std::string::npos);
  EXPECT_EQ(seccmdtest::read_file(file()), before) << "the file is unchanged";

  // The file holds des_md5 keys, so a different -t stops the delete although version 1 exists. The
  // message repeats the type as it was typed, in mixed case.
  Result type = run({"-d", "-f", file(), "-v", "1", "-t", "AES256_md5"});
  EXPECT_EQ(type.exit_code, 4);
  EXPECT_NE(type.err.find("2650-564"), std::string::npos);
  EXPECT_NE(type.err.find("Key type specified by the command user: AES256_md5\n"), std::string::npos);
  EXPECT_NE(type.err.find("keyfilemgr: Displays and manages"), std::string::npos) << "usage after a 4";

  // Exit code 9 is also what deleting the active key gives; the message number tells the two
  // apart.
  Result missing = run({"-d", "-f", file(), "-v", "7"});
  EXPECT_EQ(missing.exit_code, 9);
  EXPECT_NE(missing.err.find("2650-567"), std::string::npos);
  Result list7 = run({"-l", "-f", file(), "-v", "7"});
  EXPECT_EQ(list7.exit_code, 9);
  EXPECT_NE(list7.err.find("Requested version number: 7"), std::string::npos);

  // This succeeds because the refused deletes above left version 1 in place. The listing after it
  // covers the whole file and counts the one key that remains.
  Result del = run({"-d", "-f", file(), "-v", "1", "-t", "des_md5", "-l"});
  ASSERT_EQ(del.exit_code, 0) << del.err;
  EXPECT_NE(del.out.find("Number of keys in file: 1"), std::string::npos);

  // Version 2 is still in the file, and an add never replaces an existing version.
  Result dup = run({"-a", "-f", file(), "-t", "des_md5", "-k", kKey1, "-v", "2"});
  EXPECT_EQ(dup.exit_code, 9);
  EXPECT_NE(dup.err.find("2650-563"), std::string::npos);
  // 48 digits are the 24 bytes of a triple DES key, so the value itself is good and the type alone
  // causes the failure. The message is that of the mismatched delete, but the exit code is 27
  // instead of 4.
  Result other_type = run({"-a", "-f", file(), "-t", "3des_md5", "-k", std::string(48, '1')});
  EXPECT_EQ(other_type.exit_code, 27);
  EXPECT_NE(other_type.err.find("2650-564"), std::string::npos);
  Result nofile = run({"-l", "-f", tmp.file("none")});
  EXPECT_EQ(nofile.exit_code, 37);
  EXPECT_NE(nofile.err.find("2650-561"), std::string::npos);
}

TEST_F(Keyfilemgr, CommandLineErrorsInOneTable) {
  // An even number of valid hex digits, so neither the odd-count nor the bad-digit check can be
  // what refuses it.
  const std::string longkey(1026, 'a');
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    // Text that must occur somewhere in standard error; it may be a message number, or the part of
    // a message that names the options.
    const char *message;
  } cases[] = {
      {{}, 4, "2650-548"},
      {{"-l", "-l", "-f", "x"}, 4, "2650-549 keyfilemgr Failure: The following option was specified more\nthan once:\n\t -l\n"},
      {{"-a", "-d", "-f", "x", "-t", "des_md5", "-k", "00", "-v", "1"}, 4, "\t -a and -d\n"},
      {{"-a", "-f", "x", "-t", "des_md5"}, 4, "2650-548"},
      {{"-d", "-f", "x"}, 4, "2650-548"},
      {{"-l"}, 4, "2650-548"},
      {{"-a", "-f", "x", "-t", "des-md5", "-k", "00"}, 4, "2650-552"},
      {{"-a", "-f", "x", "-t", "des_md5", "-k", "00", "-v", "12a"}, 4, "2650-553"},
      {{"-a", "-f", "x", "-t", "des_md5", "-k", "012"}, 4, "2650-554"},
      {{"-a", "-f", "x", "-t", "des_md5", "-k", "0g"}, 4, "2650-554"},
      {{"-a", "-f", "x", "-t", "des_md5", "-k", longkey}, 4, "2650-555"},
      // A path longer than 4096 characters is cut to them: the library
      // refuses the name it is given.
      {{"-a", "-f", std::string(5000, 'f'), "-t", "des_md5", "-k", "00"}, 4, "Failing routine name: sec_write_typed_key"},
      {{"-a", "-f", "x", "-t", "des_md5", "-k", "@/nonexistent/key"}, 4, "2650-568"},
      // An empty value is no value given; an unknown option is no success.
      {{"-a", "-f", "x", "-t", "des_md5", "-k", ""}, 4, "2650-548"},
      {{"-Y"}, 4, "2650-550"},
  };
  for (const Case &c : cases) {
    Result r = run(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0] + "... " + std::to_string(c.args.size());
    EXPECT_EQ(r.exit_code, c.exit_code) << what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
    // The rows for an odd digit count and for a bad digit expect this message exactly once, all
    // others not at all. Wrapping one side in std::string makes this a comparison of text, not of
    // pointers.
    EXPECT_EQ(count(r.err, "2650-554"), c.message == std::string("2650-554") ? 1 : 0) << what << ": once";
    EXPECT_NE(r.err.find("keyfilemgr: Displays and manages"), std::string::npos) << what;
  }
  Result help = run({"-h"});
  EXPECT_EQ(help.exit_code, 0);
  // Position 0 means that no error message precedes the usage text, which goes to standard error
  // even when it was asked for.
  EXPECT_EQ(help.err.find("keyfilemgr: Displays and manages"), 0u);
  Result unknown = run({"-x", "-a", "-f", tmp.file("k"), "-t", "des_md5", "-k", "0011223344556677"});
  EXPECT_EQ(unknown.exit_code, 4) << "an unknown option is reported, the rest still done, and no success";
  EXPECT_NE(unknown.err.find("2650-550"), std::string::npos);
  EXPECT_NE(unknown.err.find("keyfilemgr: Displays and manages"), std::string::npos);
  EXPECT_EQ(run({"-l", "-f", tmp.file("k")}).exit_code, 0) << "the key was added";
}

}  // namespace
