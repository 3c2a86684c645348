// Guards pulsard's service and user logs: file names, the level rule, wrapping at the
// line limit with a ".bak" copy and a prologue, lost-line reports, the catalog's texts
// in the user log, and the logging thread carrying lines in order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_dump.h"
#include "pulsard/log/log_files.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/log/logging_thread.h"
#include "hb_common/util/message_levels.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// in the test that reads it.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search moves on by one character after a hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Counts over the whole process and is not reset between tests. The wrap test expects exactly 1,
// so another test that installs test_prologue would disturb it.
int prologue_calls = 0;
// Logs a message with a known text, so the wrap test can find the prologue's part in the new file.
void test_prologue() {
  ++prologue_calls;
  pulsar_imsg(597, "pulsard", 0L, 4890L);
}

class LogFilesTest : public ::testing::Test {
 protected:
  // LC_ALL and LC_MESSAGES take precedence over LANG, so they are cleared for xx_YY to take
  // effect. With the %L/%N pattern the catalog is looked for at nls/xx_YY/pulsar.cat in the
  // temporary directory, which is where the tests write theirs.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ::setenv("HB_LOGDIR", dir_.path().c_str(), 1);
    ::setenv("KZ_FFDC_ERRLOG", dir_.file("errlog").c_str(), 1);
    ::setenv("KZ_NLSPATH", (dir_.path() + "/nls/%L/%N").c_str(), 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "xx_YY", 1);
    print_level_init();
    pulsar_log_ctx().progname = "pulsard";
    pulsar_log_ctx().group_name = "pulsar";
  }
  // Each case leaves the logs as the next one expects them: closed, with the default
  // limit and no prologue of a test's own.
  void TearDown() override {
    log_close();
    max_log_length = 5000;
    set_service_prologue_part(nullptr);
  }

  // Without a name the service log has no domain suffix; with "d1" its name ends in ".d1". The
  // locale is the one SetUp puts in LANG.
  void open_logs(const char* spname = nullptr) {
    ASSERT_EQ(log_open("pulsar", spname != nullptr, spname, "xx_YY", {.redirect_std_streams = false}), 0)
        << "the daemon could not open its logs in " << dir_.path();
  }

  kz::test::TempDir dir_;
};

TEST_F(LogFilesTest, NamesCarrySubsystemTimeDomainAndLocale) {
  open_logs("d1");
  std::string serv = serv_log_path();
  std::string user = user_log_path();
  EXPECT_EQ(fs::path(serv).parent_path(), fs::path(dir_.path()));
  std::string base = fs::path(serv).filename();
  // "pulsar.<dd>.<hhmmss>.d1"
  EXPECT_EQ(base.rfind("pulsar.", 0), 0u) << base;
  // Day and time differ from run to run, so the length is compared with a pattern of equal width,
  // 19 characters, instead of the text.
  EXPECT_EQ(base.size(), std::string("pulsar.dd.hhmmss.d1").size()) << base;
  EXPECT_EQ(base.substr(base.size() - 3), ".d1") << base;
  EXPECT_EQ(user, serv + ".xx_YY");
  std::string s = slurp(serv);
  EXPECT_NE(s.find("Message Catalog Diagnostic starts here"), std::string::npos);
  EXPECT_NE(s.find("Message Catalog in code : 2523.1.101"), std::string::npos);
  EXPECT_NE(slurp(user).find("Dudavude Rareduve daemon log"), std::string::npos)
      << "the user log did not get its title line";
}

