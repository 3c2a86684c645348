// The name-server object, its start-up and the small queries on it.
#include <cstdlib>

#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/daemon/daemon_exit.h"
#include "peergrpd/daemon/mark_file.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_name_server_calls.h"
#include "peergrpd/metagroup/protocol/mg_upcalls.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/nameserver/ns_timer.h"
#include "peergrpd/nameserver/wire/ns_decode_endian.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/monotonic_clock.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

// Constructed before main() runs, so the constructor only fills plain fields; the groups, the
// layers below and the first timer wait for Init().
NS gNS;

int kCoronationInitial = 20;
int kCoronationIncrement = 20;
int kCoronationNumOfNodes = 32;
int kCoronationNodesInterval = 64;
int kCoronationMax = 160;
int kRecoverCoronationMax = 60;
int NS::theCoronationTime = 0;

namespace {

// Init() subtracts the constructor's reading from DelayedJob::getCurrentTime(), so both have to
// come from the same clock for the traced connect time to mean anything.
TimeClass now() {
  timeval tv{};
  MONOTONIC_GETTIMEOFDAY(&tv, nullptr);
  return TimeClass(tv);
}

// The calls of the layers below, bound to gNS.
void mgLookup(MGGroup* g, ELookup l) { gNS.Lookup(g, l); }
// The MGGroup overloads return an int, which these wrappers drop: the metagroup layer learns
// nothing from the call itself.
void mgUpdate(MGGroup* g) { gNS.Update(g); }
void mgDelete(MGGroup* g) { gNS.Delete(g); }
void mgIncoming(unsigned short source, PBContainer* c) { gNS.Incoming(source, c); }
void mgSent() { gNS.Sent(); }
void mgAck() { gNS.Ack(); }
void mgNack() { gNS.Nack(); }
void mgRecovered() { gNS.Recovered(); }
// The broadcast layer knows its groups as PBGroup, so MGGroup::Of turns the pointer into the
// metagroup that NS works with.
void pbPotatoe(PBGroup* g, MGNodeInfo* n) { gNS.NodeIsaPotatoe(MGGroup::Of(g), n); }
void pbRevived(PBGroup* g, MGNodeInfo* n) { gNS.NodeIsRevived(MGGroup::Of(g), n); }
int pbConfigured() { return gNS.GetNumberOfConfiguredNodes(); }

void registerWithLowerLayers() {
  MGNameServerCalls mg;
  mg.Lookup = mgLookup;
  mg.Update = mgUpdate;
  mg.Delete = mgDelete;
  mg.Incoming = mgIncoming;
  mg.Sent = mgSent;
  mg.Ack = mgAck;
  mg.Nack = mgNack;
  mg.Recovered = mgRecovered;
  MGRegisterNameServerCalls(mg);
  PBNameServerCalls pb;
  pb.NodeIsaPotatoe = pbPotatoe;
  pb.NodeIsRevived = pbRevived;
  pb.GetNumberOfConfiguredNodes = pbConfigured;
  PBRegisterNameServerCalls(pb);
  // Added to the table the other layers filled, not in place of it.
  PBPayloadConverters converters = PBGetPayloadConverters();
  converters.nameServerMessages = decodeEndian_NSmessages;
  PBSetPayloadConverters(converters);
}

}  // namespace

// Returns 1 whenever the variable is set, even if its text is no number, since atoi then gives 0;
// unset leaves *value at its default. COHORTD_CORONATION_INCREMENT=abc thus yields 0, which Init()
// raises to 1.
int get_env_int_value(const char* name, int* value) {
  const char* text = std::getenv(name);
  if (!text) return 0;
  *value = std::atoi(text);
  return 1;
}

// processStartTime is read here, at program start, so that Init() can report how long the start-up
// took until it was reached.
NS::NS() : processStartTime(now()), thePMNodeList(new PMNodeList(PMNodeList::kCapacity)) {
  domainId.makeNull();
  pendingNS = NodeId(0);
  theOldDomainId = NodeId(0);
  queuedDieBetterDomId.makeNull();
  queuedDieMyDomId.makeNull();
  nsInitTime.makeNull();
  firstCertainStateTime.makeNull();
  stateTransitionTime.makeNull();
}

NS::~NS() { delete thePMNodeList; }

