// The protocol layer's error-log entry as an administrator reads it: in the
// daemon's name and resource, the failure's text behind the fixed prefix,
// no longer than 99 characters and only its first line, with the entry's
// first-failure id handed back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "proto/cas/failure_log.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(FailureLog, AnEntryInTheDaemonsNameWithTheFirstLineOfTheText) {
  kz::test::TempDir dir;
  const std::string log = dir.file("errlog");
  setenv("KZ_FFDC_ERRLOG", log.c_str(), 1);
  setenv("KZ_FFDC_SYSLOG", "0", 1);
  fc_eid_t fid;
  const char *id = cas__log_failure(fid, "here.cpp", "1.1", 42, "key file %s unreadable\nsecond line", "/k/q");
  ASSERT_EQ(id, static_cast<const char *>(fid));
  ASSERT_TRUE(fc_eid_is_set(fid));
  const std::string entry = slurp(log);
  EXPECT_NE(entry.find(std::string("id=") + fid), std::string::npos) << entry;
  EXPECT_NE(entry.find("program=authsvcd\tcomponent=norq.core.sec"), std::string::npos) << entry;
  EXPECT_NE(entry.find("file=here.cpp\tversion=1.1\tline=42"), std::string::npos) << entry;
  EXPECT_NE(entry.find("text=NORQ DiZur Daemon Failure - key file /k/q unreadable\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("second line"), std::string::npos) << entry;

  fc_eid_t second;
  cas__log_failure(second, "here.cpp", "1.1", 43, "%s", std::string(150, 'x').c_str());
  const std::string both = slurp(log);
  EXPECT_NE(both.find("Failure - " + std::string(99, 'x') + "\n"), std::string::npos) << both;
  EXPECT_STRNE(second, fid);
  unsetenv("KZ_FFDC_ERRLOG");
  unsetenv("KZ_FFDC_SYSLOG");
}

}  // namespace
