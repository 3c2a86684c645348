/*
 * Joins a LocalGroup to an MGGroup through supData, so that payloads handed to MGIncoming travel
 * up to the group and the jobs they cause can be run here. The constructor registers the protocols
 * before it makes the group. Deliver and BroadcastReachedGroup drain the due jobs before they
 * return. The clock, both job heaps and the node id belong to the process, not to one DaemonGroup.
 */
#include "daemon_group.h"

#include <cstring>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_layer.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_upcalls.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/protocols/protocol_makers.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/values/member_name.h"

namespace grptest {

namespace {
constexpr std::uint16_t kGroupNumber = 5;

// Looks only at the top of each heap and leaves the job queued. A due high job wins even if a low
// one fell due earlier; a high job that is not yet due does not hold back a due low one.
DelayedJob* nextDue() {
  const TimeClass& now = DelayedJob::getCurrentTime();
  for (PriorityQueue* q : {&DelayedJob::HighQueue(), &DelayedJob::LowQueue()}) {
    DelayedJob* job = q->min();
    if (job && !(now < job->DueTime())) return job;
  }
  return nullptr;
}
}  // namespace

void UseDaemonProtocols() {
  static bool done = [] {
    if (!DispatchControl::gDispatchControl) DispatchControl::InitDispatchControl();
    RegisterGroupProtocols();
    RegisterGroupLayer();
    return true;
  }();
  (void)done;
}

int RunDueJobs(int bound) {
  int ran = 0;
  while (ran < bound) {
    DelayedJob* job = nextDue();
    if (!job) break;
    PriorityQueue* q = job->IsHighPriority() ? &DelayedJob::HighQueue() : &DelayedJob::LowQueue();
    // Taken out before it runs, because a job may queue others and one of those could then sit at
    // index 0.
    q->remove(0);
    executeEvent(job);
    ++ran;
  }
  return ran;
}

void AdvanceClock(unsigned ms, int bound) {
  // 1500 ms becomes 1 second and 500000 microseconds. The clock jumps in one go, so a job due
  // halfway runs with the final time as now.
  DelayedJob::setCurrentTime(DelayedJob::getCurrentTime() + TimeClass(ms / 1000, (ms % 1000) * 1000));
  RunDueJobs(bound);
}

void DropQueuedJobs() {
  for (PriorityQueue* q : {&DelayedJob::HighQueue(), &DelayedJob::LowQueue()})
    for (int bound = 0; bound < 0x10000; ++bound) {
      DelayedJob* job = q->min();
      if (!job) break;
      delete job;  // takes itself out of its heap
    }
}

DaemonGroup::DaemonGroup(NodeNum me, bool leader, std::uint16_t batch, std::uint16_t phases,
                         std::uint16_t defaultVote) {
  UseDaemonProtocols();
  SetMyNode(me);
  group_ = std::make_unique<LocalGroup>("g", leader ? gkTRUE : gkFALSE, batch, phases, defaultVote);
  metaGroup_ = new MGGroup("g");
  metaGroup_->currentGroupToken = GroupId(kGroupNumber, SequenceNum(1));
  metaGroup_->supData = group_.get();
}

DaemonGroup::~DaemonGroup() {
  // The record is only released by count, so it must not keep a pointer to the group freed below.
  // The clients go last, because local providers were built with raw pointers to them.
  metaGroup_->supData = nullptr;
  metaGroup_->decrementRefCount();
  group_.reset();
  clients.clear();
}

SProvider* DaemonGroup::AddProvider(NodeNum node, ProviderInstance inst, std::uint16_t serial) {
  group_->nodeTable->AddNode(node);
  if (node != gMyNodeId.nodeNum) return new SProvider(node, inst, serial, group_.get(), gkFALSE, gkFALSE, 15, 15);
  // A local provider as a client's join left it: its own join gone, the
  // provider in the group.
  clients.push_back(std::make_unique<TestClient>(1000 + inst, 0, 0, "c" + std::to_string(inst)));
  // The join takes the attributes it is given.
  auto* p = new SProvider(static_cast<int>(clients.size()), new SMemberName("m"), node, clients.back().get(), inst,
                          15, 15, nullptr, new SGroupAttributes(*group_->GetGroupAttributes()), group_.get(), gkFALSE);
  group_->ProtocolManager()->FindAndClearUnsentProtocol(p->GetProviderId(), SVProtocol::kProtJoin,
                                                        SGroup::kGroupDeleteProtocol);
  group_->AppendRealProvider(p, gkTRUE, gkFALSE, 0);
  return p;
}

void DaemonGroup::Deliver(const std::vector<std::uint8_t>& payload, NodeNum source, bool otherOrder) {
  auto* c = new PBContainer(static_cast<unsigned int>(payload.size()));
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(c->PayloadAddr(), payload.data(), payload.size());
  PBMessageHeader h = c->Header();
  h.group = metaGroup_->currentGroupToken;
  c->SetHeader(h);
  // The header's first word in either order.
  bool bcast = payload.size() >= 2 && ((payload[0] | payload[1]) & SDaemonMessage::kSuppMsgIsBcast);
  // A payload under two bytes has no full first word and goes in as kSupplicantMessage.
  c->SetMessageType(bcast ? kSupplicantBroadcast : kSupplicantMessage);
  if (otherOrder) decodeEndian_PBContainer(c);
  MGIncoming(metaGroup_, source, c);
  // Gives up the reference that came with new; whatever the jobs below still need must hold its
  // own.
  c->DecrementReferenceCount();
  RunDueJobs();
}

bool DaemonGroup::BroadcastReachedGroup() {
  if (!(group_->groupState & SGroup::kGroupPendingBroadcast)) return false;
  group_->BroadcastSent();
  RunDueJobs();
  return true;
}

}  // namespace grptest
