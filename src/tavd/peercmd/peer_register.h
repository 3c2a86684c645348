// Wires the peer parts into the daemon: the start-up and control-loop services,
// the receive handlers of the ten message kinds, the hooks of the channel and
// of the group membership, the trailers of answers to peers, and the routing of
// commands for other nodes. Called once by tavd_register_layers.
#pragma once

void tavd_peers_register();
