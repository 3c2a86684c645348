/*
 * Connects the daemon's layer table to the heartbeat client, the name server and the metagroups
 * through small forwarding functions. Registration only hands the functions over; main later calls
 * pmInitialize and then nsInit through the table, and nsInit initialises gNS and sets up the
 * displays. Calls also run the other way, from the heartbeat client into gNS. The probe requests
 * depend on gStarted, which refuses them until nsInit has run.
 */
#include "peergrpd/main/ns_wiring.h"

#include <cstring>

#include "dae/dae.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/heartbeat/pm_client.h"
#include "peergrpd/heartbeat/pm_events.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/nameserver/wire/ns_msg_format.h"
#include "peergrpd/runtime/upper_layer_hooks.h"

namespace {

class NameServerDisplay : public NameServerHooks {
 public:
  void NS_Status() override { gNS.NS_Status(); }
};

class MetagroupDisplay : public MetagroupHooks {
 public:
  void DisplayAll() override { MGGroup::DisplayAll(); }
};

NameServerDisplay gNameServerDisplay;
MetagroupDisplay gMetagroupDisplay;
bool gStarted = false;

bool pmInitialize(int simDeathAllowed) { return PMInitialize(simDeathAllowed) != 0; }

void nsInit() {
  gNS.Init();
  gStarted = true;
  // After Init, so a status display cannot reach gNS through these hooks before it is set up.
  UpperLayers::SetNameServer(&gNameServerDisplay);
  UpperLayers::SetMetagroups(&gMetagroupDisplay);
}

void nsLongStatus() { gNS.LongStatus(); }

void nsCanonicalLongStatus() { gNS.CanonicalLongStatus(); }

int nsNumberOfConfiguredNodes() { return gNS.GetNumberOfConfiguredNodes(); }
bool waitingForPulsar() { return PMWaitingForPulsar(); }

bool probeName(const char* name) {
  if (!gStarted) {
    dae_error_puts("The name server is not running.\n");
    return false;
  }
  // A name of exactly kMaxGroupName characters passes, one longer is refused. The two reserved
  // COHORT_NS names are refused as well, so a probe can neither join nor leave those groups.
  if (std::strlen(name) > nswire::kMaxGroupName || std::strcmp(name, COHORT_NS_NAME_SERVER_GROUP_NAME) == 0 ||
      std::strcmp(name, COHORT_NS_GROVEL_GROUP_NAME) == 0) {
    dae_error_printf("%s is not a group name to probe.\n", name);
    return false;
  }
  return true;
}

void probeJoin(const char* name) {
  if (!probeName(name)) return;
  if (MGGroup::lookup(name)) {
    dae_inform_printf("This daemon is already in the metagroup of %s.\n", name);
    return;
  }
  // No pointer is kept here; probeLeave finds the group again by name.
  auto* group = new MGGroup(name);
  group->MGData.lastLookup = kProvider;
  my_ns_lookup(group, kProvider);
  dae_inform_printf("Joining the metagroup of %s.\n", name);
}

void probeLeave(const char* name) {
  if (!probeName(name)) return;
  MGGroup* group = MGGroup::lookup(name);
  // A metagroup with supData set does not count as a probe: the request leaves it alone and
  // answers as for an unknown name.
  if (!group || group->supData) {
    dae_inform_printf("This daemon holds no probe of the metagroup of %s.\n", name);
    return;
  }
  MGExecuteVoluntaryDelete(group);
  dae_inform_printf("Leaving the metagroup of %s.\n", name);
}

void pmEvents(PMNodeList& list, EPMEvents e) { gNS.PMEvents(list, e); }
void newConfiguredNodes(int count) { gNS.NewNumberOfConfiguredNodes(count); }

}  // namespace

void RegisterNameServerLayer(DaemonLayerHooks& hooks) {
  hooks.pmInitialize = pmInitialize;
  hooks.nsInit = nsInit;
  hooks.waitingForPulsar = waitingForPulsar;
  hooks.nsLongStatus = nsLongStatus;
  hooks.nsCanonicalLongStatus = nsCanonicalLongStatus;
  hooks.nsNumberOfConfiguredNodes = nsNumberOfConfiguredNodes;
  hooks.metagroupProbeJoin = probeJoin;
  hooks.metagroupProbeLeave = probeLeave;
  PMNameServerCalls pm;
  pm.PMEvents = pmEvents;
  pm.NewNumberOfConfiguredNodes = newConfiguredNodes;
  pm.GetNumberOfConfiguredNodes = nsNumberOfConfiguredNodes;
  // Done at registration, not in nsInit, because main runs pmInitialize first and the heartbeat
  // client needs its calls by then.
  PMRegisterNameServerCalls(pm);
}
