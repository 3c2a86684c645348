// The authentication daemon's configuration reader, as the daemon and the
// security commands both build it: defaults, the trace environment, keys
// matched by the start of the line, numbers read as strtol reads them, values
// and time texts, and the errors an administrator must see.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_cas/cas_config.h"
#include "tests/platform/kz_cas/program_settings.h"
#include "platform/kz_cu/cu_error.h"
#include "tests/platform/kz_cu/temp_dir.h"


namespace {

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : {"KZ_TR_FILENAME", "KZ_TR_TRACELEVELS", "KZ_TR_SIZE", "KZ_TR_TRACE",
                          "DIZUR_TESTING_THL_FILE", "DIZUR_TESTING_PVTK_FILE", "DIZUR_TESTING_PUBK_FILE"})
      unsetenv(v);
    setenv("KZ_CAS_CONFIG", dir.file("authsvcd.cfg").c_str(), 1);
  }
  void TearDown() override { unsetenv("KZ_CAS_CONFIG"); }
  int read(const std::string &text) {
    dir.write("authsvcd.cfg", text);
    return casd__read_cfg();
  }
  kz::test::TempDir dir;
};

TEST_F(Config, DefaultsAndATypicalFile) {
  ASSERT_EQ(read("# a comment\n\n  RQUEUESIZE = 64\r\nMAXTHREADS=4\fMINTHREADS=2\nHBA_CRED_TIMETOLIVE=5M30S\n"
                 "SERVICES=hba\nHBA_KEYGEN_METHOD=rsa512\nTRACESIZE=100"),
            0);
  EXPECT_EQ(cas__rqueue_size, 64);
  EXPECT_EQ(cas__thpool_max, 4);
  EXPECT_EQ(cas__thpool_min, 2);
  EXPECT_EQ(hcred_ttl, 330);
  ASSERT_EQ(cas__no_of_services, 1);
  EXPECT_EQ(cas__services[0], 0x68626173u);
  EXPECT_EQ(cas__hba_key_generation_method, 8193);
  EXPECT_EQ(tracesize, 100);
  EXPECT_STREQ(cas__hba_trusted_host_list_fname, "/var/kz/cfg/kz_has.thl");
  EXPECT_STREQ(tracelevel, "_SEC:Info=1,_SEC:Errors=1");
  EXPECT_EQ(trace, 1);

  ASSERT_EQ(read("TRACE=OFF\n"), 0);  // a second reading starts from the defaults
  EXPECT_EQ(cas__rqueue_size, 1024);
  EXPECT_EQ(cas__no_of_services, 2);
  EXPECT_STREQ(tracelevel, "_SEC:Info=0,_SEC:Errors=0,_SEC:Perf=0,_SEC:API=0");
}

TEST_F(Config, FileNamesReachTheHostAuthenticationLibrary) {
  ASSERT_EQ(read("HBA_THLFILE=/var/kz/cfg/my.thl # test\nHBA_PRVKEYFILE=/k/q\nHBA_PUBKEYFILE=/k/p\n"), 0);
  EXPECT_STREQ(cas__hba_trusted_host_list_fname, "/var/kz/cfg/my.thl # test");
  EXPECT_STREQ(getenv("DIZUR_TESTING_THL_FILE"), "/var/kz/cfg/my.thl # test");
  EXPECT_STREQ(getenv("DIZUR_TESTING_PVTK_FILE"), "/k/q");
  EXPECT_STREQ(getenv("DIZUR_TESTING_PUBK_FILE"), "/k/p");
  EXPECT_EQ(read("HBA_THLFILE=/" + std::string(5000, 'x') + "\n"), 21);
}

