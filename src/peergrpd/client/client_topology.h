// What the client layer reads of the name server and the heartbeat client:
// the configured nodes, the adapter table and its networks, this domain's
// identity and size, and the two requests it makes of them.
//
// The program fills the table at start-up; an entry left null reads as
// nothing configured (no nodes, no adapters, the null domain). Dispatch
// thread only; the answers are copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peergrpd/runtime/node_id.h"
#include "proto/peer_grp/notification_bodies.h"

class SLocalSupplicant;

struct ClientTopologyView {
  std::vector<std::int32_t> (*configuredNodes)() = nullptr;
  // The adapter table, its new size and configuration id, and the
  // heartbeat networks' names and types.
  std::vector<AdapterInfoEntry> (*adapters)() = nullptr;
  int (*newNumberOfConfiguredAdapters)() = nullptr;
  int (*adapterConfigId)() = nullptr;
  std::vector<std::string> (*networkNames)() = nullptr;
  std::vector<std::string> (*networkTypes)() = nullptr;
  // The name server's domain id and the number of daemons in the domain.
  NodeId (*domainId)() = nullptr;
  int (*domainSize)() = nullptr;
  bool (*isBeingDissolved)() = nullptr;
  // NS::DissolveMyDomain; the answer is not used.
  int (*dissolveMyDomain)() = nullptr;
};

void SetClientTopologyView(const ClientTopologyView& view);
const ClientTopologyView& GetClientTopologyView();

// Convenience readers over the table.
std::vector<std::int32_t> ConfiguredNodes();
std::vector<AdapterInfoEntry> ConfiguredAdapters();

// Sends one client the adapter table as numbered packages: package 1 the
// network names and types, each later package up to 500 entries.
void sendMultiAdapterInfoPackets(SLocalSupplicant* client);
// Sends one client the node-configuration domain event.
void sendNodeList(SLocalSupplicant* client);
