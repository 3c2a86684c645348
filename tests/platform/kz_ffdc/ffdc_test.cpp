// Guards the first-failure library: every entry gets a fresh, non-empty id, is appended
// to the error-log file whole (also from many threads and two processes at once) and its text and detail
// read back; the system-log text is built from the template's detail records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/kz_ffdc/errlog_entry.h"
#include "platform/kz_ffdc/ffdc.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using kz::ffdc::decode_entry;
using kz::ffdc::ErrlogEntry;

// The library is steered by environment variables, which outlive a test, so SetUp sets or clears
// all three before each one. Otherwise the disable flag or size limit of one test would reach the
// next.
class FfdcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    log_ = dir_.file("log/errlog");
    ::setenv("KZ_FFDC_ERRLOG", log_.c_str(), 1);
    ::unsetenv("KZ_FFDC_DISABLE");
    ::unsetenv("KZ_FFDC_ERRLOG_SIZE");
  }
  // Reads a log back on the rule that one line is one entry. A line that does not decode fails the
  // test but is skipped, so the rest can still be compared; the check is an EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::vector<ErrlogEntry> entries(const std::string& name = "log/errlog") {
    std::vector<ErrlogEntry> out;
    std::istringstream in(dir_.read(name));
    std::string line;
    while (std::getline(in, line)) {
      auto e = decode_entry(line);
      EXPECT_TRUE(e.has_value()) << "unreadable error-log line: " << line;
      if (e) out.push_back(*e);
    }
    return out;
  }
  kz::test::TempDir dir_;
  std::string log_;
};

TEST_F(FfdcTest, EntryIsWrittenWithItsIdTextAndDetail) {
  fc_eid_t id;
  // The id starts as junk without a terminator, so the checks below depend on the call writing
  // both the characters and the closing NUL.
  std::memset(id, 'x', sizeof id);
  // Tab and newline are here on purpose: a raw newline in the detail would split the entry over
  // two lines of the log. The length passed is sizeof minus 1, 10 bytes, which leaves out the NUL.
  const char detail[] = "disk\tfull\n";
  int rc = fc_log_error_1(id, nullptr, "peergrpd", "NORQ", "trace.cpp", "1.7", 42, 0, FC_TYPE_ERROR, 0,
                          detail, sizeof detail - 1, nullptr, "Log %s failed with %d%%", "/var/x", 28);
  EXPECT_EQ(rc, FC_SUCCESS);
  ASSERT_TRUE(fc_eid_is_set(id)) << "the caller got no first-failure id to quote";
  EXPECT_EQ(std::strlen(id), static_cast<size_t>(FC_EID_CHARS));
  auto es = entries();
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].id, id);
  EXPECT_EQ(es[0].text, "Log /var/x failed with 28%");
  EXPECT_EQ(es[0].detail, std::string(detail, sizeof detail - 1));
  EXPECT_EQ(es[0].program, "peergrpd");
  EXPECT_EQ(es[0].file, "trace.cpp");
  EXPECT_EQ(es[0].line, 42);
  EXPECT_EQ(es[0].type, FC_TYPE_ERROR);
}

TEST_F(FfdcTest, ReturnCodesTellWhatHappened) {
  fc_eid_t id, first;
  ASSERT_EQ(fc_log_error_1(first, nullptr, "p", "c", "f", "v", 1, 0, 2, 0, "d", 1, nullptr, "x"), FC_SUCCESS);
  // The entry is still made without detail; the return code only reports that none was given. The
  // id of the first entry goes in as the associated one and is read back from es[1] below.
  EXPECT_EQ(fc_log_error_1(id, first, "p", "c", "f", "v", 1, 0, 2, 0, nullptr, 0, nullptr, "no detail"),
            FC_NO_DETAIL_DATA);
  EXPECT_TRUE(fc_eid_is_set(id));
  // Detail is missing here too, yet the code for the attached file wins over FC_NO_DETAIL_DATA.
  // The test does not create /tmp/dump.1; it checks that the name is recorded.
  EXPECT_EQ(fc_log_error_1(id, nullptr, "p", "c", "f", "v", 1, 0, 2, 0, nullptr, 0, "/tmp/dump.1", "with file"),
            FC_ATTACHED_FILE_KEPT);
  auto es = entries();
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[1].assoc, first) << "the associated id must link the entries";
  EXPECT_EQ(es[2].attached, "/tmp/dump.1");

  ::setenv("KZ_FFDC_DISABLE", "1", 1);
  EXPECT_EQ(fc_log_error_1(id, nullptr, "p", "c", "f", "v", 1, 0, 2, 0, nullptr, 0, nullptr, "off"), FC_LOG_DISABLED);
  // The variable still held the id of the previous call, so this passes only if a disabled call
  // clears it.
  EXPECT_FALSE(fc_eid_is_set(id)) << "no entry was made, so no id may be handed out";
  ::unsetenv("KZ_FFDC_DISABLE");

  // The error log cannot be written (its directory is a file): the id still comes back.
  dir_.write("blocker", "x");
  std::string bad = dir_.file("blocker/errlog");
  ::setenv("KZ_FFDC_ERRLOG", bad.c_str(), 1);
  EXPECT_EQ(fc_log_error_1(id, nullptr, "p", "c", "f", "v", 1, 0, 2, 0, "d", 1, nullptr, "lost?"), FC_NO_ERRLOG_FILE);
  // The disabled call left this id cleared, so a set id must come from the failed write itself.
  EXPECT_TRUE(fc_eid_is_set(id));
}

