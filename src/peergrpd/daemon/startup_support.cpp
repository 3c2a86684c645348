/*
 * Start-up steps that read settings from the environment, write the first trace lines and prepare
 * the standard descriptors. They keep no state of their own, but the trace lines show the node id,
 * the locale and the start mode, so those must be set beforehand. A bad setting does not stop the
 * start.
 */
#include "peergrpd/daemon/startup_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peergrpd/daemon/daemon_identity.h"
#include "peergrpd/daemon/env_numbers.h"
#include "peergrpd/daemon/opctl_socket.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"

void WaitAwhile() {
  const char* text = std::getenv("COHORTD_WAIT_AWHILE");
  if (!text) return;
  long long secs = 0;
  if (ParseDecimal(text, 1, 120, &secs) != EnvNumber::kOk) return;
  ::sleep(static_cast<unsigned>(secs));
}

std::uint32_t TraceMaskFromEnvironment() {
  const char* text = std::getenv("COHORTD_TLEVEL");
  if (!text) return kDefaultTraceMask;
  // The cast keeps the low 32 bits: "4294967297" gives mask 1, and "-1" turns every bit on.
  return static_cast<std::uint32_t>(std::strtoull(text, nullptr, 10));
}

// The pointer refers to the environment itself, so it holds only while that variable is left
// unchanged.
const char* LogSizeFromEnvironment() { return std::getenv("COHORTD_LOGSIZE"); }

void handle_mem_new_handler() {
  // A stop follows: its report is never left out for a client's spent share.
  SetErrorLineGate(nullptr);
  GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER)
                        << "Memory allocation failed. Please check the memory availability." << endl;
  HA_FATAL_STOP("Memory allocation failed");
}

void TraceLocaleInformation() {
  const char* lang = std::getenv("LANG");
  GS_TRACE(TRACE_FYI) << "Daemon locale information: " << "LANG=" << (lang ? lang : "") << ", "
                      << "LC_MESSAGES=" << _get_locale_info(LC_MESSAGES) << ", "
                      << "LC_CTYPE=" << _get_locale_info(LC_CTYPE) << ", "
                      << "LC_ALL=" << _get_locale_info(LC_ALL) << " Our NodeId is " << gMyNodeId
                      << endl;
  GS_TRACE(TRACE_FYI) << "DomainMasterDaemonName is " << DOMAIN_MASTER_PROG_NAME << endl;
}

void MarkStandardDescriptorsCloseOnExec() {
  for (int fd = 0; fd <= 2; ++fd) {
    // The present flags are read first so that setting FD_CLOEXEC keeps the others. A descriptor
    // that is not open fails here, is traced, and the loop goes on to the next.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
      // Copied at once, since the trace calls may overwrite errno before it is printed.
      int err = errno;
      GS_TRACE(TRACE_FYI) << "Cannot set Close_on_exec flag for socket FD [" << fd << "] error [("
                          << err << ") " << std::strerror(err) << "]" << endl;
    }
  }
}

void TraceStartLine(const char* logFile) {
  const char* by = OPCTLSocket::AmIStartedByOPCTL() ? "OPCTL" : "shell";
  // Built as a string: however long the log path is, nothing is cut or overrun.
  std::string line = std::string("PEERGRP daemon started by ") + by + ".";
  // A null logFile just leaves this part out.
  if (logFile) line += std::string(" Log file is ") + logFile + ".";
  GS_TRACE(TRACE_FYI) << TraceLabel(GS_START_ST) << line << endl;
}
