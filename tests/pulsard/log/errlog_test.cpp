// Guards pulsard's error-log entries: detail fields laid out by the template, ids
// returned to the caller, requests carried whole (a 64-bit record address) by the
// logging thread, attached dump files numbered 0..9, and the assertion report.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kz_ffdc/errlog_entry.h"
#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_files.h"
#include "pulsard/log/logging_thread.h"
#include "hb_common/util/message_levels.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

class ErrlogTest : public ::testing::Test {
 protected:
  // The environment is set before print_level_init and before a test opens the logs, so that both
  // the logs and the error log land in the test's own directory. The run directory set here is
  // what the assertion test later finds in its entry.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ::setenv("HB_LOGDIR", dir_.path().c_str(), 1);
    ::setenv("KZ_FFDC_ERRLOG", dir_.file("errlog").c_str(), 1);
    ::unsetenv("HB_NO_ERRLOG_TO_LOGGING_THREAD");
    print_level_init();
    pulsar_log_ctx().service_name = "pulsar";
    pulsar_log_ctx().rundir = "/var/ha/run/pulsar.test";
  }
  void TearDown() override { log_close(); }
  // Reads the error log from disk afresh at each call. Lines that do not decode are skipped, so
  // the counts checked by the tests are of well-formed entries.
  std::vector<kz::ffdc::ErrlogEntry> entries() {
    std::vector<kz::ffdc::ErrlogEntry> out;
    std::istringstream in(dir_.read("errlog"));
    std::string line;
    while (std::getline(in, line))
      if (auto e = kz::ffdc::decode_entry(line)) out.push_back(*e);
    return out;
  }
  // The standard streams are left alone, so that the test's own output still reaches the terminal.
  void open_logs() { ASSERT_EQ(log_open("pulsar", false, nullptr, "C", {.redirect_std_streams = false}), 0); }
  kz::test::TempDir dir_;
};

TEST_F(ErrlogTest, EntryCarriesTemplateFieldsAndReturnsItsId) {
  open_logs();
  Hb_FFDC_Id id;
  int exit_value = 13, sig = 0, core = 0, pid = 4242;
  // After the field count of 6 come pairs of length and pointer: integers are passed by address,
  // text as the string itself. The fields then start at offsets 0, 4, 8, 12, 16 and 36, and end at
  // 36 + 50 = 86.
  print_errlog(__FILE__, __LINE__, "1.41", TS_NIM_DIED_ER, 1, id, nullptr, 6, 4, &exit_value, 4, &sig, 4, &core, 4,
               &pid, 20, "eth0", 50, "/usr/sbin/norq/bin/ipnetmon");
  ASSERT_TRUE(fc_eid_is_set(id)) << "the caller got no first-failure id to quote";
  auto es = entries();
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].id, id);
  EXPECT_EQ(es[0].program, "pulsar");
  EXPECT_EQ(es[0].component, "norq");
  EXPECT_EQ(es[0].type, 1);
  ASSERT_EQ(es[0].detail.size(), 86u) << "six fields of 4+4+4+4+20+50 bytes";
  int v;
  std::memcpy(&v, es[0].detail.data(), 4);
  EXPECT_EQ(v, 13);
  std::memcpy(&v, es[0].detail.data() + 12, 4);
  EXPECT_EQ(v, 4242);
  EXPECT_EQ(std::string(es[0].detail.data() + 16, 4), "eth0");
  // The text field starts at 16 and "eth0" takes four bytes, so byte 20 is the first of the
  // filling.
  EXPECT_EQ(es[0].detail[20], '\0') << "text fields are filled with zero bytes";
  EXPECT_NE(es[0].text.find("TS_NIM_DIED_ER"), std::string::npos) << es[0].text;
  EXPECT_NE(es[0].text.find("eth0"), std::string::npos) << es[0].text;
}

