// The daemon's side of the subsystem-controller connection.
//
// InitOPCTL daemonises the process through the daemon library with the
// controller's socket as the channel and this class's static functions as
// the request callbacks. Afterwards the one OPCTLSocket serves the controller
// descriptor in the dispatch loop: each readable event hands one request to
// the daemon library, which calls back here. The class also keeps the stop
// state the dispatch loop tests once per pass, the daemon-wide trace mask
// setter, and the numbered control requests (776 to 787, 998, 999).
//
// Requests are served only when they come from the controller: the daemon
// library checks the kernel's credentials of every request.
//
// Threads: everything runs on the dispatch thread, except that during the
// self-stop at exit a second thread reads ConnectionExists() and the stop
// condition; those are atomic.
#pragma once

#include <atomic>

#include "peergrpd/runtime/cohort_tsocket.h"

class TraceStream;

class OPCTLSocket : public CohortTSocket {
 public:
  static constexpr int noStopRequested = 0;
  static constexpr int voluntaryStopRequested = 1;
  static constexpr int forceStopRequested = 2;
  static constexpr int cancelStopRequested = 3;

  // Daemonises through the daemon library (parents: the controller or a
  // shell, not inetd; single instance keyed on exclusive_file and
  // exclusive_id), then moves to the run directory and creates the
  // connection object. The priority is the caller's next step, once the log
  // is open to hold what it reports. 0 on success, else the library's code
  // plus 1000 (traced). Called once by main, before any other thread.
  static int InitOPCTL(int syscall_restarts, int initial_tracing, const char* exclusive_file,
                       int exclusive_id);

  // Serves sock_fd (registered for input) and becomes the one connection.
  OPCTLSocket(int sock_fd, int syscall_restarts);
  // Closes the descriptor and withdraws the connection.
  ~OPCTLSocket() override;

  // Reads and serves one controller request.
  void HandleInput() override;
  // "OPCTLSocket[socketFd: <fd>]".
  TraceStream& WriteData(TraceStream& ts) override;

  // The stop state; any thread.
  static bool StopConditionSet() { return stopRequested.load() != noStopRequested; }
  static bool VoluntaryStopConditionSet() { return stopRequested.load() == voluntaryStopRequested; }
  static bool ForceStopConditionSet() { return stopRequested.load() == forceStopRequested; }
  static bool CancelStopConditionSet() { return stopRequested.load() == cancelStopRequested; }
  // Whether the controller connection is up; any thread.
  static bool ConnectionExists() { return theOPCTLSocket.load() != nullptr; }

  static bool AmIStartedByOPCTL() { return started_by_OPCTL != 0; }

  // The trace stream's global mask.
  static int GlobalTraceSetting();
  // The one way the trace mask changes: sets and traces it; returns level.
  static int SetGlobalTracing(int level);

  // Controller callbacks (dispatch thread, inside HandleInput; the stop
  // requests were acknowledged by the library before these run).
  static void StopNormal();
  static void StopForced();
  // Also the SIGTERM handler until the daemon's own signal handling is in
  // place: then it only records the stop, which the dispatch loop carries out.
  static void StopCancel(int dae_signo);
  static void TraceBegin(int trace_level);
  static void TraceEnd();
  static void Refresh();
  static void LongStatus();
  static int OtherReq(short dae_request, short dae_parm1, short dae_parm2, const void* dae_parm3,
                      int dae_parm3_size);

  // Records a stop caused by a signal and traces it (dispatch thread).
  static void StopByOtherSignal(int why, const char* signame, const char* msg);

  // The long status in a locale, and with the built-in texts.
  static void LocaleSpecificLongStatus(const char* locale);
  static void CanonicalLongStatus();

  static std::atomic<OPCTLSocket*> theOPCTLSocket;
  static std::atomic<int> theOPCTLSocketFd;
  static std::atomic<int> stopRequested;
  static int currentTraceLevel;
  static int started_by_OPCTL;
  // The daemon is stopping itself through the controller.
  static std::atomic<bool> ExitGracefully;

 private:
  int syscallHandling;
};

TraceStream& operator<<(TraceStream& ts, OPCTLSocket& s);

// Selects the message locale for later catalog look-ups; returns the previous.
const char* _set_msg_locale(const char* locale);
