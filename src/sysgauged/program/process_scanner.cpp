/*
 * Matches the host's process table against the registered programs and corrects their pid lists. A
 * scan looks up the programs of each process's command name, evaluates their filters, and keeps
 * one record per process that at least one program names. Processes in some program's list are
 * also put under the process watch, and detectDeadProcs collects those that ended. Every path that
 * erases a record first takes the pid out of the lists or has counted that no program needs it. A
 * scan leaves reporting to its caller, while detectDeadProcs reports by itself.
 */
#include "sysgauged/program/process_scanner.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/norq_rmf/rm_errors.h"
#include "sysgauged/daemon/sg_trace.h"

namespace sysgauge::program {

std::string login_name(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to give, so a negative or very small size is replaced
  // by 16 KiB.
  if (size < 1024) size = 16384;
  std::vector<char> buf(static_cast<std::size_t>(size));
  passwd pw{}, *found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_name) return "";
  return pw.pw_name;
}

Watcher process_watch(const procwatch::OPCTL_ke_if* ops, int handle) {
  // The functions hold copies of the ops pointer and the handle. Both must stay valid until the
  // scanner is destroyed, because its destructor still calls forget.
  Watcher w;
  w.watch = [handle](pid_t pid, std::uint64_t start) { return procwatch::LOPCTL_watchproc_started(handle, pid, start); };
  w.forget = [ops, handle](pid_t pid) { ops->LOPCTL_forgetproc(handle, pid); };
  w.check = [] { return procwatch::LOPCTL_checkproc(); };
  w.reap = [ops, handle] { return ops->LOPCTL_reapaproc(handle); };
  return w;
}

ProcessScanner::ProcessScanner(Watcher watch, Lister lister, UserNames names)
    : watch_(std::move(watch)), lister_(std::move(lister)), names_(std::move(names)) {
  if (!names_) names_ = login_name;
}

ProcessScanner::~ProcessScanner() {
  for (auto& [pid, d] : procs_) forgetProc(&d);
}

void ProcessScanner::addProgram(WatchedProgram* p) {
  // Looks for the pointer, not the name, since several programs with different filters may share a
  // command name. The name is the lookup key from here on, so it must not change while the program
  // is registered.
  for (auto it = programs_.begin(); it != programs_.end(); ++it)
    if (it->second == p) return;
  programs_.emplace(p->commandName(), p);
}

void ProcessScanner::removeProgram(WatchedProgram* p) {
  for (auto it = programs_.begin(); it != programs_.end(); ++it)
    if (it->second == p) {
      programs_.erase(it);
      return;
    }
}

