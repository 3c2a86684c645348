#include "peergrpd/daemon/opctl_socket.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dae/dae.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/daemon_identity.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/daemon/mark_file.h"
#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/daemon/opctl_text.h"
#include "peergrpd/daemon/run_directory.h"
#include "peergrpd/daemon/signal_handling.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_prm/prm.h"

std::atomic<OPCTLSocket*> OPCTLSocket::theOPCTLSocket{nullptr};
std::atomic<int> OPCTLSocket::theOPCTLSocketFd{-1};
std::atomic<int> OPCTLSocket::stopRequested{OPCTLSocket::noStopRequested};
int OPCTLSocket::currentTraceLevel = 0;
int OPCTLSocket::started_by_OPCTL = 0;
std::atomic<bool> OPCTLSocket::ExitGracefully{false};

const char* _set_msg_locale(const char* locale) { return setmsg_locale_peer_grp_peergrpd(locale); }

namespace {

// Selects a locale for the scope and restores the previous one.
class MessageLocale {
 public:
  explicit MessageLocale(const char* locale) : previous_(_set_msg_locale(locale)) {}
  ~MessageLocale() { _set_msg_locale(previous_.c_str()); }
  MessageLocale(const MessageLocale&) = delete;
  MessageLocale& operator=(const MessageLocale&) = delete;

 private:
  std::string previous_;
};

void inform(const std::string& text) { dae_inform_puts(text.c_str()); }

// dae_* trace lines join the daemon's own trace (level 0x10).
void daeTrace(const char* line) {
  // The trace stream belongs to the main thread (whose id is the pid).
  if (::gettid() != ::getpid()) {
    std::fprintf(stderr, "dae: %s\n", line);
    return;
  }
  GS_TRACE(TRACE_FYI) << "dae: " << line << endl;
}

}  // namespace

int OPCTLSocket::GlobalTraceSetting() {
  return static_cast<int>(_traceStream.GetGlobalTraceLevel().level);
}

int OPCTLSocket::SetGlobalTracing(int level) {
  currentTraceLevel = level;
  _traceStream.SetGlobalTraceLevel(TraceLevel(static_cast<std::uint32_t>(level)));
  GS_TRACE(TRACE_FYI) << "New TraceLevel=" << gsform("0x%0x", static_cast<unsigned>(level)) << endl;
  return level;
}

int OPCTLSocket::InitOPCTL(int syscall_restarts, int initial_tracing, const char* exclusive_file,
                           int exclusive_id) {
  int parents = DAE_P_OPCTL | DAE_P_OTHER;
  SetGlobalTracing(initial_tracing);
  dae_set_trace(daeTrace);
  dae_init_exclusive(parents, exclusive_file, exclusive_id);
  dae_init_prevent_zombies(parents, syscall_restarts);
  dae_init_keep_files_open(DAE_P_OPCTL);
  static const dae_req_sock callbacks = {
      StopNormal, StopForced, StopCancel, TraceBegin, TraceEnd, Refresh, LongStatus, OtherReq,
  };
  int fd = -1;
  dae_init_OPCTL_sock(&fd, &callbacks, syscall_restarts);
  dae_error_detail detail {};
  int rc = dae_init(&parents, &detail);
  if (rc != 0) {
    char key[16];
    std::snprintf(key, sizeof key, "0x%x",
                  static_cast<unsigned>(derive_sem_key(exclusive_file, exclusive_id)));
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER) << "GS semaphore key=" << key << "; "
                          << detail.dae_routine << " detected an error " << " in "
                          << detail.dae_filename << "," << detail.dae_fileversion << " at line "
                          << detail.dae_fileline << "." << endl;
    const char* text = gsform("GS semaphore key=%s; %s: \"%s\", detected in %s,%s at line %ld", key,
                              detail.dae_routine, detail.dae_error_string, detail.dae_filename,
                              detail.dae_fileversion, detail.dae_fileline);
    GS_TRACE(TRACE_ERROR) << TraceLabel(TraceLabel::kNoLabel) << "ERROR: [" << text << "]" << endl;
    return rc + 1000;
  }
  started_by_OPCTL = (parents & DAE_P_OPCTL) ? 1 : 0;
  const char* debug = std::getenv("DAE_DEBUG");
  if (debug && std::strcmp(debug, "stop") == 0) dae_pause_for_debugger();
  Move_To_Rundir();
  theOPCTLSocketFd = fd;
  // From a shell there is no channel: no connection object, so nothing asks
  // the controller to stop this daemon later.
  if (fd >= 0) {
    new OPCTLSocket(fd, syscall_restarts);
    GS_TRACE(TRACE_DEBUG) << "Established OPCTL socket on file descriptor: " << fd << endl;
  }
  return 0;
}

OPCTLSocket::OPCTLSocket(int sock_fd, int syscall_restarts)
    : CohortTSocket(sock_fd), syscallHandling(syscall_restarts) {
  theOPCTLSocket = this;
}

OPCTLSocket::~OPCTLSocket() {
  if (socketFd >= 0) ::close(socketFd);
  theOPCTLSocket = nullptr;
  theOPCTLSocketFd = -1;
}

void OPCTLSocket::HandleInput() { dae_OPCTL_req(); }

TraceStream& OPCTLSocket::WriteData(TraceStream& ts) {
  return ts << "OPCTLSocket[socketFd: " << socketFd << "]";
}

