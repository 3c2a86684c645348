#include "sysgauged/procwatch/process_watch.h"

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "platform/proc_info/proc_info.h"
#include "sysgauged/daemon/sg_trace.h"

namespace sysgauge::procwatch {

namespace {

enum State { kAlive = 1, kEnded = 2 };

struct WatchRecord {
  int pid;
  int state;
  // The start time of the process watched (0: no process had the pid when
  // watching began). A pid is reused by the kernel: compared by pid alone, a
  // new process under an ended one's pid would keep that program's process
  // listed as alive, a wrong Processes value with no end.
  std::uint64_t startTicks;
};

constexpr int kInitialSlots = 20;

int isInited = 0;
int itsNumWatch = 0;
std::vector<std::unique_ptr<WatchRecord>> pWatchPidTable;

bool ended(const WatchRecord& r) {
  procinfo::Process p;
  procinfo::Lookup l = procinfo::read_process(r.pid, &p);
  if (l != procinfo::Lookup::found) return true;
  if (p.ended()) return true;
  return p.start_ticks != r.startTicks;
}

int watch(int pid, bool given, std::uint64_t startTicks) {
  trace_info(400, "watchproc %d", pid);
  procinfo::Process p;
  procinfo::Lookup l = procinfo::read_process(pid, &p);
  bool found = l == procinfo::Lookup::found;
  if (found && (p.ended() || (given && p.start_ticks != startTicks))) {
    errno = ESRCH;
    trace_info(401, "watchproc %d: already ended", pid);
    return -1;
  }
  std::size_t slot = 0;
  while (slot < pWatchPidTable.size() && pWatchPidTable[slot]) ++slot;
  try {
    if (slot == pWatchPidTable.size()) {
      std::size_t n = pWatchPidTable.empty() ? kInitialSlots : pWatchPidTable.size() * 2;
      pWatchPidTable.resize(n);
      itsNumWatch = static_cast<int>(n);
    }
    pWatchPidTable[slot] =
        std::make_unique<WatchRecord>(WatchRecord{pid, kAlive, given ? startTicks : found ? p.start_ticks : 0});
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    trace_error(405, "watchproc %d: no memory for its slot", pid);
    return -1;
  }
  trace_info(402, "watchproc %d: slot %zu", pid, slot);
  return 0;
}

int rmassume(int, int) {
  trace_info(406, "rmassume%s", isInited ? ": already set up" : "");
  if (isInited) return 0;
  try {
    pWatchPidTable.clear();
    pWatchPidTable.resize(kInitialSlots);
  } catch (const std::bad_alloc&) {
    trace_error(407, "rmassume: no memory for the watch table");
    return -1;
  }
  itsNumWatch = kInitialSlots;
  isInited = 1;
  trace_info(408, "rmassume: %d slots", itsNumWatch);
  return 0;
}

const OPCTL_ke_if kTable = {rmassume, LOPCTL_rmabdicate, LOPCTL_pollprocs, LOPCTL_watchproc, LOPCTL_forgetproc,
                            LOPCTL_reapaproc};

}  // namespace

const OPCTL_ke_if* loadOPCTLke() { return &kTable; }

int LOPCTL_rmassume(int a, int b) { return rmassume(a, b); }

int LOPCTL_rmabdicate(int) {
  trace_info(413, "rmabdicate");
  trace_info(409, "rmabdicate: %d slots freed", itsNumWatch);
  pWatchPidTable.clear();
  pWatchPidTable.shrink_to_fit();
  itsNumWatch = 0;
  isInited = 0;
  return 0;
}

int LOPCTL_pollprocs(int, unsigned long, int) {
  trace_info(414, "pollprocs");
  trace_info(415, "pollprocs: 0");
  return 0;
}

int LOPCTL_watchproc(int, int pid) { return watch(pid, false, 0); }

int LOPCTL_watchproc_started(int, int pid, std::uint64_t startTicks) { return watch(pid, true, startTicks); }

int LOPCTL_forgetproc(int, int pid) {
  trace_info(416, "forgetproc %d", pid);
  for (auto& r : pWatchPidTable)
    if (r && r->pid == pid) {
      r.reset();
      trace_info(410, "forgetproc %d: its slot is free", pid);
      return 0;
    }
  trace_info(411, "forgetproc %d: not watched", pid);
  return -1;
}

int LOPCTL_reapaproc(int handle) {
  trace_info(417, "reapaproc");
  for (auto& r : pWatchPidTable)
    if (r && r->state == kEnded) {
      int pid = r->pid;
      LOPCTL_forgetproc(handle, pid);
      trace_info(403, "reapaproc: %d", pid);
      return pid;
    }
  trace_info(412, "reapaproc: none ended");
  return 0;
}

int LOPCTL_checkproc() {
  trace_info(418, "checkproc");
  int n = 0;
  for (auto& r : pWatchPidTable) {
    if (!r) continue;
    if (ended(*r)) {
      r->state = kEnded;
      ++n;
    } else {
      r->state = kAlive;
    }
  }
  trace_info(404, "checkproc: %d ended", n);
  return n;
}

int LOPCTL_slot_count() { return itsNumWatch; }

int LOPCTL_slot_of(int pid) {
  for (std::size_t i = 0; i < pWatchPidTable.size(); ++i)
    if (pWatchPidTable[i] && pWatchPidTable[i]->pid == pid) return static_cast<int>(i);
  return -1;
}

}  // namespace sysgauge::procwatch
