#include "seccmds/common/krb5/k5_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <string>

#include "seccmds/common/dvxkrb5_texts.h"
#include "seccmds/common/krb5/k5_paths.h"

namespace k5 {

namespace {
constexpr long kLogLimit = 300000;
constexpr int kMsgPid = 2;
constexpr int kMsgNoBackup = 25;
constexpr int kMsgCallFailed = 28;
constexpr int kMsgCallReturned = 47;

void put(FILE *to, const std::string &s) {
  std::fwrite(s.data(), 1, s.size(), to);
  std::fflush(to);
}
}  // namespace

seccmd::Catalog &catalog() {
  static const seccmd::MessageSource source{seccmd::kDvxKrb5Catalog, seccmd::kDvxKrb5Set, seccmd::dvxkrb5_text};
  static seccmd::Catalog cat(source);
  return cat;
}

int SetupLog(FILE **log, const char *name) {
  const std::string dir = log_dir();
  // Made when missing (0755): nothing this system installs makes it (the
  // product whose log directory it is installs apart), and without it every
  // run would end with 2 before it did its work. Made before the logs' mask
  // is set, which would leave a directory nobody may search.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *log = nullptr;
    return 2;
  }
  umask(0133);
  const std::string path = dir + "/" + name + ".log", bak = dir + "/" + name + ".bak";
  bool backup_failed = false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_size >= kLogLimit && rename(path.c_str(), bak.c_str()) != 0)
    backup_failed = true;
  *log = std::fopen(path.c_str(), "ae");
  if (*log == nullptr)
    return 2;
  if (backup_failed) {
    LogMsg(*log, kMsgNoBackup, bak.c_str());
    return 1;
  }
  return 0;
}

void LogDateTime(FILE *log) {
  if (log == nullptr) return;
  char when[128] = {};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%c", &tm);
  put(log, std::string(when) + " " + catalog().format(kMsgPid, static_cast<int>(getpid())));
}

void LogMsg(FILE *log, int msgnum, ...) {
  if (log == nullptr) return;
  va_list ap;
  va_start(ap, msgnum);
  std::string s = catalog().vformat(msgnum, ap);
  va_end(ap);
  LogText(log, s);
}

void LogText(FILE *log, const std::string &text) {
  if (log == nullptr) return;
  LogDateTime(log);
  put(log, text);
}

void LogErrorMsg(FILE *log, long code, const char *function) {
  LogMsg(log, kMsgCallFailed, function, static_cast<int>(code));
}

void LogInfoMsg(FILE *log, long value, const char *function) {
  LogMsg(log, kMsgCallReturned, function, static_cast<int>(value));
}

void PrintMsg(int msgnum, ...) {
  va_list ap;
  va_start(ap, msgnum);
  std::string s = catalog().vformat(msgnum, ap);
  va_end(ap);
  put(stdout, s);
}

}  // namespace k5
