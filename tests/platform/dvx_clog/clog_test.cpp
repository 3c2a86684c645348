// Guards the cluster log library: records of both insert forms read back field by
// field, texts from outside never used as formats, concurrent writers whose records
// never mix, the size bound with its ".bak" file, and the refusals (names that would
// steer the file, unknown types, error-log records without their template, records
// too long), each with its error text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dvx_clog/clog.h"
#include "platform/dvx_clog/clog_record.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

// Uses up the error: the text is copied, then both the text and the error are released, so a
// caller must not touch err afterwards. A null error gives an empty string.
std::string error_text(cu_error_t* err) {
  std::string s;
  char* text = nullptr;
  if (err && cu_get_errmsg_1(err, &text) == 0 && text) s = text;
  cu_rel_errmsg_1(text);
  cu_rel_error_1(err);
  return s;
}

class ClusterLog : public ::testing::Test {
 protected:
  // The log goes into a subdirectory that the tests do not create themselves.
  void SetUp() override { ::setenv("KZ_CLOG_DIR", (dir_.path() + "/clog").c_str(), 1); }
  void TearDown() override {
    ::unsetenv("KZ_CLOG_DIR");
    ::unsetenv("KZ_CLOG_MAX_SIZE");
  }
  std::vector<kz::clog::Record> records(const char* lpp = "dvx.server") {
    return kz::clog::decode_log(dir_.read("clog/" + std::string(lpp) + ".log"));
  }
  kz::test::TempDir dir_;
};

// Type 4 is a plain record and type 1 an error-log record. The second one takes its template and
// detail file from the environment, so clog_set_error_log_info has to come before it.
TEST_F(ClusterLog, RecordsReadBackFieldByField) {
  clog_env_t env = 0;
  ASSERT_EQ(clog_init(&env, "_NFD", "dvx.server", "ZEQ.NodeFleet.cat", 1), 0);
  // Here the inserts are C varargs typed by the format, so %3$d takes a real int. clog_rec_texts
  // below takes an array of strings instead.
  ASSERT_EQ(clog_rec(env, "nodefleet.cpp", 77, "%I", 4, 49, "2655-049 %1$s: %2$s (%3$d)", "fn", "text\twith tab", 5), 0);
  const char* fields[] = {"a", "b\nc"};
  ASSERT_EQ(clog_set_error_log_info(env, 1234, "/tmp/detail", 1), 0);
  ASSERT_EQ(clog_rec_texts(env, "script.sh", 3, "1.1", 1, 7, "fields %2$s then %1$s, count %d", fields, 2), 0);
  auto r = records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].component, "_NFD");
  EXPECT_EQ(r[0].catalog, "ZEQ.NodeFleet.cat");
  EXPECT_EQ(r[0].type, 4);
  EXPECT_EQ(r[0].message_id, 49);
  EXPECT_EQ(r[0].file, "nodefleet.cpp");
  EXPECT_EQ(r[0].line, 77);
  EXPECT_EQ(r[0].sccs_id, "%I");
  EXPECT_EQ(r[0].text, "2655-049 fn: text\twith tab (5)");
  EXPECT_EQ(r[0].detail_file, "") << "a plain record carries no error-log data";
  EXPECT_EQ(r[1].type, 1);
  EXPECT_EQ(r[1].template_id, 1234);
  EXPECT_EQ(r[1].detail_file, "/tmp/detail");
  // %2$s takes "b\nc" and %1$s takes "a". The unnumbered %d counts on its own from the first
  // insert, so it prints "a" again, as text.
  EXPECT_EQ(r[1].text, "fields b\nc then a, count a") << "every insert a text, filling the conversions in order";
  EXPECT_EQ(r[1].pid, static_cast<long>(::getpid()));
  EXPECT_EQ(clog_fini(env), 0);
  EXPECT_EQ(clog_fini(env), CLOG_E_INVALID);
}

TEST_F(ClusterLog, ATextFromOutsideIsNeverAFormat) {
  clog_env_t env = 0;
  ASSERT_EQ(clog_init(&env, "c", "l", "cat", 1), 0);
  // More conversions than inserts, a "%n" and a far positional one: printed as they stand.
  ASSERT_EQ(clog_rec_texts(env, "f", 1, "s", 4, 1, "%s %s %d %n %99$s %f", nullptr, 0), 0);
  const char* one[] = {"x"};
  ASSERT_EQ(clog_rec_texts(env, "f", 1, "s", 4, 1, "%s|%s|%d", one, 1), 0);
  auto r = records("l");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[0].text.find("%99$s"), std::string::npos) << r[0].text;
  // Searching backwards from position 0 tests only the start: the one insert fills the first
  // conversion, and what the two unfilled ones print is left open.
  EXPECT_EQ(r[1].text.rfind("x|", 0), 0u) << r[1].text;
}