TEST_F(LogFilesTest, LevelRuleKeepsLongMessagesOutAtBaseLevel) {
  open_logs();
  print_info_level = BASE_INFO;
  int long_msg = 0, base_msg = 597;
  // The test takes whichever message first has the long level, so it does not depend on one number
  // keeping its level.
  for (int n = 1; n < kMsgLevelEntries; ++n)
    if (msglvl[n] == LONG_INFO) {
      long_msg = n;
      break;
    }
  ASSERT_NE(long_msg, 0);
  std::string before = slurp(serv_log_path());
  pulsar_imsg(long_msg, "pulsard", 0L, 1L, 2L, 3L, 4L, 5L, 6L);
  EXPECT_EQ(slurp(serv_log_path()), before) << "a long-level message was written at base level";
  // The counterpart of the check above: a base-level message does get through, so the silence
  // before came from the level rule and not from a log that takes nothing.
  pulsar_imsg(base_msg, "pulsard", 3L, 4890L);
  EXPECT_NE(slurp(serv_log_path()).find("pulsard[3]: Using socket Port number = 4890."), std::string::npos);
}

TEST_F(LogFilesTest, ServiceLogWrapsWithBakCopyAndPrologue) {
  // The limit and the prologue are set before the log is opened, so they hold from the first file
  // on. Thirty lines against a limit of 20 pass it once, which makes the current file number 2.
  max_log_length = 20;
  set_service_prologue_part(test_prologue);
  open_logs();
  std::string path = serv_log_path();
  for (int i = 0; i < 30; ++i) ccst_printf("wrap_test", "line %d\n", i);
  ASSERT_TRUE(fs::exists(path + ".bak")) << "no .bak copy after the service log passed its limit";
  EXPECT_EQ(serv_log_file_serial(), 2);
  std::string bak = slurp(path + ".bak");
  std::string cur = slurp(path);
  EXPECT_NE(bak.find("Message Catalog Diagnostic"), std::string::npos) << "the first file should be in .bak";
  std::string first_line = cur.substr(0, cur.find('\n'));
  EXPECT_NE(first_line.find("** Log file number 2. Approximately"), std::string::npos)
      << "the new file must start with its prologue:\n"
      << cur;
  EXPECT_NE(cur.find("Using socket Port number = 4890."), std::string::npos);
  EXPECT_NE(cur.find("** End of prologue. Regular messages start next. **"), std::string::npos);
  EXPECT_EQ(prologue_calls, 1);
  // Every line went to one of the two files; none was lost or doubled.
  for (int i = 0; i < 30; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    EXPECT_EQ(count_of(bak, line) + count_of(cur, line), 1) << line;
  }
  // A further wrap replaces the older .bak.
  for (int i = 0; i < 40; ++i) ccst_printf("wrap_test", "more %d\n", i);
  // Forty more lines pass the limit of 20 at least once more. How often exactly depends on the
  // lines the prologue takes, so the test asks for a minimum.
  EXPECT_GE(serv_log_file_serial(), 3);
  // The diagnostic heading was in the first file, so its absence shows that a later file has taken
  // that file's place as the backup.
  EXPECT_EQ(slurp(path + ".bak").find("Message Catalog Diagnostic"), std::string::npos)
      << "only one older file is kept";
}

TEST_F(LogFilesTest, LostLinesAreReportedAtTheNextWrite) {
  open_logs();
  // No write really fails here: the loss of 3 lines is entered directly, and the report has to
  // come out with the next line written.
  log_count_lost_lines(1, 3);
  ccst_printf("lost_test", "after the loss\n");
  std::string s = slurp(serv_log_path());
  EXPECT_NE(s.find("2523-380 ** Approximately 3 write attempts failed on file " + serv_log_path()),
            std::string::npos)
      << s;
}

