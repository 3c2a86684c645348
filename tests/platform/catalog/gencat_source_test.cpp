// The gencat source written from built-in texts: the characters gencat would
// otherwise read differently, and the file a msgsrc program writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/catalog/gencat_source.h"

namespace {

// Blanks become octal only at the ends of a text: both blanks before "lead" turn into \040, while
// the two inside "in  side" stay. Newline and tab get letter escapes, and other control bytes
// three octal digits, so 0x7f gives \177.
TEST(GencatSource, SpecialCharactersAreEscaped) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"plain text", "plain text"},
      {"back\\slash", "back\\\\slash"},
      {"line\n", "line\\n"},
      {"a\tb", "a\\tb"},
      {"  lead", "\\040\\040lead"},
      {"trail ", "trail\\040"},
      {"in  side", "in  side"},
      {"bell\a del\x7f", "bell\\007 del\\177"},
      {"2633-003 Attribute \"%1$s\" is read-only.\n", "2633-003 Attribute \"%1$s\" is read-only.\\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kz::catalog::gencat_escape(c.text), c.escaped) << c.text;
}

TEST(GencatSource, TheProgramWritesEveryMessageButTheReservedOne) {
  const char* const texts[] = {"Reserved: DO NOT USE!", "one\n", " two"};
  // Set number 3 and three texts: index 0 is left out, so the output holds "$set 3" and the ids 1
  // and 2.
  const kz_msg_table_t table = {"ZEQ.Test.cat", 3, 3, texts, "bad id %d"};
  // mkdtemp fills in the X's in place, so the template must be a writable array.
  char dir[] = "/tmp/gencat_source_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/ZEQ.Test.msg";
  char prog[] = "test_msgsrc";
  char* argv[] = {prog, path.data(), nullptr};
  EXPECT_EQ(kz::catalog::gencat_source_main(table, "test_msgsrc", 2, argv), 0);
  std::stringstream got;
  got << std::ifstream(path).rdbuf();
  EXPECT_EQ(got.str(), "$ ZEQ.Test.cat: written from the built-in texts\n$set 3\n1 one\\n\n2 \\040two\n");

  // The path is still in argv here, so the argument count alone decides: status 2 for wrong usage,
  // 1 for a file that cannot be written.
  EXPECT_EQ(kz::catalog::gencat_source_main(table, "test_msgsrc", 1, argv), 2) << "no output file named";
  std::string missing = std::string(dir) + "/no/such/dir/x.msg";
  char* argv2[] = {prog, missing.data(), nullptr};
  EXPECT_EQ(kz::catalog::gencat_source_main(table, "test_msgsrc", 2, argv2), 1);
  ::unlink(path.c_str());
  ::rmdir(dir);
}

}  // namespace