TraceStream& operator<<(TraceStream& ts, OPCTLSocket& s) { return s.WriteData(ts); }

void OPCTLSocket::StopNormal() {
  if (!ExitGracefully)
    GS_TRACE(TRACE_FYI) << TraceLabel(GS_STOP_ST) << "Exiting for STOP NORMAL request from OPCTL."
                        << endl;
  stopRequested = voluntaryStopRequested;
}

void OPCTLSocket::StopForced() {
  if (!ExitGracefully)
    GS_TRACE(TRACE_WARNING) << TraceLabel(GS_STOP_ST) << "Exiting for STOP FORCED request from OPCTL."
                            << endl;
  stopRequested = forceStopRequested;
  Make_MarkFile_To_Die();
  std::exit(kExitOnOPCTLStopForced);
}

void OPCTLSocket::StopCancel(int dae_signo) {
  // As a signal handler nothing but a note is safe here; the dispatch loop
  // traces, marks and exits with kExitOnOPCTLStopCancel.
  NoteCancelStopSignal(dae_signo);
}

void OPCTLSocket::StopByOtherSignal(int why, const char* signame, const char* msg) {
  stopRequested = why;
  _traceStream << HA_POS << TraceLevel(TRACE_WARNING) << TraceLabel(GS_STOP_ST) << "Received signal["
               << (signame ? signame : "") << "]. ";
  if (msg) _traceStream << msg;
  _traceStream << endl;
}

void OPCTLSocket::TraceBegin(int trace_level) {
  MessageLocale locale(daemon_msg_locale.c_str());
  int current = GlobalTraceSetting();
  int wanted;
  if (trace_level != 0) {
    wanted = static_cast<int>(0xFFFFFFFFu);
    ChangeLogFileLength(GetLogFileLength(), 5);
  } else {
    wanted = static_cast<int>(kDefaultTraceMask);
    ChangeLogFileLength(GetLogFileLength(), 3);
  }
  GS_TRACE(TRACE_FYI) << "TRACE BEGIN request from OPCTL, trace was [" << current
                      << "] will be set to [" << wanted << "]" << endl;
  GS_TRACE(TRACE_FYI) << "The log file length during the TRACE will be " << GetWorkLogFileLength()
                      << "." << endl;
  inform(formatmsg_peer_grp_peergrpd(7, daemon_name.c_str(), current, wanted));
  SetGlobalTracing(wanted);
}

void OPCTLSocket::TraceEnd() {
  int current = GlobalTraceSetting();
  int wanted = 0x81F;
  ChangeLogFileLength(GetLogFileLength(), 1);
  MessageLocale locale(daemon_msg_locale.c_str());
  GS_TRACE(TRACE_FYI) << "TRACE END request from OPCTL, trace was [" << current
                      << "] will be set to [" << wanted << "]" << endl;
  GS_TRACE(TRACE_FYI) << "The log file length is back to " << GetWorkLogFileLength() << "." << endl;
  inform(formatmsg_peer_grp_peergrpd(8, daemon_name.c_str(), current, wanted));
  SetGlobalTracing(wanted);
}

void OPCTLSocket::Refresh() {
  MessageLocale locale(daemon_msg_locale.c_str());
  inform(formatmsg_peer_grp_peergrpd(9, daemon_name.c_str()));
  if (auto cleanup = GetDaemonLayerHooks().cleanupUserAuthenticationCache) cleanup();
}

void OPCTLSocket::LongStatus() { LocaleSpecificLongStatus(daemon_msg_locale.c_str()); }

void OPCTLSocket::LocaleSpecificLongStatus(const char* locale) {
  MessageLocale selected(locale);
  dae_status_short();
  dae_status_flush();
  const DaemonLayerHooks& h = GetDaemonLayerHooks();
  if (h.waitingForPulsar && h.waitingForPulsar()) {
    inform(formatmsg_peer_grp_peergrpd(14, daemon_name.c_str()));
    return;
  }
  // A layer that is not running has no clients and no domain to report.
  if (h.clientLongStatus) {
    h.clientLongStatus();
  } else {
    inform(formatmsg_peer_grp_peergrpd(11));
  }
  if (h.nsLongStatus) {
    h.nsLongStatus();
  } else {
    inform(formatmsg_peer_grp_peergrpd(1));
    inform(formatmsg_peer_grp_peergrpd(4));
  }
  int keyVersion = -1;
  if (PrmSecStatus(&keyVersion)) inform(formatmsg_peer_grp_peergrpd(69, keyVersion));
}

void OPCTLSocket::CanonicalLongStatus() {
  MessageLocale selected("POSIX");
  dae_status_short();
  dae_status_flush();
  const DaemonLayerHooks& h = GetDaemonLayerHooks();
  if (h.waitingForPulsar && h.waitingForPulsar()) {
    inform("Trying to connect to Dudavude Rareduve.\n");
    return;
  }
  if (h.clientCanonicalLongStatus) {
    h.clientCanonicalLongStatus();
  } else {
    inform("Number of local clients: 0\n");
  }
  if (h.nsCanonicalLongStatus) {
    h.nsCanonicalLongStatus();
  } else {
    inform(std::string("CodeLevel: ") + gCodeLevel.StrValue() + "\n");
    inform("NS state while domain is not established: NotStarted\n");
  }
  int keyVersion = -1;
  if (PrmSecStatus(&keyVersion)) inform(gsform("DCE key version: %d\n", keyVersion));
}
