/*
 * Runs the manager from trace registration to teardown, and ends the process itself when a
 * standard exception escapes that sequence. The stop request comes from another process: it finds
 * the manager through the lock on its file and sends SIGTERM, which the signal mask set here
 * leaves deliverable.
 */
#include "sysgauged/daemon/startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "platform/norq_base/c_exception.h"
#include "platform/norq_rmf/rm_errors.h"
#include "sysgauged/daemon/sg_trace.h"
#include "sysgauged/daemon/sysgauge_daemon.h"

namespace sysgauge {

void block_async_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU,
                SIGURG, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH, SIGIO, SIGPWR})
    sigaddset(&set, s);
  // SIG_SETMASK replaces the thread's whole mask, so a signal blocked earlier but not listed here
  // becomes deliverable again.
  pthread_sigmask(SIG_SETMASK, &set, nullptr);
}

int stop_running_manager() {
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  std::string path = std::string(v && *v ? v : "/var/kz") + "/IW/lck/mc/RM" + kRmName;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;  // never ran here
  struct flock l{};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 4;
  // F_GETLK takes no lock: it overwrites l with a conflicting lock's type and owner, or sets
  // F_UNLCK when there is none.
  int rc = ::fcntl(fd, F_GETLK, &l);
  ::close(fd);
  if (rc != 0) return 1;
  // kill() with zero or a negative number would signal process groups, so only a positive owner
  // passes.
  if (l.l_type != F_WRLCK || l.l_pid <= 0) return 0;  // a read lock is no manager's
  return ::kill(l.l_pid, SIGTERM) == 0 ? 0 : 1;
}

namespace {

[[noreturn]] void fail(const std::exception& e) {
  std::fprintf(stderr, "Cannot start resource manager %s due to exception %s, see trace file\n", kRmName, e.what());
  if (auto* ce = dynamic_cast<const norq_base::CException*>(&e)) std::fprintf(stderr, "error code = %d\n", ce->getErrorCode());
  if (auto* ee = dynamic_cast<const norq_base::CErrorException*>(&e); ee && ee->getError()) {
    char* text = nullptr;
    if (cu_get_errmsg_1(ee->getError(), &text) == 0 && text) std::fprintf(stderr, "  Message=%s\n", text);
    cu_rel_errmsg_1(text);
  }
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers, hence the explicit flush.
  std::_Exit(1);
}

}  // namespace

int run_manager(const ClassEntry* classes, unsigned count) {
  try {
    if (!register_trace()) throw norq_rmf::RMNoTrace("main", __LINE__, __FILE__);
    std::unique_ptr<SysgaugeDaemon> daemon(new SysgaugeDaemon(
        kRmName, 0x40000, 0x100000, "*:Errors=255,_RMF:Info=2,_SGD:Info=1,_SRA:*=255,_SDK:*=255", "*:*=255"));
    // Done before the request thread starts, because a new thread inherits its creator's mask.
    block_async_signals();
    std::unique_ptr<SysgaugeRmcp> rmcp(new SysgaugeRmcp(kRmName, 1, classes, count));
    pthread_t thread;
    if (int rc = rmcp->startCallbackThread(&thread, nullptr))
      throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "startCallbackThread", rc);
    trace_info(3, "main: serving");
    int rc = daemon->handleOPCTL(0);
    // The control point is destroyed while the daemon object still exists; unwinding after an
    // exception keeps the same order.
    rmcp.reset();
    daemon.reset();
    trace_info(4, "main: ending with %d", rc);
    return rc;
  } catch (const std::exception& e) {
    fail(e);
  }
}

}  // namespace sysgauge
