// peergrpd: the group daemon. Start-up in its fixed order, then the dispatch
// loop for the daemon's life.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/daemon_exit.h"
#include "peergrpd/daemon/daemon_identity.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/daemon/node_identity.h"
#include "peergrpd/daemon/opctl_socket.h"
#include "peergrpd/daemon/run_directory.h"
#include "peergrpd/daemon/runtime_wiring.h"
#include "peergrpd/daemon/signal_handling.h"
#include "peergrpd/daemon/startup_support.h"
#include "peergrpd/main/upper_layers.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/sock_select.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_cu/cu.h"
#include "platform/kz_ffdc/ffdc.h"
#include "platform/kz_prm/prm.h"

namespace {

// The single-instance lock is keyed on the tid directory and this id.
constexpr int kExclusiveId = 88;

[[noreturn]] void missingSetting(const char* text, const char* assertion,
                                int exitCode = kExitOnFatalStop) {
  GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER) << text << endl;
  ha_fatal_stop(assertion, __FILE__, __LINE__, HA_BUILD_STAMP, nullptr, exitCode);
}

// Settings only the tests give (docs/tests.md, "Test-only settings"): a value
// that does not parse ends the start with status 1 and a line naming it on
// standard error, never a default in its place.
void checkTestOnlySettings() {
  struct Setting {
    const char* name;
    long low, high;
  };
  const Setting settings[] = {{"COHORTD_JOIN_RETRY_INTERVAL", 1, 86400}};
  for (const Setting& s : settings) {
    const char* v = std::getenv(s.name);
    if (!v || !*v) continue;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && errno == 0 && n >= s.low && n <= s.high) continue;
    std::fprintf(stderr, "%s [%s] is not a number from %ld to %ld.\n", s.name, v, s.low, s.high);
    std::exit(1);
  }
}

void setLocale() {
  cu_prepare_locale_1();
  std::setlocale(LC_ALL, "");
  if (const char* messages = std::getenv("COHORTD_DAEMON_MSG_LOCALE"))
    std::setlocale(LC_MESSAGES, messages);
  daemon_msg_locale = _get_locale_info(LC_MESSAGES);
  // The daemon's own lines use the built-in texts.
  setmsg_locale_peer_grp_peergrpd("POSIX");
}


void initFirstFailureCapture() {
  if (std::getenv("COHORTD_FFDC_INIT_DONE")) return;
  int fc = fc_init_1(0);
  if (fc != FC_SUCCESS && fc != FC_ALREADY_INITIALIZED && fc != FC_ENV_INHERITED)
    GS_TRACE(TRACE_FYI) << "FFDC Initialization failed FC=" << fc << endl;
}

void setMaximumCodeLevel() {
  const char* max = std::getenv("COHORTD_MAX_CODELEVEL");
  if (!max) return;
  gkTrueDaemonLevel.SetCodeLevel(max, TRACE_FYI, "gkTrueDaemonLevel");
  if (gkTrueDaemonLevel < gCodeLevel)
    gkTrueDaemonLevel.SetCodeLevel(gCodeLevel.GetCodeLevel(), TRACE_FYI, "gkTrueDaemonLevel");
}

// Daemon mode: the controller connection (or the shell's detachment), the
// run directory and priority, then the logs. Returns non-zero when the
// controller connection failed.
int connectAsDaemon(std::uint32_t mask, const char* logSize, const char* logFile) {
  const char* tidDir = std::getenv("COHORTD_TID_DIR");
  if (!tidDir || !*tidDir)
    missingSetting("COHORTD_TID_DIR not specified.", "!\"COHORTD_TID_DIR not specified.\"");
  GS_TRACE(TRACE_DEBUG) << "Attempting to initialize the OPCTL.  Using exclusive file: " << tidDir
                        << endl;
  int rc = OPCTLSocket::InitOPCTL(1, static_cast<int>(mask), tidDir, kExclusiveId);
  if (rc != 0) return rc;
  GS_TRACE(TRACE_DEBUG) << "Running as daemon.  OPCTL connection initialized." << endl;
  createBothLogFile(logSize, logFile);
  // After the log is open, not inside the controller connection's set-up:
  // there, once detached, a priority the system refused was reported to
  // /dev/null, and the daemon ran at another priority than root asked with
  // nothing anywhere to say so.
  Establish_Resource_Limits();
  return 0;
}