TEST_F(FfdcTest, PercentNInTextIsNeverFormatted) {
  fc_eid_t id;
  const char* text = "evil %n %s";  // e.g. a caller's finished text holding user data
  // The text is a format by the interface; this case hands it one that must not be.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  EXPECT_EQ(fc_log_error_1(id, nullptr, "p", "c", "f", "v", 1, 0, 1, 0, "d", 1, nullptr, text), FC_SUCCESS);
#pragma GCC diagnostic pop
  auto es = entries();
  ASSERT_EQ(es.size(), 1u);
  // A text containing %n is stored as it came. Its %s stays as well, which matters because the
  // call passed no argument for it.
  EXPECT_EQ(es[0].text, "evil %n %s");
}

TEST_F(FfdcTest, IdsAreUniqueAcrossThreadsAndEveryEntryIsWhole) {
  constexpr int kThreads = 8, kEach = 200;
  ::setenv("KZ_FFDC_ERRLOG_SIZE", "67108864", 1);  // no wrap: every entry stays in one file
  // The outer vector gets its full size before the threads start, so each thread grows only its
  // own inner vector and no lock is needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      // Each thread writes 3000 copies of one letter, 'a' for thread 0 up to 'h' for thread 7, so
      // a foreign letter in a text reveals interleaved writes. The 1600 texts come to about 4.8
      // MB, far below the size limit set above.
      std::string long_text(3000, 'a' + t);
      for (int i = 0; i < kEach; ++i) {
        fc_eid_t id;
        // The return code is not looked at here; a lost entry shows up in the count of the file's
        // entries below.
        fc_log_error_1(id, nullptr, "p", "c", "f", "v", i, 0, 1, 0, "d", 1, nullptr, "%s", long_text.c_str());
        ids[t].push_back(id);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& v : ids)
    for (auto& id : v) {
      EXPECT_EQ(id.size(), static_cast<size_t>(FC_EID_CHARS));
      all.insert(id);
    }
  // The set drops duplicates, so only distinct ids bring it to 8 * 200 = 1600.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach)) << "two entries got the same first-failure id";
  auto es = entries();
  ASSERT_EQ(es.size(), static_cast<size_t>(kThreads * kEach)) << "entries were lost or torn";
  for (auto& e : es) {
    EXPECT_TRUE(all.count(e.id));
    EXPECT_EQ(e.text.size(), 3000u);
    EXPECT_EQ(e.text.find_first_not_of(e.text[0]), std::string::npos) << "two entries' texts were mixed";
  }
}

