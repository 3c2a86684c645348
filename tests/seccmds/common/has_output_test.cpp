// The check commands' output modes (normal, brief, probe with its level),
// the filter of error messages by id and its syntax check, and catalog texts
// used only as templates: a translated catalog made with gencat is used, and
// a hostile one (conversions that do not match, %n) prints its inserts
// safely instead of reading or writing through them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>

#include "seccmds/common/hascmd_output.h"
#include "seccmds/common/dvxkrb5_texts.h"
#include "seccmds/common/kzhba_texts.h"
#include "seccmds/common/kzseclib_texts.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using seccmd::g_has_output;

struct Printed {
  std::string out, err;
};

// g_has_output is one global for the whole process, filled by position below: probe, brief, output
// level, filter list. Clearing it before and after each case keeps a mode from leaking into the
// next test.
class HasOutput : public ::testing::Test {
 protected:
  void SetUp() override { g_has_output = {}; }
  void TearDown() override { g_has_output = {}; }

  Printed print(int level, int msgnum) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    seccmd::kzhas_cmd_print_msg(cat, "hostauthcheck", level, msgnum, "/etc/file");
    Printed p;
    p.out = ::testing::internal::GetCapturedStdout();
    p.err = ::testing::internal::GetCapturedStderr();
    return p;
  }
  Printed print_error(int msgnum) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    seccmd::kzhas_cmd_print_errmsg(cat, "hostauthcheck", msgnum, "hostauthcheck", "/etc/thl", "-t");
    Printed p;
    p.out = ::testing::internal::GetCapturedStdout();
    p.err = ::testing::internal::GetCapturedStderr();
    return p;
  }
  // Not opened in this fixture, unlike the one in TranslatedCatalog; the texts expected here are
  // the built-in ones.
  seccmd::Catalog cat{seccmd::kzseclib_source()};
};

TEST_F(HasOutput, EachModeShowsTheLevelsItKeeps) {
  // Level 2 is the probe-only level: normal mode drops it but keeps 3. Brief keeps 0 and 5. In the
  // probe rows a line shows when its level is at least outlevel: 2 against 2 shows, 2 against 3
  // does not, 7 against 4 does.
  struct Case {
    int probe, brief, outlevel, level;
    bool shown;
  } cases[] = {
      // normal: everything but probe-only lines
      {0, 0, 0, 0, true}, {0, 0, 0, 1, true}, {0, 0, 0, 2, false}, {0, 0, 0, 3, true}, {0, 0, 0, 5, true},
      // brief: summaries and result lines only
      {0, 1, 0, 0, true}, {0, 1, 0, 1, false}, {0, 1, 0, 2, false}, {0, 1, 0, 3, false}, {0, 1, 0, 5, true},
      // probe: by effective level against the output level
      {1, 0, 1, 2, true}, {1, 0, 2, 2, true}, {1, 0, 3, 2, false}, {1, 0, 3, 1, false}, {1, 0, 3, 3, true},
      {1, 0, 4, 3, false}, {1, 0, 4, 4, true}, {1, 0, 4, 7, true},
  };
  for (const Case &c : cases) {
    g_has_output = {c.probe, c.brief, c.outlevel, nullptr};
    Printed p = print(c.level, 397);
    EXPECT_EQ(!p.out.empty(), c.shown) << "probe " << c.probe << " brief " << c.brief << " outlevel "
                                       << c.outlevel << " level " << c.level << ": " << p.out;
    EXPECT_TRUE(p.err.empty());
  }
}

TEST_F(HasOutput, ProbeModePrefixesEveryLineWithTheSeverity) {
  g_has_output = {1, 0, 1, nullptr};
  // Level 3 maps to Attention. The text has an inner line end, and what follows it needs the
  // prefix as well.
  Printed attention = print(3, 404);  // two lines
  EXPECT_EQ(attention.out,
            "hostauthcheck:Attention     :                  Status:  Attention - Permissions not as expected,\n"
            "hostauthcheck:Attention     :                           Expected -r--------\n");
  EXPECT_EQ(print(4, 398).out.rfind("hostauthcheck:Internal Error:", 0), 0u);
  EXPECT_EQ(print(5, 398).out.rfind("hostauthcheck:Trace         :", 0), 0u);
  Printed error = print_error(467);
  // The prefix is 29 characters: 13 for the command name, a colon, 14 for the padded severity, a
  // colon. Each step lands just behind a line end; the walk stops when the final line end is the
  // last character and at equals size().
  for (std::size_t at = 0; at < error.err.size(); at = error.err.find('\n', at) + 1)
    EXPECT_EQ(error.err.compare(at, 29, "hostauthcheck:Error         :"), 0) << error.err;
  EXPECT_EQ(seccmd::kzhas_cmd_msg_probe_format("a\nb", "H:"), "H:a\nH:b");
}

TEST_F(HasOutput, FilteredErrorIdsAreSilencedInformationNever) {
  g_has_output = {0, 0, 0, "2650-999,2650-931"};
  // The filter works on the printed id, not on the message number: 467 prints as 2650-931, 473 as
  // 2650-929. The matching id stands second in the list, so comparing the first entry alone would
  // fail here.
  EXPECT_TRUE(print_error(467).err.empty()) << "2650-931 is filtered";
  EXPECT_NE(print_error(473).err.find("2650-929"), std::string::npos) << "other ids still print";
  g_has_output.summaryout = 1;
  EXPECT_FALSE(print_error(473).err.empty()) << "errors ignore brief mode";
}

