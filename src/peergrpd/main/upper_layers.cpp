#include "peergrpd/main/upper_layers.h"

#include "peergrpd/client/supp_control.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/group/group_layer.h"
#include "peergrpd/main/adapter_feeds.h"
#include "peergrpd/main/broadcast_wiring.h"
#include "peergrpd/main/ns_wiring.h"

namespace {
void (*gNameServerInit)() = nullptr;

// The group layer ties itself to the broadcast and metagroup layers once
// the name server has started them.
void startNameServerAndGroups() {
  if (gNameServerInit) gNameServerInit();
  RegisterGroupLayer();
}
}  // namespace

// Each layer adds one registration call here. The name server's start-up
// starts the broadcast and metagroup layers (pbs_init, MGLayerStart).
void RegisterUpperLayers() {
  DaemonLayerHooks& hooks = MutableDaemonLayerHooks();
  RegisterBroadcastLayer(hooks);
  RegisterNameServerLayer(hooks);
  gNameServerInit = hooks.nsInit;
  hooks.nsInit = startNameServerAndGroups;
  RegisterClientLayer();
  RegisterAdapterFeeds();
}