void installSignals() {
  InstallSignalWakeup();
  for (int sig : {SIGTERM, SIGINT, SIGCHLD, SIGUSR1, SIGUSR2, SIGPIPE})
    set_handled_signals(sig, handle_signals);
  set_fulldump_signals(0);
  // A cancel stop that came while start-up still ran.
  ServePendingSignals();
}

void openClientSocket(bool simulatingDeath) {
  const DaemonLayerHooks& layers = GetDaemonLayerHooks();
  if (simulatingDeath) {
    GS_TRACE(TRACE_FYI) << "Simulating death.  Do NOT open up supplicant socket." << endl;
  } else if (gDomainInfo.IsDomainCLUSTER()) {
    GS_TRACE(TRACE_FYI)
        << "Not simulating death. Do NOT open up supplicant socket until DomainEstablished." << endl;
  } else {
    GS_TRACE(TRACE_FYI) << "Not simulating death.  Open up supplicant socket." << endl;
    if (layers.prepareForSupplicants) layers.prepareForSupplicants();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(handle_mem_new_handler);
  WaitAwhile();
  // Lines written before the loop runs carry the right time as well.
  DispatchControl::SetGlobalTime();
  SockSelect::SockSelectInitialize();
  InstallDaemonRuntimeHooks();
  RegisterUpperLayers();

  if (argc != 2) {
    std::printf("Usage: %s <daemon_name>\n", argv[0]);
    std::fflush(stdout);
    exitTheDaemon(kExitOnBadArgs);
  }
  daemon_name = argv[1];
  checkTestOnlySettings();
  setLocale();

  std::uint32_t mask = TraceMaskFromEnvironment();
  OPCTLSocket::SetGlobalTracing(static_cast<int>(mask));
  initFirstFailureCapture();
  if (int rc = std::atexit(traceStreamExitRoutine))
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER)
                          << "ERROR: Could not set up exit handler, rc [" << rc << "]" << endl;
  if (const char* master = std::getenv("PEER_GRP_DOMAIN_MASTER_NAME"))
    DOMAIN_MASTER_PROG_NAME = master;

  // A domain that cannot be determined is, to the controller, a daemon
  // started with the wrong settings: the same exit code as bad arguments.
  if (!gDomainInfo.SetDomain())
    missingSetting("Cannot establish proper domain information.",
                   "!\"Cannot establish proper domain information.  Exiting.\"", kExitOnBadArgs);
  setMaximumCodeLevel();

  kz2PrmSetParameter("mtu", 30240);
  kz2PrmSetParameter("removeFlagMask", -1);
  DispatchControl::InitDispatchControl();
  SetNodeIdentityFromEnvironment();

  const char* logSize = LogSizeFromEnvironment();
  const char* logFile = std::getenv("COHORTD_LOGFILE");
  if (std::getenv("COHORTD_INTERACTIVE")) {
    GS_TRACE(TRACE_DEBUG) << "Running interactively, did not initialize OPCTL connections." << endl;
    if (logFile) createBothLogFile(logSize, logFile);
  } else if (int rc = connectAsDaemon(mask, logSize, logFile)) {
    return rc;
  }

  installSignals();
  TraceLocaleInformation();
  TopOfTheLog();
  MarkStandardDescriptorsCloseOnExec();
  TraceStartLine(logFile);
  peergrp_clear_ffdc_if_exist();

  const DaemonLayerHooks& layers = GetDaemonLayerHooks();
  if (layers.initClientControl) layers.initClientControl();
  bool simulatingDeath =
      layers.pmInitialize ? layers.pmInitialize(gDomainInfo.DoesDomainAllowSimDeath()) : false;
  DispatchControl::SetGlobalTime();
  if (layers.nsInit) layers.nsInit();
  openClientSocket(simulatingDeath);
  ServePendingSignals();
  DispatchControl::gDispatchControl->Dispatcher();
}
