/*
 * Ties the process's control commands to the one RMRmcp instance: a stop ends its session, a
 * refresh is passed on to it, and the status output is read from it. Where no instance exists,
 * these steps are skipped and the rest still runs. The status string is the only state kept here,
 * and mu_ guards each access to it.
 */
#include "platform/norq_rmf2v/rm_daemon.h"

#include <sys/resource.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>

#include "platform/norq_rmf2v/rm_internal.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace norq_rmf2v {

RMDaemon::RMDaemon(const char* name, long size1, long size2, const char* defaultTraceSpec, const char* fullTraceSpec,
                   int flag)
    : CDaemon(name, size1, size2, defaultTraceSpec, fullTraceSpec, flag) {}

RMDaemon::~RMDaemon() = default;

void RMDaemon::mainInitThread() {}

void RMDaemon::stopNormal() {
  rm_trace(2, "normal stop of %s", getName());
  if (RMRmcp* r = RMRmcp::instance()) {
    if (r->termRMapiWithTimeout(60) != 0) {
      // Requests that did not end in time keep threads the process cannot
      // wait for: end now instead of hanging the stop.
      rm_trace(1, "requests did not end within 60 s of the stop");
      // Comes before requestExit(0), which is the ordinary end once the session has closed in
      // time.
      stopForce();
    }
  }
  requestExit(0);
}

void RMDaemon::refresh() {
  if (RMRmcp* r = RMRmcp::instance()) r->refreshClusterInfo();
}

void RMDaemon::setStatusString(const char* fmt, ...) {
  // Formatting happens on the stack before the lock is taken; a text longer than 1023 characters
  // is cut there.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(mu_);
  status_ = buf;
}

std::string RMDaemon::getStatusString() {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

void RMDaemon::refreshClusterInfo(const char*) { refresh(); }

void RMDaemon::printShortStatus() { statusPrintf("Resource manager %s\n", getName()); }

void RMDaemon::printBasicStatus() {
  printShortStatus();
  RMRmcp* r = RMRmcp::instance();
  if (r) {
    statusPrintf("Cluster %s, node number %u\n", r->getClusterName(), r->getNodeNumber());
    // "waiting" means a session is active but the daemon has not connected; "closed" means there
    // is no session either.
    statusPrintf("Connection to the monitoring daemon: %s\n",
                 r->connected() ? "connected" : r->sessionActive() ? "waiting" : "closed");
    statusPrintf("Requests queued or running: %u\n", r->pendingWork());
    for (RMRccp* c : r->getClasses())
      statusPrintf("Class %s: %s\n", c->getClassName(), c->isBoundTo() ? "bound" : "not bound");
  }
  std::string s = getStatusString();
  if (!s.empty()) statusPrintf("%s\n", s.c_str());
}

void RMDaemon::printMemoryStatus() {
  std::ifstream f("/proc/self/status");
  std::string line;
  // rfind(prefix, 0) == 0 tests for a line that starts with the prefix. If the file cannot be
  // opened, nothing is printed.
  while (std::getline(f, line))
    if (line.rfind("VmRSS", 0) == 0 || line.rfind("VmSize", 0) == 0 || line.rfind("Threads", 0) == 0)
      statusPrintf("%s\n", line.c_str());
}

void RMDaemon::getStatus() { printBasicStatus(); }

}  // namespace norq_rmf2v