TEST_F(LogFilesTest, UserLogGetsCatalogTextsAndRefusesMismatchedFormats) {
  // Message 8 takes its arguments with the types they are passed in. Message 12 reads the third
  // one with %3$d although the call below passes the text "zz", so using the translation would
  // treat a pointer as a number.
  dir_.write("nls/xx_YY/pulsar.cat",
             "$set 1\n"
             "8 %1$s[%2$ld]: 2523-007 %3$s: KEIN gueltiges -%4$s Flag.\\n\n"
             "12 %1$s[%2$ld]: 2523-011 Parameter %3$d unbekannt.\\n\n");
  open_logs();
  print_error("get_command_line_arguments", 8, "pulsard", 0L, "abc", "a");
  print_error("get_command_line_arguments", 12, "pulsard", 0L, "zz");
  std::string user = slurp(user_log_path());
  std::string serv = slurp(serv_log_path());
  EXPECT_NE(user.find("2523-007 abc: KEIN gueltiges -a Flag."), std::string::npos) << user;
  // The service log does not follow the locale, so the same call gives the German text in one file
  // and the English one in the other.
  EXPECT_NE(serv.find(" get_command_line_arguments pulsard[0]: 2523-007 abc: Not a valid -a flag; positive"),
            std::string::npos)
      << "the service log keeps the built-in wording with the function name:\n"
      << serv;
  // Message 12's translation reads its text argument as a number: the built-in text stands in.
  EXPECT_NE(user.find("2523-011 Unrecognized parameter 'zz'."), std::string::npos) << user;
}

// An error that the protocol reports with its arguments: the service log gets the
// built-in wording, the user log the catalog's, both filled in from the arguments.
TEST_F(LogFilesTest, ErrorsWithArgumentsTakeTheCatalogsWording) {
  dir_.write("nls/xx_YY/pulsar.cat",
             "$set 1\n"
             "98 %1$s[%2$ld]: 2523-097 JOIN abgelaufen; PROCLAIM kam von %3$s.\\n\n");
  open_logs();
  // Message 98 has a built-in text, so the caller's wording must not appear in the service log.
  // Message 1 in the next call has none, and there the caller's text is what gets written.
  print_error_args("check_state_3p", 98, 3, "engine's own text\n", {msg_arg::text("(10.0.0.9:0x28000001)")});
  print_error_args("somewhere", 1, 0, "2523-000 a text of its own\n", {});
  const std::string user = slurp(user_log_path());
  const std::string serv = slurp(serv_log_path());
  EXPECT_NE(user.find("pulsard[3]: 2523-097 JOIN abgelaufen; PROCLAIM kam von (10.0.0.9:0x28000001)."),
            std::string::npos)
      << user;
  EXPECT_NE(serv.find(" check_state_3p pulsard[3]: 2523-097 JOIN time has expired. PROCLAIM message was sent by "
                      "(10.0.0.9:0x28000001)."),
            std::string::npos)
      << serv;
  EXPECT_EQ(serv.find("engine's own text"), std::string::npos);
  EXPECT_NE(serv.find(" somewhere pulsard[0]: 2523-000 a text of its own"), std::string::npos)
      << "a number without a built-in text keeps the caller's text:\n" << serv;
}

TEST_F(LogFilesTest, CatalogOfAnotherVersionIsRefused) {
  // Entry 501 is the version of the catalog. It differs from the code's 2523.1.101, so log_open
  // reports 1, yet the user log exists and holds the explanation.
  dir_.write("nls/xx_YY/pulsar.cat", "$set 1\n501 2523.1.999\n");
  EXPECT_EQ(log_open("pulsar", false, nullptr, "xx_YY", {.redirect_std_streams = false}), 1);
  EXPECT_NE(slurp(user_log_path()).find("Message catalog version doesn't match code version"), std::string::npos);
}

// The message about a user log that cannot be opened names the error-log entry made
// for it, so the two can be matched.
TEST_F(LogFilesTest, UserLogThatCannotBeOpenedIsReportedWithItsEntryId) {
  // The locale names a directory that is not there.
  EXPECT_EQ(log_open("pulsar", false, nullptr, "no_such_dir/xx", {.redirect_std_streams = false}), 1);
  // The service log is open in spite of the failure, so the message about the user log can be read
  // there.
  const std::string serv = slurp(serv_log_path());
  std::smatch m;
  // The group captures what stands between the brackets and would match nothing at all too, so an
  // empty id is checked for separately.
  ASSERT_TRUE(std::regex_search(serv, m, std::regex("Unable to open user log file [^\n]*no_such_dir/xx, FFDC id \\[([^\\]]*)\\]")))
      << serv;
  EXPECT_FALSE(m[1].str().empty()) << "the message names no entry:\n" << serv;
  EXPECT_NE(slurp(dir_.file("errlog")).find(m[1].str()), std::string::npos)
      << "the id is not that of an error-log entry";
}