// A line belongs to the first key it begins with: a file written for the
// daemon's older readers ("TRACE = ON", "TRACEX=OFF") keeps its meaning.
TEST_F(Config, KeysMatchByTheStartOfTheLine) {
  ASSERT_EQ(read("TRACEX=OFF\nTRACEFILEX=/a\ntrace = on\nTraceLevels=_SEC:Info=4\n"), 0);
  EXPECT_EQ(trace, 1);  // "trace = on" came last
  EXPECT_STREQ(tracefile, "/a");
  EXPECT_STREQ(tracelevel, "_SEC:Info=4");
  ASSERT_EQ(read("TRACEX=OFF\n"), 0);
  EXPECT_EQ(trace, 0);
  EXPECT_STREQ(tracelevel, "_SEC:Info=0,_SEC:Errors=0,_SEC:Perf=0,_SEC:API=0");
  ASSERT_EQ(read("MaxThreads_for_the_pool = 7\nHBA_THLFILE_NEW=/k/t\n"), 0);
  EXPECT_EQ(cas__thpool_max, 7);
  EXPECT_STREQ(cas__hba_trusted_host_list_fname, "/k/t");
  EXPECT_EQ(read("TRACEFILEX\n"), 21);  // a key still needs its "="
  EXPECT_STREQ(cas__stanza, "TRACEFILE");
  EXPECT_EQ(read("RQUEUESIZE\n"), 21);  // only TRACEFILE and TRACE are named
  EXPECT_STREQ(cas__stanza, "");
}

// Numbers are read as strtol reads them: leading digits, and 0 for a value
// without any, which leaves the queue, the pool and the stack at their
// defaults. What would stop the daemon from serving stays refused.
TEST_F(Config, NumbersAsStrtolReadsThem) {
  ASSERT_EQ(read("MAXTHREADS=abc\nMINTHREADS=x1\nRQUEUESIZE=none\nTHREADSTACK=big\nTRACESIZE=lots\n"), 0);
  EXPECT_EQ(cas__thpool_max, 0);  // the pool takes 0 as its default of 10
  EXPECT_EQ(cas__thpool_min, 0);  // and 1
  EXPECT_EQ(cas__rqueue_size, 0);  // the queue 1024
  EXPECT_EQ(cas__thread_stack_size, 0);
  EXPECT_EQ(tracesize, 0);  // the trace library's own size
  ASSERT_EQ(read("MAXTHREADS= 12 workers\nRQUEUESIZE=+64\nTRACESIZE=-3\nTHREADSTACK=-1\n"), 0);
  EXPECT_EQ(cas__thpool_max, 12);
  EXPECT_EQ(cas__rqueue_size, 64);
  EXPECT_EQ(tracesize, -3);
  EXPECT_EQ(cas__thread_stack_size, -1);
  setenv("KZ_TR_SIZE", "many", 1);
  ASSERT_EQ(read("TRACESIZE=5000\n"), 0);
  EXPECT_EQ(tracesize, 0);
  unsetenv("KZ_TR_SIZE");
  // Root's own file: numbers are taken without a range.
  ASSERT_EQ(read("RQUEUESIZE=-5\nMAXTHREADS=5000\nMINTHREADS=-2\nTHREADSTACK=2000000000\n"), 0);
  EXPECT_EQ(cas__rqueue_size, -5);
  EXPECT_EQ(cas__thpool_max, 5000);
  EXPECT_EQ(cas__thpool_min, -2);
  EXPECT_EQ(cas__thread_stack_size, 2000000000);
}

TEST_F(Config, Values) {
  struct Case {
    const char *text;
    int rc;
  } cases[] = {
      {"HBA_KEYGEN_METHOD=RSA2048\n", 21},
      {"HBA_USING_SSH_KEYS=maybe\n", 21},
      {"TRACE=TRUE\n", 21},
      {"SERVICES=HB\n", 21},
      {"SERVICES=HBA CAS HBA\n", 0},
      {"RQUEUESIZE=0\n", 0},
      {"RQUEUESIZE\n", 21},  // a key without "=", also on the last line
      {"RQUEUESIZE=10\nMINTHREADS", 21},
      {"NOSUCHKEY=1\n", 0},
      {"HBA_CRED_TIMETOLIVE=2H\n", 21},
      {"HBA_CRED_TIMETOLIVE=08\n", 0},
      {"HBA_CRED_TIMETOLIVE=2H\nHBA_CRED_TIMETOLIVE=2M\n", 0},
      {"", 21},
  };
  for (const Case &c : cases) EXPECT_EQ(read(c.text), c.rc) << c.text;
  ASSERT_EQ(read("SERVICES=HBA CAS HBA\n"), 0);
  EXPECT_EQ(cas__no_of_services, 3);
  std::string many = "SERVICES=";
  for (int i = 0; i < 33; i++) many += "HBA ";
  EXPECT_EQ(read(many + "\n"), 21);
  EXPECT_EQ(read("HBA_CRED_TIMETOLIVE=2H\n"), 21);
  EXPECT_EQ(hcred_ttl, 0);
}