// 800 records with a payload of 200 bytes make at least 160000 bytes, more than twice the 65536
// allowed, so the log is started again at least twice while all threads share one environment.
TEST_F(ClusterLog, ConcurrentWritersKeepRecordsWhole) {
  ::setenv("KZ_CLOG_MAX_SIZE", "65536", 1);
  clog_env_t env = 0;
  ASSERT_EQ(clog_init(&env, "c", "busy", "cat", 1), 0);
  const int kThreads = 8, kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::string payload(200, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) {
        // Thread and index make each record's first word unique, for example "3:42", so a lost
        // boundary or a doubled record shows when the words are counted.
        std::string n = std::to_string(t) + ":" + std::to_string(i);
        const char* f[] = {n.c_str(), payload.c_str()};
        EXPECT_EQ(clog_rec_texts(env, "f", i, "s", 4, t, "%1$s %2$s", f, 2), 0);
      }
    });
  for (auto& th : threads) th.join();
  auto now = kz::clog::decode_log(dir_.read("clog/busy.log"));
  auto old = kz::clog::decode_log(dir_.read("clog/busy.log.bak"));
  std::set<std::string> seen;
  for (const auto* list : {&old, &now})
    for (const auto& r : *list) seen.insert(r.text.substr(0, r.text.find(' ')));
  EXPECT_GT(old.size(), 0u) << "the log passed its size and was started again";
  EXPECT_LE(dir_.read("clog/busy.log").size(), 65536u);
  // Records before the last restart but one are gone; the rest are all whole.
  EXPECT_EQ(seen.size(), now.size() + old.size()) << "every line is one whole record";
  // The last record written, some thread's final one, survives every restart.
  bool last_kept = false;
  // Which thread finishes last is open, but the last record written must be that thread's number
  // 99, so finding any thread's 99 is enough.
  for (int t = 0; t < kThreads; ++t) last_kept |= seen.count(std::to_string(t) + ":" + std::to_string(kEach - 1)) > 0;
  EXPECT_TRUE(last_kept) << "no thread's final record is in the log";
}

TEST_F(ClusterLog, RefusalsSayWhy) {
  clog_env_t env = 0;
  for (const char* bad : {"../up", "a/b", ".hidden", ""})
    EXPECT_EQ(clog_init(&env, "c", bad, "cat", 1), CLOG_E_INVALID) << bad;
  cu_error_t* err = nullptr;
  // The failed clog_init gave no environment to ask, so its error comes from the cu library. Later
  // failures are read from the environment itself.
  ASSERT_EQ(cu_get_error_1(&err), 0);
  EXPECT_NE(error_text(err).find("plain names"), std::string::npos);

  ASSERT_EQ(clog_init(&env, "c", "l", "cat", 1), 0);
  EXPECT_EQ(clog_get_error(env), nullptr) << "no failure yet";
  EXPECT_EQ(clog_rec_texts(env, "f", 1, "s", 3, 1, "x", nullptr, 0), CLOG_E_TYPE);
  EXPECT_NE(error_text(clog_get_error(env)).find("3 is not a valid message type"), std::string::npos);
  EXPECT_EQ(clog_rec_texts(env, "f", 1, "s", 2, 1, "x", nullptr, 0), CLOG_E_NO_ERRLOG);
  // The insert alone is as long as a whole record may be, so the other fields push it over the
  // limit.
  std::string huge(CLOG_MAX_RECORD, 'h');
  const char* f[] = {huge.c_str()};
  EXPECT_EQ(clog_rec_texts(env, "f", 1, "s", 4, 1, "%s", f, 1), CLOG_E_TOOLONG);
  EXPECT_EQ(clog_rec_texts(999, "f", 1, "s", 4, 1, "x", nullptr, 0), CLOG_E_INVALID);
  EXPECT_TRUE(records("l").empty()) << "nothing refused was written";
}

// Backslash, tab and newline in a text must survive the round trip, because tabs separate the
// fields of a line.
TEST(ClusterLogRecord, MalformedLinesAreNotRecords) {
  kz::clog::Record r;
  r.time = "t";
  r.text = "a\\b\tc\n";
  r.pid = 12;
  std::string line = kz::clog::encode_record(r);
  kz::clog::Record back;
  ASSERT_TRUE(kz::clog::decode_record(line, &back));
  EXPECT_EQ(back.text, r.text);
  // In order: an empty line, one field too many, the last field cut off, a process id that is no
  // number, and an unknown escape.
  for (const std::string& bad : {std::string(""), line + "\textra", line.substr(0, line.rfind('\t')),
                                 std::string(line).replace(line.find("\t12\t"), 4, "\tx1\t"), line + "\\q"})
    EXPECT_FALSE(kz::clog::decode_record(bad, &back)) << bad;
}

}  // namespace
