// Guards the registry commands as an administrator's script uses them, each in a
// private tree (KZ_SR_FS_HOME): tables made, defined, listed and removed, rows added,
// changed by key and by selection and deleted, with every printed line, error record
// and exit code checked; and the frame they share: help, bad options, missing and
// surplus operands, the separators and the trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/support/command_run.h"

namespace {

using cmdrun::Result;

// The path under which a command is expected to name itself in its messages. With HA_BUILD_BIN
// unset it is relative, such as ./reglist-api. The messages are compared whole, so the printed
// program name has to match this string exactly.
std::string bin(const std::string& name) {
  const char* b = std::getenv("HA_BUILD_BIN");
  return std::string(b ? b : ".") + "/" + name;
}

// gtest builds a new fixture object for each test, so each test starts with its own empty tree,
// and a table made in one is unknown in the next. Within a test, the commands build on what
// earlier ones left there.
class RegistryCommands : public ::testing::Test {
 protected:
  // Each command gets the same environment. LC_ALL outranks LANG, so LANG=C settles the message
  // language only while LC_ALL is not set. In NLSPATH, %N stands for the catalog name the command
  // asks for.
  Result run(const std::string& cmd, const std::vector<std::string>& args) {
    // The build's own catalog, found before the one the start command
    // installed for the node, which may come from another tree.
    return cmdrun::run(cmd, args,
                       {{"KZ_SR_FS_HOME", home_.path()}, {"LANG", "C"}, {"NLSPATH", HA_TEST_MSG_DIR "/C/%N"}},
                       {"LC_ALL"});
  }
  // An error record of `cmd` as it reads on standard error.
  static std::string record(const std::string& operand, int code, const std::string& function, int number,
                            const std::string& cmd, const std::string& text) {
    // For operand T, code 5, function sr_open_table and number 200 the record starts
    // ERROR::T::5::sr_open_table::200:: and goes on with the program path. An empty function name
    // leaves its two separators side by side, as in ::5::::0::.
    return "ERROR::" + operand + "::" + std::to_string(code) + "::" + function + "::" + std::to_string(number) +
           "::" + bin(cmd) + ": " + text + "\n";
  }
  // The form without the ERROR:: fields. It implies nothing about the usage text: a surplus
  // operand gets this line alone, while missing column data gets it with the usage on standard
  // output.
  static std::string plain(const std::string& cmd, const std::string& text) { return bin(cmd) + ": " + text + "\n"; }
  // Asks the command itself for its help, so a caller checks that an error prints the same text as
  // -h without fixing the wording here.
  std::string usage(const std::string& cmd) { return run(cmd, {"-h"}).out; }

  // Uses EXPECT and not ASSERT, so a script runs on after a failed step. As later steps depend on
  // the tables and rows left by earlier ones, one fault can bring many failures; the first is the
  // one to read. The status check also prints both streams, which usually explain it.
  void expect(const Result& r, int status, const std::string& out, const std::string& err, const char* what) {
    EXPECT_EQ(r.status, status) << what << "\nstdout: " << r.out << "\nstderr: " << r.err;
    EXPECT_EQ(r.out, out) << what;
    EXPECT_EQ(r.err, err) << what;
  }

