// Helpers shared by the runtime tests: private temporary directories, a log
// pair in such a directory, and running a piece of code in a child process.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace rt_test {

// A private directory, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Keeps the directory when the object goes.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
bool FileExists(const std::string& path);
int CountContaining(const std::vector<std::string>& lines, const std::string& needle);

// Opens the daemon's logs in a private directory with the default mask and no
// last first-failure id.
class LogDir {
 public:
  explicit LogDir(const char* logSize = nullptr);
  std::string shortLog() const { return dir.file("peergrpd.log"); }
  std::string longLog() const { return shortLog() + ".long"; }
  std::string ShortText() const { return ReadFile(shortLog()); }
  std::string LongText() const { return ReadFile(longLog()); }
  TempDir dir;
};

// Runs fn in a forked child, which exits with fn's result; returns the raw
// wait status. The child's standard output and error go to outFile when given.
int RunInChild(const std::function<int()>& fn, const std::string& outFile = "");

// Sets the daemon hooks so the mark file "written" becomes a file in dir.
void InstallMarkHook(const std::string& markPath);

// Makes the dispatcher when none exists yet.
void EnsureDispatcher();

// The error-log entries this test process has made so far. Every test process
// writes its entries to a private file (set up before main) and never to the
// system log.
struct ErrlogRecord {
  std::string id;
  std::string assoc;
  int type;
  std::string text;
  std::string detail;
  std::string file;
  long line;
};
std::vector<ErrlogRecord> ErrlogEntries();

}  // namespace rt_test
