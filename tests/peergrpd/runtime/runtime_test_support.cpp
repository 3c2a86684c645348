/*
 * Gives the runtime tests a private file system corner, a private error log and a way to run code
 * that may end the process. A static object points the error log at a temporary directory through
 * environment variables before main, so forked children inherit the setting and their entries can
 * be read back by the parent. LogDir puts the trace stream into a known state and opens both logs.
 * The trace stream, the hooks and the error log are shared by the whole process, so state set by
 * one test stays for the next unless it is reset.
 */
#include "runtime_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_ffdc/errlog_entry.h"

namespace rt_test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/peergrpd-rt-XXXXXX";
  // mkdtemp writes the generated name over the X's, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  // An empty path means release() gave the directory up. The error_code overload below keeps a
  // failed removal from throwing out of the destructor.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& needle) {
  int n = 0;
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

LogDir::LogDir(const char* logSize) {
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
  // A first-failure id left by an earlier case is not this case's.
  peergrp_clear_ffdc_if_exist();
  createBothLogFile(logSize, shortLog().c_str());
}

int RunInChild(const std::function<int()>& fn, const std::string& outFile) {
  // Flushed before the fork, or output still buffered here would be written by both processes.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!outFile.empty()) {
      int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
      }
    }
    int rc = fn();
    std::fflush(nullptr);
    // _exit runs no static destructors or atexit handlers, so the child cannot carry on as a
    // second test run. It does not flush stdio either, hence the flush before it.
    _exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

namespace {
std::string gMarkPath;
void writeMark() {
  std::ofstream out(gMarkPath, std::ios::app);
  out << "died\n";
}
}  // namespace

void InstallMarkHook(const std::string& markPath) {
  // The hook takes no arguments, so the path reaches writeMark through this global. The other
  // hooks keep their values because the current set is read, changed in one place and put back.
  gMarkPath = markPath;
  DaemonHooks hooks = GetDaemonHooks();
  hooks.makeMarkFileToDie = writeMark;
  SetDaemonHooks(hooks);
}

namespace {
// Keeps the error log of every test process private.
struct PrivateErrlog {
  PrivateErrlog() {
    ::setenv("KZ_FFDC_ERRLOG", (dir.path() + "/errlog").c_str(), 1);
    ::setenv("KZ_FFDC_SYSLOG", "0", 1);
    ::unsetenv("KZ_FFDC_ENV");
    ::unsetenv("KZ_FFDC_DISABLE");
    // Code under test may call exit() in a forked child, which runs this object's destructor there
    // too. The stored pid tells the child from the owner.
    owner = ::getpid();
  }
  ~PrivateErrlog() {
    // Forked children leave the directory to the process that made it.
    if (::getpid() != owner) dir.release();
  }
  TempDir dir;
  pid_t owner;
};
PrivateErrlog gPrivateErrlog;
}  // namespace

std::vector<ErrlogRecord> ErrlogEntries() {
  std::vector<ErrlogRecord> out;
  // Read afresh at each call, so entries written by a child that has ended are included. Lines
  // that do not decode are skipped.
  for (const auto& line : ReadLines(gPrivateErrlog.dir.path() + "/errlog")) {
    auto e = kz::ffdc::decode_entry(line);
    if (!e) continue;
    out.push_back({e->id, e->assoc, e->type, e->text, e->detail, e->file, e->line});
  }
  return out;
}

void EnsureDispatcher() {
  if (!DispatchControl::gDispatchControl) DispatchControl::InitDispatchControl();
}

}  // namespace rt_test
