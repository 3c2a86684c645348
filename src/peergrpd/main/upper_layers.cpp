#include "peergrpd/main/upper_layers.h"

#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/group/group_layer.h"
#include "peergrpd/main/broadcast_wiring.h"

// Each layer adds one registration call here. The broadcast layer is only
// wired: the name server starts it (pbs_init) once it is linked in. The group
// layer registers its calls with the metagroup layer and its byte-order
// converter with the broadcast layer; it acts once groups exist.
void RegisterUpperLayers() {
  RegisterBroadcastLayer(MutableDaemonLayerHooks());
  RegisterGroupLayer();
}