TEST_F(ErrlogTest, LoggingThreadWritesQueuedRequestsUnlessKeptOnCaller) {
  open_logs();
  log_thread_init();
  Hb_FFDC_Id id;
  // Filled with junk first, so an empty id afterwards proves that the call cleared it.
  std::memset(id, 'x', sizeof id);
  print_errlog(__FILE__, __LINE__, "1.8.1.50", TS_LOGFILE_ER, 1, id, nullptr, 1, 100, "/queued/path");
  EXPECT_FALSE(fc_eid_is_set(id)) << "a queued entry leaves the caller's id empty";

  ::setenv("HB_NO_ERRLOG_TO_LOGGING_THREAD", "", 1);
  print_errlog(__FILE__, __LINE__, "1.8.1.50", TS_LOGFILE_ER, 1, id, nullptr, 1, 100, "/direct/path");
  EXPECT_TRUE(fc_eid_is_set(id)) << "with HB_NO_ERRLOG_TO_LOGGING_THREAD the id is filled";
  // The thread is stopped before the error log is read; otherwise the queued entry might not be on
  // disk yet.
  log_thread_terminate(false);

  auto es = entries();
  ASSERT_EQ(es.size(), 2u);
  bool queued = false, direct = false;
  for (const auto& e : es) {
    // A test for the start of the field, since the path is followed by filling up to 100 bytes.
    // Either entry may come first in the file, so both are looked for in each.
    queued |= e.detail.rfind("/queued/path", 0) == 0;
    direct |= e.detail.rfind("/direct/path", 0) == 0;
  }
  EXPECT_TRUE(queued) << "the logging thread did not write the queued request";
  EXPECT_TRUE(direct);
}

TEST_F(ErrlogTest, AttachedDumpFilesAreNumberedZeroToNine) {
  open_logs();
  std::vector<std::string> attached;
  for (int i = 0; i < 11; ++i) {
    std::string path = dir_.file("pulsar.dump");
    std::ofstream(path) << "nodes " << i << "\n";
    // The call writes the numbered name back into this buffer, so it needs to be writable and have
    // room for the added suffix.
    char name[128];
    std::snprintf(name, sizeof name, "%s", path.c_str());
    Hb_FFDC_Id id;
    print_errlog_with_dumpfile(__FILE__, __LINE__, "1.8.1.50", TS_NODEDOWN_EM, 1, id, nullptr, name);
    attached.push_back(name);
  }
  EXPECT_EQ(attached[0], dir_.file("pulsar.dump.0"));
  EXPECT_EQ(attached[9], dir_.file("pulsar.dump.9"));
  EXPECT_EQ(attached[10], dir_.file("pulsar.dump.0")) << "the numbers start again after 9";
  // The eleventh round, i = 10, took number 0 again and replaced the first dump.
  EXPECT_EQ(dir_.read("pulsar.dump.0"), "nodes 10\n");
  auto es = entries();
  ASSERT_EQ(es.size(), 11u);
  EXPECT_EQ(es[3].attached, dir_.file("pulsar.dump.3"));
}

TEST_F(ErrlogTest, AssertionReportWritesEntryWithRunDirectoryThenAborts) {
  open_logs();
  set_assert_pause_ms(0);
  // The check runs in a child process, which aborts. Its entry reaches this process through the
  // error-log file, which is why it can be read afterwards. The pattern is a regular expression,
  // hence the escaped plus sign.
  EXPECT_DEATH(PULSAR_CHECK(1 + 1 == 3), "Assertion `1 \\+ 1 == 3' failed");
  auto es = entries();
  ASSERT_EQ(es.size(), 1u) << "no assertion entry in the error log";
  EXPECT_EQ(es[0].type, 0);
  EXPECT_EQ(es[0].version, "1.4");
  EXPECT_EQ(es[0].detail.size(), 100u);
  EXPECT_EQ(es[0].detail.substr(0, 23), "/var/ha/run/pulsar.test");
  EXPECT_NE(es[0].text.find("TS_ASSERT_EM"), std::string::npos);
}

}  // namespace
