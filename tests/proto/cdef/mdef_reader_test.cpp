// Guards the resource-manager definition reader: a good file gives every field
// (quoted values unescaped, keywords ORed), a missing file is no error, and each
// malformed line gives its code with the line, column and name the error names.
#include <gtest/gtest.h>

#include "proto/cdef/mdef_reader.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace kz::cdef;

// Runs definition text through parse_mdef and, from a temporary directory, through read_mdef, and
// checks the RmDef or the MdefError that comes back. This text serves both ways in, so the file
// path is tested against input already known to parse. It mixes accepted oddities: words after the
// stanza name, both comment styles, a blank line and a line with only a quoted slash. The second
// test feeds one broken definition at a time and expects no RmDef at all.
const char* kGood =
    "# test manager\n"
    "ResourceManager   trailing words are ignored\n"
    "\tClassKey=0x1F\n"
    "  StartCommand=\"/usr/sbin/norq/bin/testrmd -n \\\"a b\\\" \\\\x\"   # after the quote: ignored\n"
    "\tStopCommand=/bin/stop // comment\n"
    "\tStartTime=010\n"
    "\n"
    "   \" / \"\n"
    "\tProperties=MkDirs,ReqIPStat,AutoStart\n"
    "\tUserName=root\n"
    "\tStartCondition=\"/var/kz/online flag\"\n";

TEST(MdefReader, AGoodFileGivesEveryField) {
  std::unique_ptr<RmDef> d;
  MdefError err;
  // Asserted, because the fields are read through the pointer right after.
  ASSERT_EQ(parse_mdef(kGood, "TestRM", &d, &err), kMdefOk) << err.line << ":" << err.position << " " << err.name;
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "TestRM");
  EXPECT_EQ(d->classkey, 0x1F);
  EXPECT_EQ(d->start_cmd, "/usr/sbin/norq/bin/testrmd -n \"a b\" \\x");
  EXPECT_EQ(d->stop_cmd, "/bin/stop");
  EXPECT_EQ(d->start_time, 8) << "a leading 0 is octal";
  EXPECT_EQ(d->props, kMkDirs | kReqIPStat | kAutoStart);
  EXPECT_EQ(d->user_name, "root");
  EXPECT_EQ(d->condition_name, "/var/kz/online flag");

  kz::test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  EXPECT_EQ(read_mdef(dir.path(), "Absent", &d, &err), kMdefOk);
  // The pointer still held the definition parsed above, so this also shows that read_mdef clears
  // it.
  EXPECT_FALSE(d) << "a manager without a definition file has no definition";
  // The file name is the manager's name followed by .mdef.
  dir.write("TestRM.mdef", kGood);
  EXPECT_EQ(read_mdef(dir.path(), "TestRM", &d, &err), kMdefOk);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->classkey, 0x1F);
}

TEST(MdefReader, MalformedLinesGiveTheirCodeAndPlace) {
  const std::string head = "ResourceManager\n";
  const std::string base = "\tClassKey=1\n\tStartCommand=a\n\tStopCommand=b\n\tStartTime=1\n";
  const struct {
    std::string text;
    int code;
    // Columns count from 1 and the leading tab is one column: in "\tClassKey=12abc" the value
    // starts at 11 and the first bad character is at 13. Position 0 means that the error concerns
    // the line or the definition as a whole.
    std::uint32_t line, position;
    const char* name;
  } cases[] = {
      {head + base + "ResourceManager\n", kMdefSecondStanza, 6, 0, "ResourceManager"},
      {"\tClassKey=1\n", kMdefNoStanza, 1, 0, "ResourceManager"},
      {head + " ClassKey = 1\n", kMdefNoEquals, 2, 10, ""},
      {head + "\tClassKey\n", kMdefNoEquals, 2, 10, ""},
      {head + "\tClassKeys=1\n", kMdefUnknownAttribute, 2, 2, "ClassKeys"},
      {"Manager\n", kMdefBadStanza, 1, 0, "Manager"},
      {head + "\tClassKey=\n", kMdefEmptyValue, 2, 11, ""},
      {head + "\tClassKey= 1\n", kMdefEmptyValue, 2, 11, ""},
      {head + base + "\tClassKey=2\n", kMdefRepeated, 6, 0, "ClassKey"},
      {head + "\tClassKey=12abc\n", kMdefBadValue, 2, 13, ""},
      {head + "\tClassKey=70000\n", kMdefBadValue, 2, 11, ""},
      {head + "\tStartCommand=a b\n", kMdefBadValue, 2, 16, ""},
      {head + "\tStartCommand=\"a\\nb\"\n", kMdefBadValue, 2, 17, ""},
      {head + "\tProperties=MkDirs,Fast\n", kMdefUnknownKeyword, 2, 20, "Fast"},
      {head + "\tProperties=AutoStart,AutoStart\n", kMdefRepeatedKeyword, 2, 23, "AutoStart"},
      {head + "\tStartCommand=a\"b\n", kMdefQuoting, 2, 16, ""},
      {head + "\tStartCommand=\"\n", kMdefQuoting, 2, 15, ""},
      {head + "\tStartCommand=\"open\n", kMdefQuoting, 2, 15, ""},
      {head + "\tClassKey=1\n\tStartCommand=a\n", kMdefMissing, 3, 0, "StopCommand"},
      {head + base + "\tProperties=MkDirs\n", kMdefMissing, 6, 0, "UserName"},
      {head + "\tStartCommand=" + std::string(1100, 'x') + "\n", kMdefBadValue, 2, 1024, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<RmDef> d;
    MdefError err;
    EXPECT_EQ(parse_mdef(c.text, "M", &d, &err), c.code) << c.text;
    // A failed parse hands out nothing, not even the attributes read before the bad line.
    EXPECT_FALSE(d) << c.text;
    EXPECT_EQ(err.line, c.line) << c.text;
    EXPECT_EQ(err.position, c.position) << c.text;
    EXPECT_EQ(err.name, c.name) << c.text;
  }
}

}  // namespace
