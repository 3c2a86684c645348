// What the runtime shows of the layers above it (name server, metagroups,
// client layer) in the state summary at the top of each log.
//
// Each layer registers its object once it exists and withdraws it (null)
// before it goes; the runtime never owns them. Called on the dispatch thread
// only, from inside a trace line end or a timer job, so the calls may trace.
#pragma once

class FFDCID;

class NameServerHooks {
 public:
  virtual ~NameServerHooks() = default;
  // Writes the name server's status lines at information level.
  virtual void NS_Status() = 0;
};

class MetagroupHooks {
 public:
  virtual ~MetagroupHooks() = default;
  // Lists every metagroup.
  virtual void DisplayAll() = 0;
};

class ClientLayerHooks {
 public:
  virtual ~ClientLayerHooks() = default;
  // Writes the client layer's groups (the summary passes 2, none, 0).
  virtual void DisplayGroupsRequest(short detail, const void* data, int length) = 0;
  // Writes the constructed/destructed counts of the client-layer classes.
  virtual void DisplayObjectCounts() = 0;
  // Writes, at level 0x810, each group with providers and its members.
  virtual void DisplayGroupMemberships() = 0;
  // Sends one first-failure notification with the id to every connected
  // client; returns how many clients it reached. The id stays the caller's.
  virtual int send_ffdc_to_clients(FFDCID* id) = 0;
};

namespace UpperLayers {
void SetNameServer(NameServerHooks* ns);
void SetMetagroups(MetagroupHooks* mg);
// The client layer "exists" exactly while one is registered.
void SetClientLayer(ClientLayerHooks* client);
NameServerHooks* NameServer();
MetagroupHooks* Metagroups();
ClientLayerHooks* ClientLayer();
}  // namespace UpperLayers
