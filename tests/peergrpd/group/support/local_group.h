// A group record in the test process without a metagroup: what it would
// send (to its leader, to one daemon, to the group) is kept instead, with a
// reference on each container. It starts inserted and idle, as leader or as
// member, with this daemon's node in its node table. For tests of the group
// layer's own logic in one process; the cross-daemon paths run in grpdriver.
#pragma once

#include <string>
#include <vector>

#include "peergrpd/group/s_group.h"

class PBContainer;

namespace grptest {

struct Sent {
  PBContainer* container;
  NodeNum target;  // 0xFFFF for the leader or the group
  Boolean flag;    // sticky / vote expected
};

class LocalGroup : public SGroup {
 public:
  // batch: join/leave batching (and deactivate-on-failure) bits; phases of
  // joins and failures; default vote.
  LocalGroup(const std::string& name, Boolean leader, std::uint16_t batch = 3, std::uint16_t phases = 1,
             std::uint16_t defaultVote = 1);
  ~LocalGroup() override;

  void SendToGL(SDaemonMessage* dMsg, Boolean sendSticky) override;
  int CancelStickyContainer(PBContainer* container) override;
  void SendMessage(SDaemonMessage* dMsg, NodeNum target) override;
  void SendBroadcast(SDaemonMessage* dMsg, Boolean voteExpected) override;

  // Drops the kept containers.
  void ClearSent();
  // Deletes every provider (the destructor does it too).
  void DropAllProvidersForTest() { DropAllProviders(); }
  // Queues a received copy of the bytes from `source` and reads the queue.
  void Receive(const std::vector<std::uint8_t>& payload, NodeNum source);
  // Only queues it, as a message that arrives before the queue is read.
  void Queue(const std::vector<std::uint8_t>& payload, NodeNum source);
  // Reads the queue.
  void ReadQueue();
  // The payload of a kept container.
  static std::vector<std::uint8_t> Bytes(PBContainer* c);

  std::vector<Sent> toGL, messages, broadcasts;
  int cancelledSticky = 0;
};

// Sets this daemon's node number (and incarnation 1).
void SetMyNode(NodeNum node);

}  // namespace grptest
