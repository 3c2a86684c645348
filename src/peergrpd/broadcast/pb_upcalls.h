// The calls the broadcast layer makes into the layers above it, registered by
// those layers (the metagroup layer's up-calls, the name server's services).
//
// Every call is made on the dispatch thread, from the receive path or from a
// timer job, never from inside a messaging-library call. A callee may call
// back into the layer (broadcast, send, submit) and may erase the group it is
// handed: the layer checks that the record still lives before it touches it
// again. The container handed to MGIncoming stays valid for the call; a callee
// that keeps it takes a reference. A hook left null is skipped (traced once
// per kind at level 0x4).
#pragma once

class PBGroup;
class MGNodeInfo;
class PBContainer;

struct PBUpcalls {
  // Every message delivered in order, with its source node.
  void (*MGIncoming)(PBGroup* group, unsigned short source, PBContainer* message) = nullptr;
  // The leader's broadcast has reached the group.
  void (*MGSent)(PBGroup* group) = nullptr;
  // Every acknowledgement of the leader's broadcast is in.
  void (*MGAck)(PBGroup* group) = nullptr;
  // A member refused the leader's acknowledged broadcast.
  void (*MGNack)(PBGroup* group) = nullptr;
  // The group's recovery has ended on this node as its leader.
  void (*MGRecovered)(PBGroup* group) = nullptr;
};

struct PBNameServerCalls {
  // A member of the name-server group answered that it is in another domain or none.
  void (*NodeIsaPotatoe)(PBGroup* group, MGNodeInfo* node) = nullptr;
  // An awaited member of the name-server group answered after being presumed down.
  void (*NodeIsRevived)(PBGroup* group, MGNodeInfo* node) = nullptr;
  // The number of configured nodes (sizes the limit of bad-message traces).
  int (*GetNumberOfConfiguredNodes)() = nullptr;
};

void PBRegisterUpcalls(const PBUpcalls& upcalls);
void PBRegisterNameServerCalls(const PBNameServerCalls& calls);

// The layer's own entry points to the registered calls.
namespace PBUp {
void MGIncoming(PBGroup* group, unsigned short source, PBContainer* message);
void MGSent(PBGroup* group);
void MGAck(PBGroup* group);
void MGNack(PBGroup* group);
void MGRecovered(PBGroup* group);
void NodeIsaPotatoe(PBGroup* group, MGNodeInfo* node);
void NodeIsRevived(PBGroup* group, MGNodeInfo* node);
int GetNumberOfConfiguredNodes();
}  // namespace PBUp
