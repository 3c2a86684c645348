// A private directory with pulsard's logs open in it, for the configuration tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_files.h"
#include "hb_common/util/message_levels.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace pulsard_test {

class LoggedDir {
 public:
  LoggedDir() {
    ::setenv("HB_LOGDIR", dir.path().c_str(), 1);
    ::setenv("KZ_FFDC_ERRLOG", dir.file("errlog").c_str(), 1);
    ::setenv("KZ_FFDC_SYSLOG", "0", 1);
    print_level_init();
    ok = log_open("pulsar", false, nullptr, "C", {.redirect_std_streams = false}) == 0;
  }
  ~LoggedDir() { log_close(); }
  // The service log as written so far.
  std::string service_log() const {
    std::ifstream in(serv_log_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The user log as written so far.
  std::string user_log() const {
    std::ifstream in(user_log_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Whether the service log holds an error message "2523-<nnn>".
  bool has_error(int message) const {
    char buf[24];
    std::snprintf(buf, sizeof buf, "2523-%03d", message - 1);
    return service_log().find(buf) != std::string::npos;
  }
  kz::test::TempDir dir;
  bool ok = false;
};

}  // namespace pulsard_test
