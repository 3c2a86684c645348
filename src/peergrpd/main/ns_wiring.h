// Ties the heartbeat client and the name server to the daemon: start-up
// (PMInitialize, NS::Init and the daemon's adapter-group watches), the
// controller's name-server requests and long status, the metagroup display,
// and the metagroup probe requests.
#pragma once

struct DaemonLayerHooks;

// Fills the heartbeat client's and the name server's entries of `hooks` and
// registers the name server with the heartbeat client and the runtime's
// displays. Dispatch thread, once, before main starts the layers.
void RegisterNameServerLayer(DaemonLayerHooks& hooks);