TEST_F(HasOutput, FilterListsMustHoldIdsOfTheFormXxxxDashYyy) {
  // The dash must be the fifth of eight characters: 26501-93 and 265-0931 have the right length
  // but a misplaced dash. The other characters need not be digits, as abcd-efg passes. An empty
  // entry, in the middle or after a last comma, spoils the whole list.
  struct Case {
    const char *list;
    int rc;
  } cases[] = {
      {"2650-931", 0}, {"2650-931,2650-929", 0}, {"2650-93", 4},  {"26501-93", 4},
      {"2650-931,,2650-929", 4}, {"2650-931,", 4}, {"abcd-efg", 0}, {"265-0931", 4},
  };
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(seccmd::kzhas_cmd_parse_filtered_msgs(cat, "hostauthlocal", c.list), c.rc) << c.list;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("2650-941") != std::string::npos, c.rc != 0) << c.list << ": " << err;
  }
}

TEST_F(HasOutput, NumbersOutsideTheTableGiveTheBadIdText) {
  for (int n : {0, 566, -3, 100000})
    EXPECT_STREQ(seccmd::kzseclib_text(n), "Bad message id for message set kzseclib_msg") << n;
  // The insert carries conversions of its own; they come out literally, so the filled-in text is
  // not used as a format again.
  EXPECT_EQ(cat.format(420, "host%s%n%d"), "\n                Identity:  host%s%n%d\n")
      << "an insert is printed as it stands";
}

// A catalog compiled with gencat, found through NLSPATH.
class TranslatedCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of this statement, so gencat finds the whole source
    // on disk. 420 is a fitting translation; 397 asks for a number where the insert is a string,
    // for a second insert that is not passed, and for a write through %n.
    std::ofstream(dir.file("kzseclib.msg")) << "$set 1\n"
                                            << "420 Identitaet: %1$s\n"
                                            << "397 Datei %1$d und %2$s und %n%s%s%s%s%s\n";
    std::string cmd = "gencat " + dir.file("kzseclib.cat") + " " + dir.file("kzseclib.msg");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    setenv("NLSPATH", (dir.path() + "/%N").c_str(), 1);
    cat.open();
  }
  void TearDown() override {
    cat.close();
    unsetenv("NLSPATH");
  }
  kz::test::TempDir dir;
  seccmd::Catalog cat{seccmd::kzseclib_source()};
};

TEST_F(TranslatedCatalog, TranslationsAreUsedAndCannotReachBeyondTheInserts) {
  // The built-in text starts with a line end and indentation, so this exact match proves that the
  // translation was used.
  EXPECT_EQ(cat.format(420, "node1"), "Identitaet: node1");
  // 397's built-in text has one string insert: the translation's other
  // conversions print nothing harmful.
  std::string s = cat.format(397, "/etc/x");
  EXPECT_EQ(s.find("Datei"), 0u) << s;
  EXPECT_NE(s.find("/etc/x"), std::string::npos) << s;
  EXPECT_EQ(cat.format(398), seccmd::kzseclib_text(398)) << "a message the catalog lacks";
}

// The catalogs the build makes with gencat hold every built-in text exactly
// (blanks, tabs, line ends and backslashes survive the escaping).
TEST(BuiltCatalogs, HoldEveryBuiltInTextUnchanged) {
  const char *dir = std::getenv("SECCMD_MSG_DIR");
  ASSERT_NE(dir, nullptr);
  // The path has %N for the catalog name but no %L, so the locale has no influence on which file
  // is found.
  setenv("NLSPATH", (std::string(dir) + "/C/%N").c_str(), 1);
  struct Source {
    const char *file;
    const char *(*text)(int);
    bool (*has)(int);
    int count;
  } sources[] = {{"kzseclib.cat", seccmd::kzseclib_text, seccmd::kzseclib_has_text, seccmd::kKzseclibCount},
                 {"kzhba.cat", seccmd::kzhba_text, seccmd::kzhba_has_text, 200},
                 {"dvxKRB5.cat", seccmd::dvxkrb5_text, seccmd::dvxkrb5_has_text, 200}};
  for (const Source &src : sources) {
    nl_catd cd = catopen(src.file, 0);
    ASSERT_NE(cd, reinterpret_cast<nl_catd>(-1)) << src.file;
    int checked = 0;
    for (int n = 1; n < src.count; ++n) {
      if (!src.has(n)) continue;
      // catgets returns its last argument when the message is absent, so a lost message shows up
      // as (missing) in the failure.
      EXPECT_STREQ(catgets(cd, 1, n, "(missing)"), src.text(n)) << src.file << " message " << n;
      ++checked;
    }
    // Guards against a scan that finds nothing to compare and so passes.
    EXPECT_GT(checked, 5) << src.file;
    catclose(cd);
  }
  unsetenv("NLSPATH");
}

}  // namespace
