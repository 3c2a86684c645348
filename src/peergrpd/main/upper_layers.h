// The one place where the program names the upper layers it is built with.
#pragma once

// Each upper layer (client layer, heartbeat client, name server, metagroups,
// broadcast layer) fills its entries of the daemon's layer table
// (peergrpd/daemon/daemon_layer_hooks.h) and the runtime's display hooks
// here, before main runs them. Dispatch thread, once, early in start-up.
void RegisterUpperLayers();