  // Tables pass from one command to the next only through this directory, which is why every run
  // has to name it.
  kz::test::TempDir home_;
};

// Written without a leading slash. The commands take both forms, but output differs: definitions
// and reglist-api show /ZEQ/Test, while error texts and the -m listing show ZEQ/Test.
const std::string kTable = "ZEQ/Test";
// Four columns that between them use a key, a default, an array without a default and structured
// data. The doubled separator after y::type::S closes the list of structured fields; the def that
// follows belongs to column Pt again and gives x the value 1 and y the value abc.
const std::string kMake = kTable +
                          "::col::Name::type::S::qual::PK::col::Count::type::I::def::5::col::Tags::type::char_ptr_array"
                          "::col::Pt::type::SD::sd_defn::name::x::type::I::name::y::type::S::::def::[1,abc]";

// One long script whose order matters: the listings, the change counter and the final reglist-api
// all depend on every successful step before them. A step added in the middle that changes the
// table also moves the counter expected near the end.
TEST_F(RegistryCommands, TablesAndRowsThroughTheirWholeLife) {
  expect(run("regtblmake-api", {kMake}), 0, "", "", "make the table");
  // The record quotes the whole operand, definition included, while the message text names just
  // the table.
  expect(run("regtblmake-api", {kMake}), 5, "",
         record(kMake, 5, "sr_create_table", 201, "regtblmake-api",
                "2607-402 Table ZEQ/Test could not be made because it already exists in the current System Registry "
                "working directory."),
         "make it again");

  // A table just made already has a change counter of 1, not 0; the count near the end starts from
  // there.
  const std::string def_table = "TableName::/ZEQ/Test::number_of_columns::4::number_of_rows::0::table_change_counter::1\n";
  const std::string def_cols =
      "col::Name::type::char_ptr::qual::pk::def::\n"
      "col::Count::type::int32::qual::st::def::5\n"
      "col::Tags::type::char_ptr_array::qual::st::def::{}\n"
      "col::Pt::type::sd_ptr::qual::st::def::[1,abc]\n";
  expect(run("regtbldef-api", {"/ZEQ/Test"}), 0, def_table + def_cols, "", "definition, the path with a slash");
  expect(run("regtbldef-api", {"-M", kTable}), 0, def_table, "", "only the table line");
  expect(run("regtbldef-api", {"-p", kTable}), 0, def_cols, "", "only the column lines");
  // The two flags add up instead of excluding each other, so giving both prints the same as giving
  // neither.
  expect(run("regtbldef-api", {"-p", "-M", kTable}), 0, def_table + def_cols, "", "both");
  // -I splits the operand and -D joins the output, independently of each other. The columns follow
  // the operand, Count before Name, not the order in which the table was made.
  expect(run("regtbldef-api", {"-D", ",", "-I", "+", "ZEQ/Test+Count+Name"}), 0,
         "TableName,/ZEQ/Test,number_of_columns,4,number_of_rows,0,table_change_counter,1\n"
         "col,Count,type,int32,qual,st,def,5\ncol,Name,type,char_ptr,qual,pk,def,\n",
         "", "named columns in the order named, other separators");
  // A separator promises a column name, so ending on one is a usage error and not a request for
  // all columns.
  expect(run("regtbldef-api", {kTable + "::"}), 5, usage("regtbldef-api"),
         plain("regtbldef-api", "2607-422 Column name is missing on the command line."), "a trailing separator");
  // Here the command line is well formed and only the name is wrong, so a record appears and no
  // usage text.
  expect(run("regtbldef-api", {kTable + "::Nope"}), 5, "",
         record(kTable + "::Nope", 5, "", 0, "regtbldef-api", "2607-228 Column name Nope was not found in the table."),
         "an unknown column");

  // Tags and Pt are left out and take their defaults, which the listing below shows as {} and
  // [1,abc].
  expect(run("regrowadd-api", {kTable + "::Name::abc::Count::5"}), 0, "", "", "a row");
  // The :: inside {a,b::c} and [2,x::y] must not end the value; splitting there would turn c and y
  // into column names. The pairs also come in another order than the table's columns.
  expect(run("regrowadd-api", {kTable + "::Name::def::Tags::{a,b::c}::Pt::[2,x::y]::Count::7"}), 0, "", "",
         "bracketed values keep the separator");
  expect(run("regrowadd-api", {kTable + "::Name::abc"}), 5, "",
         record(kTable + "::Name::abc", 5, "sr_add_row", 108, "regrowadd-api", "2607-454 Duplicate primary key column value found."),
         "a duplicate key");
  expect(run("regrowadd-api", {kTable + "::Count::1"}), 5, "",
         record(kTable + "::Count::1", 5, "sr_add_row", 107, "regrowadd-api",
                "2607-452 A primary key column value for table ZEQ/Test must be specified."),
         "no key");
  expect(run("regrowadd-api", {kTable + "::Name::x::Size::1"}), 5, "",
         record(kTable + "::Name::x::Size::1", 5, "", 0, "regrowadd-api", "2607-228 Column name Size was not found in the table."),
         "an unknown column");
  // The opening quote makes the value a quoted string, which then runs to the end of the operand
  // without finding its partner.
  expect(run("regrowadd-api", {kTable + "::Name::'open"}), 5, "",
         record(kTable + "::Name::'open", 5, "", 0, "regrowadd-api", "The string value \"'open\" has no closing quote."),
         "an unclosed quote");
  // Pt needs both x and y, and [1] supplies x only. The listing that follows has no row z, so the
  // refusal comes before anything is stored.
  expect(run("regrowadd-api", {kTable + "::Name::z::Pt::[1]"}), 5, "",
         record(kTable + "::Name::z::Pt::[1]", 5, "", 0, "regrowadd-api",
                "2607-359 The structured data value \"[1]\" does not have valid syntax."),
         "a structured value short of its definition changes nothing");

  // Only the two accepted rows may appear: the four refused additions above must have left no
  // trace.
  expect(run("regtbllist-api", {"-s", kTable}), 0, "abc::5::{}::[1,abc]\ndef::7::{a,b::c}::[2,x::y]\n", "", "every row");
  // The operand is table, selection, then the columns to print. -n puts each column's name before
  // its value.
  expect(run("regtbllist-api", {"-n", "-D", ",", "-s", kTable + "::Count==7::Name::Count"}), 0, "Name,def,Count,7\n", "",
         "selected, named, other separator");
  // An empty -D is accepted and runs the fields together, whereas an empty -I is refused in the
  // next test, since an operand cannot be split on nothing.
  expect(run("regtbllist-api", {"-n", "-D", "", "-s", kTable + "::Count==7::Name::Count"}), 0, "NamedefCount7\n", "",
         "an empty output separator");
  // Four colons are two separators with an empty selection between them, which selects every row;
  // Name is then a column and not a condition.
  expect(run("regtbllist-api", {"-m", "-s", kTable + "::::Name"}), 0, "ZEQ/Test::abc\nZEQ/Test::def\n", "",
         "empty selection, one column, table names");
  // Selecting nothing is a success for a listing, with no output. The same result is an error for
  // regrowdel-api below.
  expect(run("regtbllist-api", {"-s", kTable + "::Count==1"}), 0, "", "", "nothing matches");
  expect(run("regtbllist-api", {"-s", kTable + "::::Nope"}), 5, "",
         record(kTable + "::::Nope", 5, "sr_select", 104, "regtbllist-api",
                "2607-362 Invalid column name specified in the column list for table ZEQ/Test."),
         "an unknown column");

  // The key column and its value come first, the doubled separator ends them, and the pairs to set
  // follow. Without that doubling the command could not tell where the key ends.
  expect(run("regfieldset-api", {"-k", kTable + "::Name::abc::::Count::6::Tags::{p,q}"}), 0, "", "", "change by key");
  expect(run("regfieldset-api", {"-k", kTable + "::Name::zzz::::Count::1"}), 5, "",
         record(kTable + "::Name::zzz::::Count::1", 5, "sr_set_fields_by_key", 202, "regfieldset-api",
                "2607-462 The key value was not found in the table."),
         "a key that no row has");
  expect(run("regfieldset-api", {"-k", kTable + "::Nokey::abc::::Count::6"}), 5, "",
         record(kTable + "::Nokey::abc::::Count::6", 5, "", 0, "regfieldset-api",
                "2607-228 Column name Nokey was not found in the table."),
         "a key column that does not exist");
  expect(run("regtbllist-api", {"-s", kTable + "::Name==\"abc\"::Count::Tags"}), 0, "6::{p,q}\n", "", "the change");
  // The change by key has set abc to 6, so Count>6 now matches def alone, which still has 7.
  expect(run("regfieldset-api", {"-s", kTable + "::Count>6::Pt::[9,z]"}), 0, "", "", "change by selection");
  // Both rows match, with 6 and 7. The operand sets the same column that it selects on, and both
  // rows must still end at 1.
  expect(run("regfieldset-api", {"-s", kTable + "::Count>0::Count::1"}), 0, "", "", "change every row");
  // Row abc keeps its default Pt and def keeps its Tags, so a change touches just the columns it
  // names.
  expect(run("regtbllist-api", {"-s", kTable}), 0, "abc::1::{p,q}::[1,abc]\ndef::1::{a,b::c}::[9,z]\n", "",
         "both changes");

  expect(run("regrowdel-api", {"-s", kTable + "::Name==\"abc\""}), 0, "", "", "delete a row");
  // The first delete removed the one matching row, so the same selection now finds none, and that
  // ends with exit code 5.
  expect(run("regrowdel-api", {"-s", kTable + "::Name==\"abc\""}), 5, "",
         record(kTable + "::Name==\"abc\"", 5, "sr_delete_rows", 205, "regrowdel-api",
                "2607-392 No rows were found to satisfy the selection criteria."),
         "delete it again");

  // The table still holds the row def at this point, which lets a later listing check that
  // existing rows receive the default 9.
  expect(run("regcoladd-api", {kTable + "::col::Extra::type::UL::def::9"}), 0, "", "", "a new column");
  expect(run("regcoladd-api", {kTable + "::col::Count::type::I"}), 5, "",
         record(kTable + "::col::Count::type::I", 5, "sr_add_columns", 106, "regcoladd-api",
                "2607-413 Duplicate column name found in column definition data."),
         "a column that exists");
  // The 9 adds up when a change by selection counts once per row: 1 for the new table, 2 rows
  // added, 1 change by key, 1 by Count>6, 2 by Count>0, 1 row deleted and 1 column added. The
  // refused commands add nothing.
  expect(run("regtbldef-api", {"-M", kTable}), 0,
         "TableName::/ZEQ/Test::number_of_columns::5::number_of_rows::1::table_change_counter::9\n", "",
         "the counters after eight changes");
  expect(run("regtbllist-api", {"-s", kTable + "::::Name::Extra"}), 0, "def::9\n", "", "rows take the new default");

  expect(run("regtblmake-api", {"ZEQ/Other::col::K::type::L::qual::pk"}), 0, "", "", "a second table");
  // The names come sorted, Other before Test, though Test was made first.
  expect(run("reglist-api", {"ZEQ"}), 0, "/ZEQ/Other\n/ZEQ/Test\n", "", "list by prefix");
  // The prefix is compared as text and may end in the middle of a name: /ZEQ/T finds /ZEQ/Test and
  // leaves out /ZEQ/Other.
  expect(run("reglist-api", {"/ZEQ/T"}), 0, "/ZEQ/Test\n", "", "list by a longer prefix");
  // Finding no table is not an error: the sentence goes to standard output and the exit code stays
  // 0, so a script has to look at the output to tell.
  expect(run("reglist-api", {"NoSuch"}), 0, "A matching table prefix was not found.\n", "", "no match");
  expect(run("regtbldel-api", {kTable}), 0, "", "", "remove a table");
  expect(run("regtbldel-api", {kTable}), 5, "",
         record(kTable, 5, "sr_delete_table", 200, "regtbldel-api",
                "2607-382 The table ZEQ/Test does not exist in the System Registry."),
         "remove it again");
  expect(run("regtbllist-api", {"-s", kTable}), 5, "",
         record(kTable, 5, "sr_open_table", 200, "regtbllist-api", "2607-015 Table ZEQ/Test not found."),
         "list a table that is gone");
  // The prefix / matches every table, so this also shows that removing Test left its neighbour in
  // place.
  expect(run("reglist-api", {"/"}), 0, "/ZEQ/Other\n", "", "what is left");
}

// Every case must be refused or do nothing, in a tree that holds no tables. Some refusals come
// from the command's own parsing and others from a registry call, which the function name in the
// record tells apart.
TEST_F(RegistryCommands, DefinitionOperandsAreCheckedBeforeTheRegistry) {
  struct Case {
    const char* what;
    std::string cmd;
    std::vector<std::string> args;
    // In this table 3 goes with a misused flag, 4 with operands that are surplus or not
    // recognized, and 5 with an operand whose content is wrong. Giving -k together with -s is the
    // exception: 0, with the usage text and no message.
    int status;
    std::string err;
    // Whether standard output must begin with the usage text. False is checked as strictly as
    // true, so usage printed where none belongs fails as well.
    bool usage;
  } cases[] = {
      {"no primary key", "regtblmake-api", {"T::col::a::type::I"}, 5,
       record("T::col::a::type::I", 5, "sr_create_table", 107, "regtblmake-api",
              "2607-403 No primary key column specified for table T."), false},
      {"table name alone", "regtblmake-api", {"T"}, 5,
       record("T", 5, "sr_create_table", 107, "regtblmake-api", "2607-403 No primary key column specified for table T."),
       false},
      {"two keys", "regtblmake-api", {"T::col::a::type::I::qual::PK::col::b::type::I::qual::pk"}, 5,
       record("T::col::a::type::I::qual::PK::col::b::type::I::qual::pk", 5, "sr_create_table", 108, "regtblmake-api",
              "2607-404 More than one primary key column specified."), false},
      {"unknown type", "regtblmake-api", {"T::col::a::type::Int::qual::PK"}, 5,
       record("T::col::a::type::Int::qual::PK", 5, "sr_create_table", 105, "regtblmake-api",
              "2607-406 A column was specified  with an invalid name, type, qualifier, or default value."), false},
      {"a bad table name", "regtblmake-api", {".T::col::a::type::I::qual::PK"}, 5,
       record(".T::col::a::type::I::qual::PK", 5, "sr_create_table", 102, "regtblmake-api",
              "2607-408 The specified table name .T is not valid."), false},
      {"a token before col", "regtblmake-api", {"T::type::I::col::a"}, 5,
       plain("regtblmake-api", "2607-013 A column was specified with an invalid name, type, qualifier, or default value."),
       true},
      {"an unknown token", "regtblmake-api", {"T::col::a::kind::I"}, 5,
       plain("regtblmake-api", "2607-013 A column was specified with an invalid name, type, qualifier, or default value."),
       true},
      {"a definition with two names and one type", "regtblmake-api",
       {"T::col::s::type::SD::sd_defn::name::x::name::y::type::I::::qual::PK"}, 5,
       plain("regtblmake-api", "2607-352 Invalid structured data definition."), true},
      {"an empty table name", "regtblmake-api", {"::col::a"}, 4,
       plain("regtblmake-api", "2607-003 Not a recognized operand: ::col::a"), true},
      {"two operands", "regtblmake-api", {"A", "B"}, 4, plain("regtblmake-api", "2607-003 Not a recognized operand: A"),
       false},
      {"no column to add", "regcoladd-api", {"T"}, 5, plain("regcoladd-api", "2607-018 No column data given."), true},
      {"a qualifier to add", "regcoladd-api", {"T::col::a::type::I::qual::PK"}, 5,
       plain("regcoladd-api", "2607-013 A column was specified with an invalid name, type, qualifier, or default value."),
       true},
      {"add columns to no table", "regcoladd-api", {"T::col::a::type::I"}, 5,
       record("T::col::a::type::I", 5, "sr_open_table", 200, "regcoladd-api", "2607-015 Table T not found."), false},
      {"rows without columns", "regrowadd-api", {"T"}, 5, plain("regrowadd-api", "2607-018 No column data given."), true},
      {"key form without the doubled separator", "regfieldset-api", {"-k", "T::name::abc"}, 5,
       plain("regfieldset-api", "2607-465 Incorrect format for key column definition name::abc."), true},
      {"two key forms", "regfieldset-api", {"-k", "T::a::1::::b::2", "-k", "T::a::1::::b::2"}, 4,
       plain("regfieldset-api", "2607-355 Invalid command format-too many operands were entered."), true},
      {"key and selection", "regfieldset-api", {"-k", "T::a::1::::b::2", "-s", "T::a==1::b::2"}, 0, "", true},
      {"selection without its separator", "regfieldset-api", {"-s", "T::a==1"}, 5,
       plain("regfieldset-api", "2607-018 No column data given."), true},
      {"selection without pairs", "regfieldset-api", {"-s", "T::a==1::"}, 5,
       record("T::a==1::", 5, "", 0, "regfieldset-api", "2607-018 No column data given."), false},
      {"delete without a selection", "regrowdel-api", {"-s", "T"}, 5,
       plain("regrowdel-api", "2607-393 Selection string is required for this command."), true},
      {"a forgotten separator", "regtbllist-api", {"-D", "-m", "-s", "T"}, 3,
       plain("regtbllist-api", "2607-014 Improper usage of command line flag: -D"), true},
      {"a selection of no table", "regtbllist-api", {"-s", "::Name"}, 4,
       plain("regtbllist-api", "2607-003 Not a recognized operand: ::Name"), false},
      {"a surplus operand", "regtbllist-api", {"-s", "T", "extra"}, 4,
       plain("regtbllist-api", "2607-003 Not a recognized operand: extra"), false},
      {"an empty separator", "regtbldef-api", {"-I", "", "T"}, 3,
       plain("regtbldef-api", "2607-014 Improper usage of command line flag: -I"), true},
      {"list with a bad prefix", "reglist-api", {"a,b"}, 5,
       record("a,b", 5, "sr_list_tables", 102, "reglist-api", "2607-373 The specified path name /a,b is invalid."), false},
  };
  // The cases share one home, which is sound only because none of them makes a table; a case that
  // succeeded could change the result of those after it.
  for (const Case& c : cases) {
    Result r = run(c.cmd, c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out.rfind("Usage:", 0) == 0, c.usage) << c.what << "\n" << r.out;
  }
  // Looks at the tree itself, so a definition that was reported as refused but stored anyway would
  // show up here.
  expect(run("reglist-api", {"/"}), 0, "A matching table prefix was not found.\n", "", "nothing was made");
}

TEST_F(RegistryCommands, TheSharedFrame) {
  struct Cmd {
    const char* name;
    // Without an operand some commands end with 0 and others with 5, yet all of them print the
    // same help text, as the loop checks.
    int missing;  // exit code without an operand
  } cmds[] = {{"regtblmake-api", 0}, {"regcoladd-api", 5}, {"regtbldef-api", 5}, {"regtbllist-api", 0},
              {"regrowadd-api", 0},  {"regfieldset-api", 0}, {"regrowdel-api", 0}, {"reglist-api", 5},
              {"regtbldel-api", 0}};
  // The -h output serves as the reference for the other two runs, so its Usage: start is checked
  // first; otherwise three equally wrong outputs would agree.
  for (const Cmd& c : cmds) {
    Result help = run(c.name, {"-h"});
    EXPECT_EQ(help.status, 0) << c.name;
    EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << c.name << ": " << help.out;
    EXPECT_EQ(help.err, "") << c.name;
    Result bad = run(c.name, {"-Q"});
    EXPECT_EQ(bad.status, 3) << c.name;
    EXPECT_EQ(bad.out, help.out) << c.name;
    EXPECT_NE(bad.err.find("invalid option"), std::string::npos) << c.name << ": " << bad.err;
    Result none = run(c.name, {});
    EXPECT_EQ(none.status, c.missing) << c.name;
    EXPECT_EQ(none.out, help.out) << c.name;
  }
  // reglist-api prints its own usage text, not the set's first message.
  EXPECT_EQ(run("reglist-api", {"-h"}).out,
            "Usage: To list tables with a specified table prefix. \n       reglist-api [-h] [-TV] table_prefix \n");

  // -V shows the home in use; -T traces every registry call.
  Result v = run("regtbldel-api", {"-V", "T"});
  // Table T was never made. Only standard output is compared, which holds the echo of the operand,
  // the home and the announcement, not the outcome of the removal.
  EXPECT_EQ(v.out, "\nCommand Line Input:\nT\n\n\nEnvironment Variables being used are: \nKZ_SR_FS_HOME: " + home_.path() +
                       "\n\nRemoving table T.\n");
  // The prefix matches nothing, but each call still returns 0. The trace pins the order too: open,
  // mount, list, then unmount and close in reverse.
  Result t = run("reglist-api", {"-T", "x"});
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.err,
            "Calling sr_open_tree\nsr_open_tree: return code  0\nCalling sr_mount_local_tree\n"
            "sr_mount_local_tree: return code  0\nCalling sr_list_tables\nsr_list_tables: return code  0\n"
            "Calling sr_unmount_directory\nsr_unmount_directory: return code  0\nCalling sr_close_tree\n"
            "sr_close_tree: return code  0\nProgram exited with code  0\n");

  // An empty KZ_SR_FS_HOME counts as unset: the default tree (only looked at).
  Result d = cmdrun::run("reglist-api", {"-V", "/NoSuchPrefix"}, {{"KZ_SR_FS_HOME", ""}});
  // The exit code is not checked, because it depends on whether the machine running the test has
  // that tree.
  EXPECT_NE(d.out.find("KZ_SR_FS_HOME: /var/kz/IW/registry/local_tree\n"), std::string::npos) << d.out;

  // A home that does not exist: the mount fails with the library's text.
  Result m = cmdrun::run("regtbldel-api", {"T"}, {{"KZ_SR_FS_HOME", home_.path() + "/missing"}});
  EXPECT_EQ(m.status, 1);
  // Compares the start only, up to the error number 102, and leaves the wording after it open.
  EXPECT_EQ(m.err.rfind("ERROR::T::1::sr_mount_local_tree::102::", 0), 0u) << m.err;
}

}  // namespace
