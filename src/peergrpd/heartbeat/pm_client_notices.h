// What the heartbeat client asks of the client layer, which sits above it:
// the connected clients with their socket control bits, and the notices
// that the client layer builds from the configuration tables
// (pm_config_tables.h). The client layer registers these when it exists;
// unregistered, there are no clients and nothing is sent. Dispatch thread.
#pragma once

#include <cstdint>

// Socket control bits of a client (peer_grp_socket_ctrl_t).
#include "proto/peer_grp/peer_grp_enums.h"

// One adapter-information package (notice type 11, request type 99): the
// client layer lays it out from the tables; entries of the adapter table
// from `start` (package 1 carries the network names and types instead).
struct PMAdapterInfoPackage {
  int packages = 0;
  int package = 0;
  int start = 0;
  int entries = 0;
  int configId = 0;
};

struct PMClientLayerCalls {
  // Visits every connected client: an opaque handle and its control bits.
  void (*ForEachClient)(void (*visit)(void* client, unsigned int ctrlBits, void* arg), void* arg) = nullptr;
  // The node-list notice (type 13) from PMConfiguredNodeTable().
  void (*SendNodeList)(void* client) = nullptr;
  void (*SendAdapterInfoPackage)(void* client, const PMAdapterInfoPackage& package) = nullptr;
  // Domain merges are delegated: another configuration instance was seen.
  void (*TellDomainMasterForDifferentInstance)(unsigned int addr, unsigned int inst) = nullptr;
};

void PMRegisterClientLayerCalls(const PMClientLayerCalls& calls);
const PMClientLayerCalls& PMClientLayer();
