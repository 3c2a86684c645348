// sysgauged: the host resource manager. It serves the classes below, each
// built when the monitoring daemon first asks for it. "sysgauged -s" asks a
// running one to stop.
#include <pthread.h>
#include <signal.h>

#include "platform/norq_rmf2v/rm_manager_main.h"
#include "sysgauged/daemon/sg_trace.h"
#include "sysgauged/daemon/sysgauge_daemon.h"
#include "sysgauged/daemon/sysgauge_rmcp.h"
#include "sysgauged/host/host_rccp.h"
#include "sysgauged/hostpublic/host_public.h"
#include "sysgauged/netdev/netdev.h"
#include "sysgauged/program/program_rccp.h"

namespace {

using norq_rmf2v::rm_class_init;
using sysgauge::SysgaugeRmcp;

const norq_rmf2v::RMClassEntry resourceClasses[] = {
    {"ZEQ.ATMDevice", rm_class_init<SysgaugeRmcp, sysgauge::netdev::initATMDevice>},
    {"ZEQ.EthernetDevice", rm_class_init<SysgaugeRmcp, sysgauge::netdev::initEthernetDevice>},
    {"ZEQ.FDDIDevice", rm_class_init<SysgaugeRmcp, sysgauge::netdev::initFDDIDevice>},
    {"ZEQ.TokenRingDevice", rm_class_init<SysgaugeRmcp, sysgauge::netdev::initTokenRingDevice>},
    {"ZEQ.Host", rm_class_init<SysgaugeRmcp, sysgauge::host::initHost>},
    {"ZEQ.Program", rm_class_init<SysgaugeRmcp, sysgauge::program::initProgram>},
    {"ZEQ.HostPublic", rm_class_init<SysgaugeRmcp, sysgauge::hostpublic::initHostPublic>},
};

const norq_base::CTraceCategory traceCategories[] = {
    {sysgauge::kTraceErrors, "Errors", 1, 0},
    {sysgauge::kTraceInfo, "Info", 1, 0},
};

// Blocks the asynchronous signals for the calling thread, and so for every
// thread it starts; SIGTERM, SIGPIPE and the fault signals stay deliverable.
void block_async_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU,
                SIGURG, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH, SIGIO, SIGPWR})
    sigaddset(&set, s);
  pthread_sigmask(SIG_SETMASK, &set, nullptr);
}

class Sysgauge : public norq_rmf2v::RMManager {
 public:
  Sysgauge()
      : RMManager({.name = "ZEQ.Sysgauge", .traceSize = 0x40000, .fullTraceSize = 0x100000,
                   .traceSpec = "*:Errors=255,_RMF:Info=2,_SGD:Info=1,_SRA:*=255,_SDK:*=255",
                   .fullTraceSpec = "*:*=255", .traceId = "_SGD", .traceCategories = traceCategories,
                   .traceCategoryCount = 2, .requestThreads = 1}) {}

 protected:
  void prepare(int, char**) override { norq_rmf2v::require_directory_settings("sysgauged"); }
  void traceReady(norq_base::CTraceComponent* t) override { sysgauge::pTrace = t; }
  norq_rmf2v::RMDaemon* makeDaemon() override {
    const norq_rmf2v::RMManagerConfig& c = config();
    return new sysgauge::SysgaugeDaemon(c.name, c.traceSize, c.fullTraceSize, c.traceSpec, c.fullTraceSpec);
  }
  // The daemon object is made; every thread from here on inherits the mask.
  norq_rmf2v::RMRmcp* makeControlPoint() override {
    block_async_signals();
    return new SysgaugeRmcp(config().name, resourceClasses);
  }
  void serving(int, char**) override { sysgauge::trace_info(3, "main: serving"); }
  // Once the control point and the daemon object are gone.
  void ended(int exitCode) override { sysgauge::trace_info(4, "main: ending with %d", exitCode); }
};

}  // namespace

int main(int argc, char** argv) { return Sysgauge().main(argc, argv); }
