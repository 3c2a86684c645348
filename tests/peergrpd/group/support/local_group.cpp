/*
 * Runs a group record on its own by overriding the send calls of SGroup, so that outgoing messages
 * land in three vectors instead of leaving the process. Each kept entry holds a reference on its
 * container until ClearSent gives it back. Input goes the other way: Queue wraps raw bytes in a
 * container and a message, and ReadQueue has the group handle what is waiting. SetMyNode has to
 * run before a LocalGroup is built, as the constructor enters that node in the node table.
 */
#include "local_group.h"

#include <cstring>
#include <memory>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"

namespace grptest {

namespace {
SGroupAttributes attributesFor(const std::string& name, std::uint16_t batch, std::uint16_t phases,
                               std::uint16_t defaultVote) {
  return SGroupAttributes(batch, phases, 1, defaultVote, 0, 0, 0, name.c_str(), nullptr, 1, 0, 0);
}

void keep(std::vector<Sent>& into, SDaemonMessage* m, NodeNum target, Boolean flag) {
  PBContainer* c = m->MessageContainer();
  // The extra reference keeps the payload readable after the sender drops its own; ClearSent is
  // the counterpart.
  c->IncrementReferenceCount();
  into.push_back({c, target, flag});
}
}  // namespace

void SetMyNode(NodeNum node) { gMyNodeId = NodeId(node, SequenceNum(1)); }

LocalGroup::LocalGroup(const std::string& name, Boolean leader, std::uint16_t batch, std::uint16_t phases,
                       std::uint16_t defaultVote)
    : SGroup(std::make_unique<SGroupAttributes>(attributesFor(name, batch, phases, defaultVote)).get(),
             std::make_unique<SGroupName>(name.c_str()).get(), leader, gkFALSE) {
  MakeProtocolManager();
  creationType = kProvider;
  groupState = kGroupInserted | kGroupIdle;
  nodeTable->AddNode(gMyNodeId.nodeNum);
}

LocalGroup::~LocalGroup() {
  // Runs while the base is still whole, and before the protocols and providers go.
  ClearSent();
  // As the record's own destructor does: the protocols, which may name the
  // providers, go first.
  delete protocolManager;
  protocolManager = nullptr;
  DropAllProviders();
}

void LocalGroup::SendToGL(SDaemonMessage* dMsg, Boolean sendSticky) {
  dMsg->MessageToGL(gkTRUE);
  keep(toGL, dMsg, 0xFFFF, sendSticky);
}

int LocalGroup::CancelStickyContainer(PBContainer*) {
  ++cancelledSticky;
  return 0;
}

void LocalGroup::SendMessage(SDaemonMessage* dMsg, NodeNum target) {
  dMsg->MessageToGL(gkFALSE);
  keep(messages, dMsg, target, gkFALSE);
}

void LocalGroup::SendBroadcast(SDaemonMessage* dMsg, Boolean voteExpected) {
  dMsg->MessageToGL(gkFALSE);
  dMsg->MessageBcastType(voteExpected ? 2 : 3);
  // Sets the pending-broadcast bit as part of the send; nothing in this class clears it again.
  groupState |= kGroupPendingBroadcast;
  keep(broadcasts, dMsg, 0xFFFF, voteExpected);
}

void LocalGroup::ClearSent() {
  for (auto* v : {&toGL, &messages, &broadcasts}) {
    // The same container may be kept several times, since each entry took a reference of its own.
    for (Sent& s : *v) s.container->DecrementReferenceCount();
    v->clear();
  }
}

void LocalGroup::Receive(const std::vector<std::uint8_t>& payload, NodeNum source) {
  Queue(payload, source);
  ReadQueue();
}

void LocalGroup::Queue(const std::vector<std::uint8_t>& payload, NodeNum source) {
  auto* c = new PBContainer(static_cast<unsigned int>(payload.size()));
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(c->PayloadAddr(), payload.data(), payload.size());
  new SDaemonMessage(this, c, GetCurrentProtocol(), source);
  // Gives up the reference this function got by creating the container.
  c->DecrementReferenceCount();
}

void LocalGroup::ReadQueue() { SDaemonMessage::ReadQueuedMessages(incomingMessageQueue, groupLeader, gkFALSE); }

std::vector<std::uint8_t> LocalGroup::Bytes(PBContainer* c) {
  return std::vector<std::uint8_t>(c->PayloadAddr(), c->PayloadAddr() + c->payloadLength);
}

}  // namespace grptest