// The order matters: the groups exist before pbs_init() is given one, and the lower layers are
// started before their calls are bound to gNS. It ends in kUncertain with a timer for that state
// running.
void NS::Init() {
  GS_TRACE_BLOCK("NS::Init");
  MGGroup::initialize();
  nsGroup = new NsMGGroup(COHORT_NS_NAME_SERVER_GROUP_NAME);
  nsGroup->nodeInfoList.pbsKnowsAboutThisList = true;
  grovelGroup = new MGGroup(COHORT_NS_GROVEL_GROUP_NAME);
  // While this holds, updates and deletes go to requestQ and Lookup() returns 1 without sending.
  noNS = true;
  inRecovery = false;
  insertProtocolInProgress = false;
  // Both internal groups carry the reserved number, which the by-name Update() and Delete() assert
  // they are never given.
  nsGroup->currentGroupToken.groupNum = GroupId::kNsGroupNum;
  grovelGroup->currentGroupToken.groupNum = GroupId::kNsGroupNum;
  queuedDieBetterDomId.makeNull();
  queuedDieMyDomId.makeNull();
  queuedDieFFDCID.clear();
  queuedDieProtocol = false;
  queuedDieByRequest = false;
  unsure = false;
  insertingTimerPopped = false;
  initialSingleton = false;

  if (get_env_int_value("COHORTD_CORONATION_INCREMENT", &kCoronationIncrement) && kCoronationIncrement < 1) {
    // The increment is also the re-check period of an unstable membership:
    // 0 would re-arm the coronation timer for the same pass for ever.
    GS_TRACE(TRACE_FYI) << "COHORTD_CORONATION_INCREMENT [" << std::getenv("COHORTD_CORONATION_INCREMENT")
                        << "] is below 1 second; 1 is used." << endl;
    kCoronationIncrement = 1;
  }
  // Zero is allowed here, unlike for the increment: -5 becomes 0, and 0 stays.
  if (get_env_int_value("COHORTD_CORONATION_INITIAL", &kCoronationInitial) && kCoronationInitial < 0)
    kCoronationInitial = 0;
  if (get_env_int_value("COHORTD_CORONATION_NODES", &kCoronationNumOfNodes) && kCoronationNumOfNodes < 1)
    kCoronationNumOfNodes = 1;

  pbs_init(grovelGroup);
  MGLayerStart();
  registerWithLowerLayers();

  // Our own node goes into the list before the lowest number is worked out, because
  // LowestNumberedNode() answers 0 for an empty list.
  thePMNodeList->setNode(gMyNodeId.nodeNum);
  lowestNumberedNode = LowestNumberedNode();
  nsInitTime = DelayedJob::getCurrentTime();
  stateTransitionTime = DelayedJob::getCurrentTime();
  new NsTimer(NsTimer::kUncertain, kUncertainTime, 0);
  nsState = kUncertain;
  GS_TRACE(TRACE_FYI) << "NS::Init complete.  We are " << gMyNodeId << endl;
  GS_TRACE(TRACE_FYI) << "HB connect complete.  peergrpd process started on " << processStartTime.Date()
                      << ".  HB connect took " << (nsInitTime - processStartTime) << endl;
}

NodeNum NS::LowestNumberedNode() {
  GS_TRACE_BLOCK("NS::LowestNumberedNode");
  unsigned short n = 0;
  return thePMNodeList->getFirstNode(n) ? n : 0;
}

// Starts from our own number, so the result is never above it, and is exactly it before Init() has
// made nsGroup. Status is not looked at: a member presumed down still counts. With us as 5 and
// members 3, 5 and 9 the answer is 3.
NodeNum NS::LowestNumberedDomainNode() {
  GS_TRACE_BLOCK("NS::LowestNumberedDomainNode");
  NodeNum lowest = gMyNodeId.nodeNum;
  if (nsGroup)
    nsGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
      if (n->nodeNum < lowest) lowest = n->nodeNum;
    });
  return lowest;
}

// Writes a mark only when our own role changes. With us as node 4, a move from 2 to 4 marks us
// lowest, 4 to 2 marks that we no longer are, and 2 to 3 writes nothing.
void NS::CheckLowestNumberedDomainNode() {
  GS_TRACE_BLOCK("CheckLowestNumberedDomainNode");
  NodeNum before = lowestNumberedDomainNode;
  lowestNumberedDomainNode = LowestNumberedDomainNode();
  if (before == lowestNumberedDomainNode) return;
  if (lowestNumberedDomainNode == gMyNodeId.nodeNum)
    Make_MarkFile(kMarkChangeEvent, kMarkLowestNumberedNode);
  else if (before == gMyNodeId.nodeNum)
    Make_MarkFile(kMarkChangeEvent, kMarkNotLNN_NS);
}

// Lookup(), Update() and Delete() use this to choose between the local directory and a message.
// All three conditions are needed: a known name server, our state being kBecomeNS, and a domain id
// that bears our node number.
bool NS::NSrUs() const { return !noNS && nsState == kBecomeNS && domainId.nodeNum == gMyNodeId.nodeNum; }

void NS::NewNumberOfConfiguredNodes(int count) {
  GS_TRACE(TRACE_FYI) << "Updating theNumberOfConfiguredNodes from " << theNumberOfConfiguredNodes << " to " << count
                      << endl;
  // Clamped before the cast: -1 is stored as 0 and 70000 as 65535. The trace above shows the count
  // as it was passed in.
  theNumberOfConfiguredNodes = static_cast<NodeNum>(count < 0 ? 0 : (count > 0xFFFF ? 0xFFFF : count));
}

int NS::GetMyDomainSize() const {
  return nsGroup ? static_cast<int>(nsGroup->nodeInfoList.numberOfElements()) : 0;
}

void (*NS::exitForTest)(int code) = nullptr;

// The failure data and the mark file have to be written before exitTheDaemon(). A test hook that
// returns does not stop the exit; the remaining steps still run.
void NS::exitWith(int code) {
  if (exitForTest) exitForTest(code);
  peergrp_send_ffdc_and_wait(1, 100000);
  Make_MarkFile_To_Die();
  exitTheDaemon(code);
}

// Removes nothing itself: it is a yes/no filter on a node record, with the void* signature that
// UpOrUnDownNode also has.
int RemoveDownNodes(void* p) {
  auto* n = static_cast<MGNodeInfo*>(p);
  return n->nodeStatus == MGNodeInfo::kPresumedDown || n->nodeStatus == MGNodeInfo::kPotatoe;
}

// Picks live members that still owe an acknowledgement. A record can't match both this and
// RemoveDownNodes, as their statuses don't overlap.
int RemoveSlackers(void* p) {
  auto* n = static_cast<MGNodeInfo*>(p);
  return n->pendingAck && (n->nodeStatus == MGNodeInfo::kUp || n->nodeStatus == MGNodeInfo::kUnDown);
}

void ClearNewDomainNodeBits() {
  GS_TRACE_BLOCK("ClearNewDomainNodeBits");
  // nsGroup is null until Init() has made it.
  if (!gNS.nsGroup) return;
  gNS.nsGroup->nodeInfoList.forEach([](MGNodeInfo* n) { n->newDomainNode = 0; });
}