TEST_F(LogFilesTest, LoggingThreadCarriesLinesInOrderFromSeveralThreads) {
  open_logs();
  log_thread_init();
  ASSERT_TRUE(logging_thread_on.load());
  // Makes sure that lines from this thread really take the queue; with direct writing the rest of
  // the test would pass without trying it.
  ASSERT_TRUE(should_send_log_message_to_sh_Q());
  std::string long_text(450, 'x');
  ccst_printf("order_test", "main first %s\n", long_text.c_str());
  std::thread other([] {
    for (int i = 0; i < 50; ++i) ccst_printf("order_test", "other %d\n", i);
  });
  for (int i = 0; i < 50; ++i) ccst_printf("order_test", "main %d\n", i);
  other.join();
  // The main thread hands over what it still holds in its private queue while the logging thread
  // is there to write it. The other thread has been joined by now, so no more lines are being
  // added.
  flush_private_log_queue();
  log_thread_terminate(true);
  EXPECT_FALSE(logging_thread_on.load());
  std::string s = slurp(serv_log_path());
  EXPECT_NE(s.find("main first " + long_text + "\n"), std::string::npos)
      << "a text longer than one queue piece came out broken";
  std::size_t last = 0;
  for (int i = 0; i < 50; ++i) {
    std::size_t p = s.find("main " + std::to_string(i) + "\n");
    ASSERT_NE(p, std::string::npos) << "main thread line " << i << " lost";
    // Positions must grow strictly from line to line. That is asked of the main thread's lines
    // alone; those of the other thread may be mixed in anywhere and are checked for presence
    // below.
    EXPECT_GT(p, last) << "main thread lines out of order at " << i;
    last = p;
  }
  for (int i = 0; i < 50; ++i) EXPECT_NE(s.find("other " + std::to_string(i) + "\n"), std::string::npos);
  // Back to direct writing after the stop.
  ccst_printf("order_test", "after stop\n");
  EXPECT_NE(slurp(serv_log_path()).find("after stop"), std::string::npos);
}

TEST_F(LogFilesTest, DumpAndIdentifierHelpers) {
  open_logs();
  // The level is raised so that the level rule does not hold back the dump.
  print_info_level = LONG_INFO;
  // One byte more than a row of 16, so the dump needs a second row with a single byte: 'A' + 16 is
  // 'Q', hex 51. That row is padded so that its text column lines up with the full one.
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>('A' + i);
  std::string before = slurp(serv_log_path());
  log_dump_mem(bytes, 0);
  EXPECT_EQ(slurp(serv_log_path()), before) << "a dump of 0 bytes wrote something";
  log_dump_mem(bytes, 17);
  std::string s = slurp(serv_log_path()).substr(before.size());
  EXPECT_NE(s.find(" 41424344 45464748 494A4B4C 4D4E4F50 |ABCDEFGHIJKLMNOP|"), std::string::npos) << s;
  EXPECT_NE(s.find(" 51                                  |Q|"), std::string::npos) << s;

  GSid_t ids[9];
  const char* texts[9];
  for (int i = 0; i < 9; ++i) {
    ids[i].w[0] = htonl(0x0A000001u + static_cast<unsigned>(i));
    ids[i].w[1] = 0x12u;
    // The pointers are kept without copying the text, on purpose: the buffers are used in turn, so
    // a caller can hold eight results at a time. The ninth call overwrites the first text, while
    // the second is still intact.
    texts[i] = print_GSid(ids[i]);
  }
  EXPECT_STREQ(texts[1], "(10.0.0.2:0x      12)");
  EXPECT_STREQ(texts[0], "(10.0.0.9:0x      12)") << "the ninth call reuses the first call's buffer";
}

}  // namespace
