// What the daemon's heartbeating thread is given of the rest of the daemon: whether
// packets are signed (a signed heartbeat keeps its build time), the dead man switch,
// resource samples, its steps for the late-heartbeat report and the stop of a
// daemon that has run away.
#pragma once

#include "pulsard/membership/packet_signer.h"
#include "pulsard/membership/udp_socket.h"

// The hooks; signer must outlive the heartbeating thread.
HeartbeatThreadHooks daemon_heartbeat_thread_hooks(const PacketSigner& signer);
