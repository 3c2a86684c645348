/*
 * Runs a manager process from its arguments to its exit code, with virtual hooks called between
 * the fixed steps. Start-up runs in one try block and the controller loop in a second; an
 * exception from either is traced, reported on standard error and ends the process without
 * unwinding what was already built. Only a normal return from the loop reaches the deletes at the
 * end of main. The stop command shares nothing with that path but the name: it finds the running
 * process through its lock file and signals it.
 */
#include "platform/norq_rmf2v/rm_manager_main.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_tr/tr.h"
#include "platform/norq_base/c_exception.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_internal.h"
#include "platform/norq_rmf2v/rm_lock_file.h"

namespace norq_rmf2v {

RMManager::~RMManager() = default;

void RMManager::prepare(int, char**) {}
void RMManager::traceReady(norq_base::CTraceComponent*) {}
void RMManager::beforeRequests(int, char**) {}
void RMManager::serving(int, char**) {}
void RMManager::ending(int) {}
void RMManager::ended(int) {}
void RMManager::startFailed(const std::exception&) {}

RMDaemon* RMManager::makeDaemon() {
  return new RMDaemon(config_.name, config_.traceSize, config_.fullTraceSize, config_.traceSpec,
                      config_.fullTraceSpec, 0);
}

void require_directory_settings(const char* program) {
  struct Setting {
    const char* name;
    bool mustExist;
  };
  for (const Setting& s : {Setting{"KZ_TAV_VAR_DIR", true}, Setting{"KZ_CFG_DIR", false},
                           Setting{"KZ_SR_FS_HOME", false}}) {
    const char* v = std::getenv(s.name);
    // An unset variable is fine, but one set to an empty string is refused below, as it doesn't
    // start with a slash.
    if (!v) continue;
    struct stat st{};
    // stat follows symbolic links, so a link to a directory is accepted.
    if (s.mustExist && (v[0] != '/' || ::stat(v, &st) != 0 || !S_ISDIR(st.st_mode))) {
      std::fprintf(stderr, "%s: %s is not an existing directory's absolute path\n", program, s.name);
      std::exit(1);
    }
    if (v[0] != '/') {
      std::fprintf(stderr, "%s: %s is not an absolute path\n", program, s.name);
      std::exit(1);
    }
  }
}

int RMManager::main(int argc, char** argv) {
  // The manager reads no arguments but this one: the monitoring daemon's
  // manager definition requires a stop command (StopCommand), and
  // "<manager> -s" is the one every class definition names.
  if (argc > 1 && std::strcmp(argv[1], "-s") == 0) return manager_stop_command(config_.name, argc, argv);
  try {
    prepare(argc, argv);
    trace_ = norq_base::CTraceManager::newComponent(config_.traceId, config_.traceCategories,
                                                    config_.traceCategoryCount);
    if (!trace_) throw norq_rmf::RMNoTrace("RMManager::main", __LINE__, __FILE__);
    traceReady(trace_);
    daemon_ = makeDaemon();
    rmcp_ = makeControlPoint();
    // Must succeed before beforeRequests and the request threads, which rely on an open session; a
    // nonzero code becomes an exception carrying the session's own error text.
    if (int rc = rmcp_->initRMapi())
      throw norq_rmf::RMSessionError("RMManager::main", __LINE__, __FILE__, config_.name,
                                     rmcp_->sessionError().c_str(), rc);
    beforeRequests(argc, argv);
    daemon_->mainInitThread();
    // The first start that fails abandons the whole start-up, even when earlier threads already
    // run.
    for (int i = 0; i < config_.requestThreads; ++i) {
      pthread_t thread{};
      if (int rc = rmcp_->start(&thread))
        throw norq_rmf::RMOperError("RMManager::main", __LINE__, __FILE__, "RMRmcp::start", rc);
    }
    serving(argc, argv);
    rm_trace(2, "%s serving on %d request threads", config_.name, config_.requestThreads);
  } catch (const std::exception& e) {
    rm_trace(1, "%s cannot start: %s", config_.name, e.what());
    report_start_failure(config_.name, e);
    // Whatever the hook throws is swallowed, so that the process still ends with status 1 below.
    try {
      startFailed(e);
    } catch (...) {
    }
    rm_end_process(1);
  }
  int rc = 0;
  try {
    rc = daemon_->handleOPCTL(0);
  } catch (const std::exception& e) {
    // The controller loop is a start-up step too: what escapes it is
    // reported as a failed start, not left to end the process unexplained.
    rm_trace(1, "%s cannot start: %s", config_.name, e.what());
    // Here startFailed isn't called; the report and the trace are the only record.
    report_start_failure(config_.name, e);
    rm_end_process(1);
  }
  ending(rc);
  // The control point goes before the daemon object, and both pointers are nulled so that the
  // accessors return null inside ended().
  delete rmcp_;
  rmcp_ = nullptr;
  delete daemon_;
  daemon_ = nullptr;
  rm_trace(2, "%s ends with %d", config_.name, rc);
  ended(rc);
  return rc;
}

int manager_stop_command(const char* name, int argc, char** argv) {
  // Called from main with "-s" and a further argument, this prints the usage and returns 1 rather
  // than signalling anything.
  if (argc != 2 || std::strcmp(argv[1], "-s") != 0) {
    std::fprintf(stderr, "usage: %s [-s]\n", argv[0]);
    return 1;
  }
  std::string why;
  pid_t pid = RMLockFile::holder(name, &why);
  // No holder counts as success, so stopping a manager twice does no harm.
  if (pid == 0) return 0;
  if (pid < 0) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  // Success means the signal was sent, not that the process has ended.
  if (::kill(pid, SIGTERM) == 0) return 0;
  std::fprintf(stderr, "%s: process %d, which runs %s, cannot be told to stop: %s\n", argv[0], static_cast<int>(pid),
               name, std::strerror(errno));
  return 1;
}

void report_start_failure(const char* name, const std::exception& e) {
  std::fprintf(stderr, "Cannot start resource manager %s due to exception %s, see trace file", name, e.what());
  // A plain std::exception gets the first line alone; the code and the message are added only for
  // the exception types that carry them.
  if (auto* c = dynamic_cast<const norq_base::CException*>(&e)) std::fprintf(stderr, "error code = %d\n", c->getErrorCode());
  if (auto* x = dynamic_cast<const norq_base::CErrorException*>(&e); x && x->getError()) {
    char* text = nullptr;
    if (cu_get_errmsg_1(x->getError(), &text) == 0 && text) std::fprintf(stderr, "  Message=%s\n", text);
    cu_rel_errmsg_1(text);
  }
  std::fflush(stderr);
}

void rm_end_process(int code) {
  // _Exit runs no exit handlers or destructors and need not flush streams, so the trace and
  // standard error are written out first.
  tr_flush_1();
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace norq_rmf2v
