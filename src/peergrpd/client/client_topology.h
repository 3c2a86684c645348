// What the client layer reads of the name server and the heartbeat client
// (the configured nodes, the adapter table with its networks, this domain's
// identity and size), and the calls it registers with them so that they can
// reach the connected clients. Dispatch thread only; the answers are copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peergrpd/runtime/node_id.h"
#include "proto/peer_grp/notification_bodies.h"

class SLocalSupplicant;

std::vector<std::int32_t> ConfiguredNodes();
// The name server's count of configured nodes (kept at every code level,
// unlike the node table).
int NumberOfConfiguredNodes();
std::vector<AdapterInfoEntry> ConfiguredAdapters();
int NewNumberOfConfiguredAdapters();
int AdapterConfigId();
std::vector<std::string> NetworkNames();
std::vector<std::string> NetworkTypes();
NodeId ThisDomainId();
int ThisDomainSize();
bool DomainBeingDissolved();
void DissolveThisDomain();

// Sends one client the adapter table as numbered packages (package 1 the
// network names and types, each later one up to 500 entries).
void SendAdapterInfoPackets(SLocalSupplicant* client);

// Lets the name server and the heartbeat client reach the clients.
void RegisterTopologyCalls();