TEST_F(Config, TimeTexts) {
  struct Case {
    const char *text;
    int rc;
    int seconds;
  } cases[] = {
      {"90", 0, 90},        {"5M30S", 0, 330},         {"5M 30S", 0, 330}, {"5 M", 0, 5},
      {"2m", 0, 120},       {"010", 0, 8},             {"08", 0, 0},      {"1M1M", 21, 0},
      {"0", 0, 0},          {"010M 010S", 0, 488},     {"5M 09S", 0, 300},  {"00", 0, 0},
      {"1 0", 21, 0},       {"10X", 21, 0},            {"99999999M", 0, 2147483647},
      {"2147483647S 5", 0, 2147483647},
      // A tab is neither a space nor a separator: strtol skips it before a
      // number and stops at it after one.
      {"5\t3", 0, 5},      {"\t7", 0, 7},             {"1M\t2S", 0, 62},
  };
  for (const Case &c : cases) {
    std::int32_t s = -1;
    EXPECT_EQ(cas__convert_time_to_sec(c.text, std::strlen(c.text), &s), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(s, c.seconds) << c.text;
    }
  }
  std::string longtext(80, '1');
  std::int32_t s = 0;
  EXPECT_EQ(cas__convert_time_to_sec(longtext.c_str(), longtext.size(), &s), 21);
}

TEST_F(Config, TraceEnvironment) {
  setenv("KZ_TR_SIZE", "", 1);
  EXPECT_EQ(read("TRACE=ON\n"), 4);
  EXPECT_STREQ(cas__stanza, "KZ_TR_SIZE");
  unsetenv("KZ_TR_SIZE");

  setenv("KZ_TR_TRACE", "off", 1);
  ASSERT_EQ(read("TRACE=ON\n"), 0);
  EXPECT_EQ(trace, 0);
  EXPECT_STREQ(tracelevel, "_SEC:Info=0,_SEC:Errors=0,_SEC:Perf=0,_SEC:API=0");
  setenv("KZ_TR_TRACE", "sometimes", 1);
  EXPECT_EQ(read("TRACE=ON\n"), 4);
  unsetenv("KZ_TR_TRACE");

  // The environment's file wins; then the first TRACEFILE line; empty: the default.
  setenv("KZ_TR_FILENAME", "/env/trace", 1);
  ASSERT_EQ(read("TRACEFILE=/t\n"), 0);
  EXPECT_STREQ(tracefile, "/env/trace");
  unsetenv("KZ_TR_FILENAME");
  ASSERT_EQ(read("TRACEFILE=\nTRACEFILE=/tmp/t\n"), 0);
  EXPECT_STRNE(tracefile, "/tmp/t");
  EXPECT_NE(std::string(tracefile).find("/trace"), std::string::npos);
}

TEST_F(Config, FileName) {
  EXPECT_STREQ(casd__get_cfg_fname(), dir.file("authsvcd.cfg").c_str());
  setenv("KZ_CAS_CONFIG", "", 1);
  EXPECT_STREQ(casd__get_cfg_fname(), "");
  EXPECT_EQ(casd__read_cfg(), 21);  // an empty name is used, and names no file
}

TEST(ClientHost, FillsExactlyTheNameWithoutTerminator) {
  char buf[256] = {};
  std::int32_t len = sizeof buf;
  ASSERT_EQ(casd__get_clienthost(buf, &len), 0);
  ASSERT_GT(len, 0);
  std::string name(buf, static_cast<std::size_t>(len));
  char exact[256];
  std::memset(exact, 'Z', sizeof exact);
  std::int32_t n = len;
  ASSERT_EQ(casd__get_clienthost(exact, &n), 0);
  EXPECT_EQ(std::string(exact, static_cast<std::size_t>(n)), name);
  EXPECT_EQ(exact[n], 'Z');  // no terminator written
  std::int32_t short_len = len - 1;
  if (short_len > 0) {
    EXPECT_EQ(casd__get_clienthost(exact, &short_len), 23);
  }
  EXPECT_EQ(casd__get_clienthost(nullptr, &n), 23);
}

}  // namespace
