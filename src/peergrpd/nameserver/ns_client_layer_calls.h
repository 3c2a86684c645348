// What the name server asks of the client layer, which sits above it: the
// client layer registers these when it exists. Unregistered, the domain
// master cannot be asked and the name server only traces. Dispatch thread.
#pragma once

#include "peergrpd/runtime/node_id.h"

struct NsClientLayerCalls {
  // Domain merges are delegated: tells the active domain-master clients
  // that two domains met, with their ids and sizes.
  void (*TellDomainMasterToDecideOnDomainMerge)(const NodeId& myDomId, int myDomSize, const NodeId& otherDomId,
                                                int otherDomSize) = nullptr;
};

void NsRegisterClientLayerCalls(const NsClientLayerCalls& calls);
const NsClientLayerCalls& NsClientLayer();

class SGroup;

// What the status reports read of the group layer's records (the group layer
// registers it). Unregistered, no group has local members.
struct NsGroupCounts {
  int providers = 0;
  int localProviders = 0;
  int localSubscribers = 0;
  // The type name of the protocol running in the group, or null.
  const char* currentProtocol = nullptr;
};

struct NsGroupLayerCalls {
  void (*Counts)(SGroup* group, NsGroupCounts* out) = nullptr;
};

void NsRegisterGroupLayerCalls(const NsGroupLayerCalls& calls);
const NsGroupLayerCalls& NsGroupLayer();
