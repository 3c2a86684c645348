#include "peergrpd/main/upper_layers.h"

#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/main/broadcast_wiring.h"
#include "peergrpd/main/ns_wiring.h"

// Each layer adds one registration call here. The name server's start-up
// starts the broadcast and metagroup layers (pbs_init, MGLayerStart).
void RegisterUpperLayers() {
  RegisterBroadcastLayer(MutableDaemonLayerHooks());
  RegisterNameServerLayer(MutableDaemonLayerHooks());
}
