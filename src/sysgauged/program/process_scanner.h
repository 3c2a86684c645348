// The engine that keeps the monitored programs' pid lists in step with the
// host's processes. A scan of the process table matches every process to the
// monitored programs by command name and filter; processes that a program
// lists are registered with the process-watch interface, which tells later
// which of them ended. A process is its pid and its start time: the same pid
// with another start time is an old process that ended and a new one.
//
// Not thread-safe: the program class calls it under its class lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/proc_info/proc_info.h"
#include "sysgauged/procwatch/process_watch.h"
#include "sysgauged/program/program_filter.h"

namespace sysgauge::program {

// A monitored program as the scanner sees it (the program resource).
class WatchedProgram {
 public:
  virtual ~WatchedProgram() = default;
  // The command name processes must have (process code set).
  virtual const std::string& commandName() const = 0;
  // The compiled filter; null or empty when every process of the name matches.
  virtual const ProgramFilter* filter() const = 0;
  // Pid list changes: true when the list changed.
  virtual bool addPid(pid_t pid) = 0;
  virtual bool removePid(pid_t pid) = 0;
  // Reports the pending changes (when there are any).
  virtual void flushPidChanges() = 0;
  virtual std::vector<std::int64_t> currentPids() const = 0;
};

// The process-watch calls the scanner makes.
struct Watcher {
  std::function<int(pid_t pid, std::uint64_t startTicks)> watch;  // 0, or -1 with errno (ESRCH: ended)
  std::function<void(pid_t pid)> forget;
  std::function<int()> check;  // how many watched processes ended
  std::function<int()> reap;   // one ended pid, 0 when none, -1 on failure
};
// The process-watch interface with `handle` (procwatch/process_watch.h).
Watcher process_watch(const procwatch::OPCTL_ke_if* ops, int handle);

class ProcessScanner {
 public:
  using Lister = std::function<bool(std::vector<procinfo::Process>*)>;
  using UserNames = std::function<std::string(uid_t)>;

  // `lister` reads the process table (false with errno on failure), `names`
  // gives login names.
  explicit ProcessScanner(Watcher watch, Lister lister = procinfo::list_processes, UserNames names = {});
  ~ProcessScanner();

  void addProgram(WatchedProgram* p);
  void removeProgram(WatchedProgram* p);
  int programCount() const { return static_cast<int>(programs_.size()); }

  // One scan of the process table; the number of pid-list changes. A failed
  // read of the table throws RMOperError naming "getprocs".
  int checkNewProcs();
  // Asks the watch interface which listed processes ended and removes them;
  // reports the changes. The number of changes.
  int detectDeadProcs();
  // Every program reports its pending changes.
  void sendChanges();
  // A program stops being monitored: its pids' records are released (those
  // no other program lists are no longer watched) before removeProgram.
  void endMonitoring(WatchedProgram* p);

  // Tests: whether a record exists for pid, and whether it is watched.
  bool known(pid_t pid) const { return procs_.count(pid) != 0; }
  bool watched(pid_t pid) const;
  std::string userName(uid_t uid);

 private:
  struct ProcData {
    pid_t pid;
    std::uint64_t start;
    uid_t ruid = static_cast<uid_t>(-1), euid = static_cast<uid_t>(-1);
    std::string comm;
    FilterValues values;
    std::unique_ptr<std::vector<std::string>> args;
    bool argsTried = false;
    int nameCount = 0, listCount = 0;
    bool isWatched = false;
  };
  std::vector<WatchedProgram*> programsNamed(const std::string& name) const;
  bool checkFilterMatch(const procinfo::Process& p, WatchedProgram* prog, ProcData* d);
  int watchProc(ProcData* d);
  void forgetProc(ProcData* d);
  int removeDeadProc(pid_t pid);
  void freeProcData(pid_t pid);

  Watcher watch_;
  Lister lister_;
  UserNames names_;
  std::multimap<std::string, WatchedProgram*> programs_;
  std::map<pid_t, ProcData> procs_;
  std::unordered_map<uid_t, std::string> userCache_;
};

// The login name of a uid from the user database; "" when it has none.
std::string login_name(uid_t uid);

}  // namespace sysgauge::program
