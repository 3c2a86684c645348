// Keeps every test process's error-log entries in a private directory and out
// of the system log (error lines of the trace stream become entries).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct PrivateErrlog {
  PrivateErrlog() {
    char tmpl[] = "/tmp/pb-errlog-XXXXXX";
    if (::mkdtemp(tmpl)) dir = tmpl;
    ::setenv("KZ_FFDC_ERRLOG", (dir + "/errlog").c_str(), 1);
    ::setenv("KZ_FFDC_SYSLOG", "0", 1);
    owner = ::getpid();
  }
  ~PrivateErrlog() {
    if (::getpid() != owner || dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  pid_t owner;
};

PrivateErrlog gPrivateErrlog;

}  // namespace
