#include "peergrpd/main/upper_layers.h"

#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/main/broadcast_wiring.h"

// Each layer adds one registration call here. The broadcast layer is only
// wired: the name server starts it (pbs_init) once it is linked in.
void RegisterUpperLayers() { RegisterBroadcastLayer(MutableDaemonLayerHooks()); }
