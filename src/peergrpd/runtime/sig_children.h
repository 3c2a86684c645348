// A child process whose end some object waits for.
//
// A record registers itself, by process id, with the dispatch loop when it is
// made and withdraws when it is destroyed. After SIGCHLD the loop reaps the
// child, calls HandleStatus() with its exit code and then deletes the record,
// so records are made with new and owned by the loop once their child ends.
// Dispatch thread only; DispatchControl must exist first.
#pragma once

#include <sys/types.h>

#include <iosfwd>

#include "peergrpd/runtime/trace_level.h"

class TraceStream;

class TSigChildren {
 public:
  // A negative pid is reported and not registered.
  explicit TSigChildren(pid_t childPid);
  virtual ~TSigChildren();
  TSigChildren(const TSigChildren&) = delete;
  TSigChildren& operator=(const TSigChildren&) = delete;

  // The child's end: its exit code 0..255 (128 + the signal number when a
  // signal ended it). The record is deleted by the loop afterwards.
  virtual int HandleStatus(int status, void* arg) = 0;
  virtual pid_t GetPid() const { return childPid; }
  virtual const pid_t* GetPidAddr() const { return &childPid; }
  virtual TraceStream& WriteData(TraceStream& ts);
  virtual TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level);

 protected:
  pid_t childPid = -1;
};

TraceStream& operator<<(TraceStream& ts, TSigChildren& c);
// Writes into the trace stream, not into os.
std::ostream& operator<<(std::ostream& os, TSigChildren& c);
