// A resource manager's main: RMManager::main does the start-up every manager
// shares, and a manager gives its name, trace sizes and levels, trace
// component, control point (with its class table) and number of request
// threads, plus the hooks below for what is its own.
//
// main(argc, argv), in this order:
//  1. "-s" (alone) is the stop command: the process that holds the manager's
//     lock file gets SIGTERM (0 when it was told, or none runs; 1 otherwise).
//     Any other argument is not read: the manager starts.
//  2. prepare(); the trace component (RMNoTrace when it cannot be made), given
//     to traceReady; the daemon object (makeDaemon).
//  3. The control point (makeControlPoint) and its session: the lock file is
//     taken first, so a second instance stops here, before it touches any
//     file of the running one ("another instance ... holds the lock file").
//  4. beforeRequests: no request has run yet (the daemon's wait in the
//     framework): make classes in a fixed order, load state; then the daemon
//     object's mainInitThread.
//  5. config.requestThreads request threads; serving(); the controller loop
//     (handleOPCTL) on this thread until a stop.
//  6. ending(exit code); the control point, then the daemon object, are
//     destroyed; ended(exit code); main returns the loop's exit code.
// A failure in 2 to 5 is reported on standard error (report_start_failure:
// the cause, its error code and message, each on its line), then to
// startFailed (a manager's own record of it, an error-log entry), and ends
// the process with exit status 1 at once (no destructor runs: threads may).
//
// Threads: main and its hooks run on the process's first thread; so do the
// daemon object's slots (inside handleOPCTL).
#pragma once

#include <exception>

#include "platform/norq_base/c_trace_manager.h"
#include "platform/norq_rmf2v/rm_daemon.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace norq_rmf2v {

struct RMManagerConfig {
  const char* name;                 // the resource manager name, e.g. "ZEQ.Prober"
  long traceSize, fullTraceSize;    // the daemon object's two sizes
  const char* traceSpec;            // the default trace levels
  const char* fullTraceSpec;        // the levels of a full trace
  const char* traceId;              // the manager's trace component, e.g. "_PRD"
  const norq_base::CTraceCategory* traceCategories;
  int traceCategoryCount;
  int requestThreads = 1;
};

class RMManager {
 public:
  explicit RMManager(const RMManagerConfig& config) : config_(config) {}
  virtual ~RMManager();
  RMManager(const RMManager&) = delete;
  RMManager& operator=(const RMManager&) = delete;

  int main(int argc, char** argv);

  const RMManagerConfig& config() const { return config_; }
  RMDaemon* daemon() const { return daemon_; }
  RMRmcp* rmcp() const { return rmcp_; }
  norq_base::CTraceComponent* trace() const { return trace_; }

 protected:
  virtual void prepare(int argc, char** argv);
  virtual void traceReady(norq_base::CTraceComponent* component);
  // Default: an RMDaemon with the configuration's name, sizes and levels.
  virtual RMDaemon* makeDaemon();
  virtual RMRmcp* makeControlPoint() = 0;
  virtual void beforeRequests(int argc, char** argv);
  virtual void serving(int argc, char** argv);
  virtual void ending(int exitCode);
  // After the control point and the daemon object are gone: the trace and
  // the error log still take records.
  virtual void ended(int exitCode);
  // The start-up failed with `e` (after its report on standard error); the
  // process ends when this returns. Must not throw.
  virtual void startFailed(const std::exception& e);

 private:
  RMManagerConfig config_;
  norq_base::CTraceComponent* trace_ = nullptr;
  RMDaemon* daemon_ = nullptr;
  RMRmcp* rmcp_ = nullptr;
};

// "-s": 0 when a running manager was told to stop (or none runs), 1 on a usage
// error or when it cannot be told (the cause on standard error).
int manager_stop_command(const char* name, int argc, char** argv);

// "Cannot start resource manager <name> due to exception <what>, see trace
// file", then "error code = <n>" and "  Message=<text>" when the exception
// carries them, each ending its line, on standard error.
void report_start_failure(const char* name, const std::exception& e);

// The directory settings the framework reads, test-only (docs/tests.md):
// KZ_TAV_VAR_DIR (the node's tree: an existing directory's absolute path),
// KZ_CFG_DIR and KZ_SR_FS_HOME (absolute paths). One that is set to anything
// else ends the process with status 1 and a line naming it on standard error,
// rather than a manager working on files somewhere else.
void require_directory_settings(const char* program);

// Ends the process at once with `code` once the trace is written out: for a
// stop or a severe error, where no destructor may run.
[[noreturn]] void rm_end_process(int code);

}  // namespace norq_rmf2v