std::vector<WatchedProgram*> ProcessScanner::programsNamed(const std::string& name) const {
  std::vector<WatchedProgram*> out;
  auto range = programs_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

bool ProcessScanner::watched(pid_t pid) const {
  auto it = procs_.find(pid);
  return it != procs_.end() && it->second.isWatched;
}

std::string ProcessScanner::userName(uid_t uid) {
  auto it = userCache_.find(uid);
  if (it != userCache_.end()) return it->second;
  std::string n = names_(uid);
  if (!n.empty()) userCache_[uid] = n;  // unknown users are asked again next time
  return n;
}

bool ProcessScanner::checkFilterMatch(const procinfo::Process& p, WatchedProgram* prog, ProcData* d) {
  const ProgramFilter* f = prog->filter();
  if (!f || f->empty()) return true;
  // Only properties that the filter names are gathered. The recorded uids start at -1, so the
  // first evaluation looks the name up and later ones do so only after the uid has changed.
  if (f->uses(kRuser) && p.ruid != d->ruid) {
    d->ruid = p.ruid;
    d->values.ruser = userName(p.ruid);
  }
  if (f->uses(kUser) && p.euid != d->euid) {
    d->euid = p.euid;
    d->values.user = userName(p.euid);
  }
  if (f->uses(kArgs) && !d->args) {
    auto a = std::make_unique<std::vector<std::string>>();
    // A failed read is tried again at the next evaluation.
    if (procinfo::read_args(p.pid, a.get())) d->args = std::move(a);
  }
  d->values.args = d->args.get();
  d->values.exec = (p.flags & procinfo::kFlagForkNoExec) ? 0 : 1;
  return f->matches(d->values);
}

int ProcessScanner::watchProc(ProcData* d) {
  if (d->isWatched) return 0;
  // A failure must leave errno as the watch call set it, because checkNewProcs tests it for ESRCH.
  int rc = watch_.watch(d->pid, d->start);
  if (rc == 0) d->isWatched = true;
  return rc;
}

void ProcessScanner::forgetProc(ProcData* d) {
  if (!d->isWatched) return;
  watch_.forget(d->pid);
  d->isWatched = false;
}

void ProcessScanner::freeProcData(pid_t pid) { procs_.erase(pid); }

int ProcessScanner::removeDeadProc(pid_t pid) {
  auto it = procs_.find(pid);
  if (it == procs_.end()) return 0;
  int changes = 0;
  // The lists are corrected before the record is erased, because the record holds the command name
  // by which the programs are found.
  for (WatchedProgram* prog : programsNamed(it->second.comm))
    if (prog->removePid(pid)) ++changes;
  freeProcData(pid);
  return changes;
}

int ProcessScanner::checkNewProcs() {
  std::vector<procinfo::Process> table;
  // Throws before any list is touched; going on with an empty table would make every recorded
  // process look ended.
  if (!lister_(&table)) throw norq_rmf::RMOperError("checkNewProcs", __LINE__, __FILE__, "getprocs", errno);
  int changes = 0;
  std::set<pid_t> seen;
  for (const procinfo::Process& p : table) {
    if (p.ended() || (p.flags & (procinfo::kFlagExiting | procinfo::kFlagIdle))) continue;
    seen.insert(p.pid);
    std::string comm = p.comm;
    auto it = procs_.find(p.pid);
    ProcData* d = it == procs_.end() ? nullptr : &it->second;
    if (d && d->start != p.start_ticks) {
      // The pid belongs to a new process: the old one ended.
      forgetProc(d);
      // Comes after forgetProc, since it erases the record that d points to. Clearing d makes the
      // loop below create a fresh one.
      changes += removeDeadProc(p.pid);
      d = nullptr;
    } else if (d && d->comm != comm) {
      // It executed another program: it leaves the lists of the old name.
      for (WatchedProgram* prog : programsNamed(d->comm))
        if (prog->removePid(p.pid)) ++changes;
      d->comm = comm;
      d->args.reset();
      d->values.args = nullptr;
    }
    int names = 0, lists = 0;
    for (WatchedProgram* prog : programsNamed(comm)) {
      if (!d) {
        ProcData nd;
        nd.pid = p.pid;
        nd.start = p.start_ticks;
        nd.comm = comm;
        d = &procs_.emplace(p.pid, std::move(nd)).first->second;
      }
      ++names;
      if (checkFilterMatch(p, prog, d)) {
        if (prog->addPid(p.pid)) ++changes;
        ++lists;
      } else if (prog->removePid(p.pid)) {
        ++changes;
      }
    }
    if (names > 0) {
      d->nameCount = names;
      d->listCount = lists;
      if (lists > 0) {
        // Only ESRCH removes the process. After another error it stays listed but unwatched, and
        // the next scan tries the watch again.
        if (watchProc(d) != 0 && errno == ESRCH) {
          // It ended meanwhile.
          changes += removeDeadProc(p.pid);
        }
      } else {
        // The name matches but no filter does: the record stays for the next scan, without a
        // watch.
        forgetProc(d);
      }
    } else if (d) {
      forgetProc(d);
      freeProcData(p.pid);
    }
  }
  // Records of processes the table no longer shows: those processes ended.
  // They are removed here too, not only when the process watch reports them:
  // a process whose watch could not be set up (an error other than ESRCH)
  // would otherwise stay in its programs' lists for good once it is gone.
  std::vector<pid_t> gone;
  // Collected first, because removeDeadProc erases from procs_ and would invalidate the iterator
  // of this loop.
  for (auto& [pid, d] : procs_)
    if (!seen.count(pid)) gone.push_back(pid);
  for (pid_t pid : gone) {
    forgetProc(&procs_.at(pid));
    changes += removeDeadProc(pid);
  }
  if (changes) trace_info(500, "process scan: %d changes", changes);
  return changes;
}

int ProcessScanner::detectDeadProcs() {
  int changes = 0;
  if (watch_.check() > 0) {
    for (;;) {
      int pid = watch_.reap();
      if (pid == 0) break;
      if (pid < 0) {
        trace_error(501, "reapaproc: %d", errno);
        break;
      }
      auto it = procs_.find(pid);
      if (it == procs_.end()) {
        trace_info(502, "reapaproc: pid %d unknown", pid);
        continue;
      }
      it->second.isWatched = false;
      changes += removeDeadProc(pid);
    }
  }
  if (changes) sendChanges();
  return changes;
}

void ProcessScanner::sendChanges() {
  for (auto& [name, prog] : programs_) prog->flushPidChanges();
}

void ProcessScanner::endMonitoring(WatchedProgram* p) {
  for (std::int64_t pid64 : p->currentPids()) {
    auto it = procs_.find(static_cast<pid_t>(pid64));
    if (it == procs_.end()) continue;
    ProcData& d = it->second;
    // The counts are those of the last scan: a process listed by two programs goes from 2 to 1
    // here and stays watched for the other.
    if (--d.listCount <= 0) forgetProc(&d);
    if (--d.nameCount <= 0) freeProcData(d.pid);
  }
  removeProgram(p);
  // Records of this name that no other program has any more.
  auto others = programsNamed(p->commandName());
  if (others.empty()) {
    // Processes that had the name but failed the filter are not in currentPids, so their records
    // are released here.
    std::vector<pid_t> drop;
    for (auto& [pid, d] : procs_)
      if (d.comm == p->commandName()) drop.push_back(pid);
    for (pid_t pid : drop) {
      forgetProc(&procs_.at(pid));
      freeProcData(pid);
    }
  }
}

}  // namespace sysgauge::program
