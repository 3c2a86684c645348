#include "peergrpd/main/upper_layers.h"

// No upper layer is linked in yet: the daemon starts, serves the controller
// and runs its loop on its own. A layer adds one call here, for instance
//   RegisterClientLayer(MutableDaemonLayerHooks());
void RegisterUpperLayers() {}
