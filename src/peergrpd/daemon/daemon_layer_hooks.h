// What the daemon's start-up and its controller connection call in the upper
// layers (client layer, heartbeat client, name server, metagroups, broadcast
// layer), as one table of functions.
//
// The upper layers sit above this library and fill the table before main
// starts them (see RegisterUpperLayers in the program). Every entry may stay
// null: the daemon then starts, serves the controller and runs its loop
// without that layer, and the controller's displays of it show nothing.
// The name server's status, the metagroup list and the client layer's group
// and object-count displays are reached through the runtime's own hooks
// (peergrpd/runtime/upper_layer_hooks.h), not through this table.
// All entries are called on the dispatch thread; they may trace (inside a
// controller request their lines go into the reply).
#pragma once

struct DaemonLayerHooks {
  // ---- start-up, in main's order
  // SSuppControl::InitSSuppControl: the client layer's control object.
  void (*initClientControl)() = nullptr;
  // PMInitialize: connects to the topology daemon (waiting as long as it
  // takes, serving the controller meanwhile); true while this node's death is
  // being simulated.
  bool (*pmInitialize)(int simDeathAllowed) = nullptr;
  // NS::Init: name server, metagroups and the broadcast layer.
  void (*nsInit)() = nullptr;
  // SSuppControl::PrepareForSupplicants: opens the client socket.
  void (*prepareForSupplicants)() = nullptr;

  // ---- heartbeat client
  // waitingForPulsar: still waiting for the topology daemon at start-up.
  bool (*waitingForPulsar)() = nullptr;

  // ---- name server
  void (*nsLongStatus)() = nullptr;           // NS::LongStatus, catalog texts
  void (*nsCanonicalLongStatus)() = nullptr;  // NS::CanonicalLongStatus, built-in texts
  int (*nsNumberOfConfiguredNodes)() = nullptr;  // NS::GetNumberOfConfiguredNodes

  // ---- broadcast layer
  void (*pbsStatus)() = nullptr;  // pbs_status

  // ---- metagroup probes (requests 788 and 789): this daemon joins or
  // leaves the metagroup of the named group by itself, for diagnosis while
  // no client asks; answers through dae_inform_printf.
  void (*metagroupProbeJoin)(const char* name) = nullptr;
  void (*metagroupProbeLeave)(const char* name) = nullptr;

  // ---- client layer
  void (*clientLongStatus)() = nullptr;           // SSuppControl::LongStatus
  void (*clientCanonicalLongStatus)() = nullptr;  // SSuppControl::CanonicalLongStatus
  void (*displaySupplicantRequest)(short detail) = nullptr;
  void (*displayVotingRequest)(short detail, const void* data, int length) = nullptr;
  void (*displayCanonicalVotingRequest)(short detail, const void* data, int length) = nullptr;
  void (*cleanupUserAuthenticationCache)() = nullptr;
  void (*tellNORQActiveVersionToAllSupplicants)() = nullptr;
};

// Replaces the table (dispatch thread, before or during start-up).
void SetDaemonLayerHooks(const DaemonLayerHooks& hooks);
// The table in force; entries the layers did not fill are null.
const DaemonLayerHooks& GetDaemonLayerHooks();
// For layers that fill their own entries one at a time.
DaemonLayerHooks& MutableDaemonLayerHooks();
