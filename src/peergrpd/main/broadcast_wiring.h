// Ties the broadcast layer to the daemon: the layer reads the daemon's code
// levels and domain information through its domain hooks, and the
// controller's broadcast-layer status request (778) reaches pbs_status.
#pragma once

struct DaemonLayerHooks;

// Fills the broadcast layer's domain hooks and the status entry of `hooks`.
// Dispatch thread, once, before the layer is started.
void RegisterBroadcastLayer(DaemonLayerHooks& hooks);
