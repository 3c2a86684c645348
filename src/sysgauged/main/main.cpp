// sysgauged: the host resource manager. It serves the classes below, each
// built when the monitoring daemon first asks for it. "sysgauged -s" asks a
// running one to stop.
#include <cstring>

#include "sysgauged/daemon/startup.h"
#include "sysgauged/host/host_rccp.h"
#include "sysgauged/hostpublic/host_public.h"
#include "sysgauged/netdev/netdev.h"
#include "sysgauged/program/program_rccp.h"

namespace {

const sysgauge::ClassEntry resourceClasses[] = {
    {"ZEQ.ATMDevice", sysgauge::netdev::initATMDevice},
    {"ZEQ.EthernetDevice", sysgauge::netdev::initEthernetDevice},
    {"ZEQ.FDDIDevice", sysgauge::netdev::initFDDIDevice},
    {"ZEQ.TokenRingDevice", sysgauge::netdev::initTokenRingDevice},
    {"ZEQ.Host", sysgauge::host::initHost},
    {"ZEQ.Program", sysgauge::program::initProgram},
    {"ZEQ.HostPublic", sysgauge::hostpublic::initHostPublic},
};
constexpr unsigned numberOfClasses = sizeof resourceClasses / sizeof resourceClasses[0];

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-s") == 0) return sysgauge::stop_running_manager();
  return sysgauge::run_manager(resourceClasses, numberOfClasses);
}