TEST_F(FfdcTest, TwoProcessesAppendWholeEntries) {
  ::setenv("KZ_FFDC_ERRLOG_SIZE", "67108864", 1);
  constexpr int kEach = 300;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    // The child must leave through _exit. If it ran on, it would fork again in this loop and go
    // through the parent's checks and the fixture's clean-up.
    kids[k] = fork();
    if (kids[k] == 0) {
      std::string text(2000, k ? 'p' : 'q');
      for (int i = 0; i < kEach; ++i) {
        fc_eid_t id;
        // A failed gtest check in the child would not reach the parent, so the exit status carries
        // the result: any code other than 0 becomes exit status 1.
        if (fc_log_error_1(id, nullptr, "p", "c", "f", "v", i, 0, 1, 0, "d", 1, nullptr, "%s", text.c_str()) != 0) _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t p : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(p, &st, 0), p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a reporting process failed to log";
  }
  auto es = entries();
  ASSERT_EQ(es.size(), 2u * kEach) << "entries of two processes were lost or mixed";
  std::set<std::string> ids;
  for (auto& e : es) {
    ids.insert(e.id);
    EXPECT_EQ(e.text.find_first_not_of(e.text[0]), std::string::npos);
  }
  // Both children start from a copy of the same memory, so an id built only from state inside the
  // process would come out twice.
  EXPECT_EQ(ids.size(), 2u * kEach) << "two processes handed out the same id";
}

TEST_F(FfdcTest, FullLogMovesToBackupAndKeepsEveryEntry) {
  ::setenv("KZ_FFDC_ERRLOG_SIZE", "65536", 1);
  // 100 texts of 1000 characters are at least 100000 bytes, more than the limit of 65536, so the
  // log must be moved at least once.
  std::string text(1000, 'z');
  for (int i = 0; i < 100; ++i) {
    fc_eid_t id;
    ASSERT_EQ(fc_log_error_1(id, nullptr, "p", "c", "f", "v", i, 0, 1, 0, "d", 1, nullptr, "%s", text.c_str()), FC_SUCCESS);
  }
  auto now = entries(), old = entries("log/errlog.bak");
  EXPECT_FALSE(old.empty()) << "a full error log was not moved to its .bak copy";
  EXPECT_LE(dir_.read("log/errlog").size(), 65536u);
  // The loop index was passed as the source line, so 99 marks the last entry written: it belongs
  // at the end of the live log, not in the backup.
  EXPECT_EQ(now.back().line, 99);
}

TEST(FfdcSyslogText, BuiltFromTemplateDetailRecords) {
  // The first number of each record is the field's length in bytes, and the fields follow each
  // other without gaps: COUNT at 0 to 3, FLAGS at 4 and 5, WHERE at 6 to 15, which makes the 16
  // bytes of data.
  const fc_err_detail_t details[] = {
      {4, 5, 73, "COUNT", FC_ERROR_DETAIL_DEC},
      {2, 5, 74, "FLAGS", FC_ERROR_DETAIL_HEX},
      {10, 5, 75, "WHERE", FC_ERROR_DETAIL_ALPHA},
  };
  const fc_err_tbl_t tmpl = {0, "GS_ERROR_ER", 5, 17, "Internal error at 50%", 3, details};
  unsigned char data[16] = {};
  std::uint32_t count = 1234;
  std::memcpy(data, &count, 4);
  data[4] = 0xab;
  data[5] = 0x01;
  // The literal is split because "\x013" would be read as one hex escape. The control byte comes
  // out as a blank, and the zero bytes after the 3 are not printed.
  std::memcpy(data + 6, "node\x01" "3", 6);
  char buf[946];
  ASSERT_EQ(fc_mk_syslog_msg_1(&tmpl, reinterpret_cast<char*>(data), 16, buf, sizeof buf, KZ_CATD_NONE), FC_SUCCESS);
  EXPECT_STREQ(buf, "GS_ERROR_ER: Internal error at 50%% COUNT: 1234 FLAGS: ab01 WHERE: node 3");

  // Detail shorter than the template: only the bytes given are read.
  ASSERT_EQ(fc_mk_syslog_msg_1(&tmpl, reinterpret_cast<char*>(data), 5, buf, sizeof buf, KZ_CATD_NONE), FC_SUCCESS);
  // Five bytes fill COUNT and give FLAGS one byte, so it prints "ab"; WHERE gets none and even its
  // name is left out.
  EXPECT_STREQ(buf, "GS_ERROR_ER: Internal error at 50%% COUNT: 1234 FLAGS: ab");

  // A small buffer is filled and terminated, never overrun, and a "%%" pair is not split.
  char small[36];
  std::memset(small, 'Q', sizeof small);
  // The buffer is said to hold 35 bytes. The text up to "50" takes 33 characters, so one more
  // would fit before the NUL, but the "%%" pair needs two and is dropped whole.
  ASSERT_EQ(fc_mk_syslog_msg_1(&tmpl, nullptr, 0, small, 35, KZ_CATD_NONE), FC_SUCCESS);
  EXPECT_STREQ(small, "GS_ERROR_ER: Internal error at 50");
  // This byte lies just past the size passed in and must keep its filler.
  EXPECT_EQ(small[35], 'Q');

  EXPECT_EQ(fc_mk_syslog_msg_1(nullptr, nullptr, 0, buf, sizeof buf, KZ_CATD_NONE), FC_BAD_ARGUMENT);
}

TEST(FfdcInit, RepeatedAndInheritedInitialisation) {
  kz::test::TempDir dir;
  std::string log = dir.file("sub/dir/errlog");
  ::setenv("KZ_FFDC_ERRLOG", log.c_str(), 1);
  ::unsetenv("KZ_FFDC_ENV");
  EXPECT_EQ(fc_init_1(0), FC_SUCCESS);
  EXPECT_EQ(fc_init_1(0), FC_ALREADY_INITIALIZED);
  // The variable was cleared above, so its value here comes from the initialisation, which exports
  // the log path to child processes.
  EXPECT_STREQ(std::getenv("KZ_FFDC_ENV"), log.c_str()) << "children would not learn the error log";
}

}  // namespace
