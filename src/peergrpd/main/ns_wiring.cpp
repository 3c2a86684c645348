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
  UpperLayers::SetNameServer(&gNameServerDisplay);
  UpperLayers::SetMetagroups(&gMetagroupDisplay);
}

void nsLongStatus() { gNS.LongStatus(); }

void nsCanonicalLongStatus() { gNS.CanonicalLongStatus(); }

int nsNumberOfConfiguredNodes() { return gNS.GetNumberOfConfiguredNodes(); }
bool waitingForPulsar() { return PMWaitingForPulsar(); }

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
  PMNameServerCalls pm;
  pm.PMEvents = pmEvents;
  pm.NewNumberOfConfiguredNodes = newConfiguredNodes;
  pm.GetNumberOfConfiguredNodes = nsNumberOfConfiguredNodes;
  PMRegisterNameServerCalls(pm);
}
