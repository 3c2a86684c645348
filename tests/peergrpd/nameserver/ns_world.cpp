/*
 * Plays the rest of the cluster to the one gNS of this process. Topology changes go straight in
 * through PMEvents; peer messages are built as header and body, handed to FakePrm and received
 * through the broadcast layer. The exported calls run the due jobs before they return, so a caller
 * finds that work done. StartNameServer comes first, then JoinDomainOf or FormDomain; the state
 * they share lives in globals such as gNS, gMyNodeId and FakePrm.
 */
#include "ns_world.h"

#include <cstdint>

#include "fake_prm.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/heartbeat/pm_client.h"
#include "peergrpd/heartbeat/pm_events.h"
#include "peergrpd/heartbeat/pm_node_list.h"
#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"
#include "peergrpd/metagroup/wire/mg_wire_format.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/wire/ns_msg_codec.h"
#include "peergrpd/runtime/delayed_job.h"

namespace ns_test {

namespace {

PMNodeList List(const std::set<int>& nodes) {
  PMNodeList l(PMNodeList::kCapacity);
  for (int n : nodes) l.setNode(static_cast<unsigned short>(n));
  return l;
}

void Receive(int node, const std::vector<std::uint8_t>& bytes) {
  pbtest::FakePrm::Get().Deliver(node, bytes);
  pbtest::FakePrm::Get().ReceiveAll();
}

}  // namespace

void RunNameServerJobs() { DelayedJob::dispatchAll(); }

// The node id is in place before Init runs, and the membership is marked stable before the first
// up event arrives. Incarnation 1 is also what InsertFrom gives each member, this node included.
void StartNameServer(int me, const std::set<int>& up, int configured) {
  gMyNodeId = NodeId(static_cast<NodeNum>(me), SequenceNum(1));
  gNS.Init();
  gNS.NewNumberOfConfiguredNodes(configured);
  set_pulsar_node_membership_stable(1);
  NodesUp(up);
  RunNameServerJobs();
}

void NodesUp(const std::set<int>& nodes) {
  PMNodeList l = List(nodes);
  gNS.PMEvents(l, gkUP);
  RunNameServerJobs();
}

void NodesDown(const std::set<int>& nodes) {
  PMNodeList l = List(nodes);
  gNS.PMEvents(l, gkDOWN);
  RunNameServerJobs();
}

void NewNodeGroup(const std::set<int>& nodes) {
  PMNodeList l = List(nodes);
  gNS.PMEvents(l, gkNewGroup);
  RunNameServerJobs();
}

void JoinDomainOf(int ns, const std::vector<int>& members) {
  InsertFrom(ns, members);
  CommitFrom(ns);
}

void InsertFrom(int ns, const std::vector<int>& members) {
  MGInsertP1 p1;
  for (int n : members) {
    p1.newNodes.push_back(static_cast<std::uint16_t>(n));
    p1.newIncarnations.push_back(SequenceNum(1));
  }
  // Sized for group 0 with no current members and one new node per entry of members, so p1 must
  // leave its list of current members empty.
  std::vector<std::uint8_t> body(MGInsertBcastP1MessageSize(GroupId(0, SequenceNum()), 0,
                                                            static_cast<std::uint16_t>(members.size())));
  mgWriteInsertP1(body.data(), p1, true, kHostByteOrder);
  PBMessageHeader h;
  h.domain = NodeId(static_cast<NodeNum>(ns), SequenceNum(1));
  h.group = GroupId(0, SequenceNum());
  h.sequenceNumber = SequenceNum(1);
  h.lowWaterMark = SequenceNum(0);
  h.ackFlag.setAckFlag(kAckRequired);
  h.messageType = kMetagroupBroadcast;
  Receive(ns, pbtest::PeerMessage(h, 15, body, kHostByteOrder, kInsertBcastP1));
  RunNameServerJobs();
}

void CommitFrom(int ns) {
  PBMessageHeader h;
  h.domain = NodeId(static_cast<NodeNum>(ns), SequenceNum(1));
  h.group = GroupId(0, SequenceNum());
  // Sequence 2 over low-water mark 1 continues from the insert's sequence 1, so this has to follow
  // InsertFrom for the same domain.
  h.sequenceNumber = SequenceNum(2);
  h.lowWaterMark = SequenceNum(1);
  h.ackFlag.setAckFlag(kNoAck);
  h.messageType = kMetagroupBroadcast;
  Receive(ns, pbtest::PeerMessage(h, 15, {}, kHostByteOrder, kInsertCommit));
  RunNameServerJobs();
}

void FormDomain(const std::vector<int>& others) {
  NsGrovelMsg g;
  g.incarnationNumber = SequenceNum(1);
  for (int n : others) {
    std::vector<std::uint8_t> body(nswire::kGrovelLength);
    nsWriteGrovel(body.data(), g, kHostByteOrder);
    SendNameServerMessage(n, body, NodeId(kWildCardDomainId, SequenceNum()));
  }
  RunNameServerJobs();
  // Every member acknowledges the insert.
  PBMessageHeader h;
  h.domain = gMyNodeId;
  h.group = GroupId(0, SequenceNum());
  // The acks name sequence 1, the insert as the first broadcast of this daemon's own domain, so
  // the jobs above must have sent it before they arrive.
  h.sequenceNumber = SequenceNum(1);
  h.lowWaterMark = SequenceNum(0);
  h.messageType = kAck;
  for (int n : others) Receive(n, pbtest::PeerMessage(h));
  pbtest::FakePrm::Get().CompleteAll();
  RunNameServerJobs();
  // A second round, since the jobs just run may have sent more, whose completion is then still
  // due.
  pbtest::FakePrm::Get().CompleteAll();
  RunNameServerJobs();
}

void SendNameServerMessage(int node, const std::vector<std::uint8_t>& payload, NodeId domain, std::uint8_t level) {
  PBMessageHeader h;
  h.domain = domain;
  h.group = GroupId(0, SequenceNum());
  h.sequenceNumber = SequenceNum();
  h.lowWaterMark = SequenceNum();
  h.ackFlag.setAckFlag(kNoAck);
  h.messageType = kSupplicantMessage;
  Receive(node, pbtest::PeerMessage(h, level, payload));
  RunNameServerJobs();
}

}  // namespace ns_test
