// What the metagroup layer tells the group layer about a group: the virtual
// operations of the group layer's record (SGroup), registered as a table.
//
// Every call is made on the dispatch thread, with the group layer's record
// of the group (the metagroup record's supData), never null. A callee may
// call the metagroup layer's operations (broadcast, leave) but must not
// destroy the metagroup record. A call left unregistered is skipped.
#pragma once

class PBContainer;
class SGroup;

struct MGGroupLayerCalls {
  // The outcome of this node's join: goodness (now in the metagroup) and
  // whether this node leads the group.
  void (*SelfInsertedCallback)(SGroup* group, int goodness, int groupLeader) = nullptr;
  // Another node has joined (at commit, in member-list order).
  void (*MetaGroupInsertDone)(SGroup* group, unsigned short node) = nullptr;
  // A node has been deleted from the metagroup.
  void (*MetaGroupDeleteDone)(SGroup* group, unsigned short node) = nullptr;
  // This node has left; called just before the metagroup record is destroyed.
  void (*SelfDeletedCallback)(SGroup* group) = nullptr;
  // This node has become the group's leader.
  void (*WeAreGroupLeader)(SGroup* group) = nullptr;
  // A delivered supplicant broadcast or message, in delivery order, with the
  // node the broadcast layer received it from. The container is valid for the
  // call; a callee that keeps it takes a reference.
  void (*IncomingMessage)(SGroup* group, unsigned short source, PBContainer* message) = nullptr;
  // The group layer's last broadcast has reached the group (leader only).
  void (*BroadcastSent)(SGroup* group) = nullptr;
  // Number of local subscribers.
  int (*NumLocalSubscribers)(SGroup* group) = nullptr;
  // Whether a local subscriber holds a persistent subscription.
  bool (*HasPersistentSubscriber)(SGroup* group) = nullptr;
};

void MGRegisterGroupLayerCalls(const MGGroupLayerCalls& calls);

// The layer's own entry points; each does nothing for a null record.
namespace MGUp {
void SelfInsertedCallback(SGroup* group, int goodness, int groupLeader);
void MetaGroupInsertDone(SGroup* group, unsigned short node);
void MetaGroupDeleteDone(SGroup* group, unsigned short node);
void SelfDeletedCallback(SGroup* group);
void WeAreGroupLeader(SGroup* group);
void IncomingMessage(SGroup* group, unsigned short source, PBContainer* message);
void BroadcastSent(SGroup* group);
int NumLocalSubscribers(SGroup* group);
bool HasPersistentSubscriber(SGroup* group);
}  // namespace MGUp
