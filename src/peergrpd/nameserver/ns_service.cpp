// The name server's service to the metagroup layer: lookups, updates and
// deletes of groups, answered here on the name server's own node, sent as
// "L", "U" and "D" to the name server elsewhere, and held while no name
// server is known.
#include <cstring>

#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_directory.h"
#include "peergrpd/nameserver/ns_lookup_callback.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// The name-server group's number, as the checks below name it.
constexpr GroupNum kNsGroupNum = GroupId::kNsGroupNum;

// The value GL has before fLookup() runs; a refused lookup passes it on to the callback unless
// fLookup() set another.
constexpr NodeNum kNoLeader = 30000;

// kNoLookup is refused, as is a value outside the enum.
bool validLookupType(ELookup t) { return t == kProvider || t == kSubscriber || t == kPersistSubscriber; }

// The senders below let go of the container with DecrementReferenceCount() after pbs_send(), never
// with delete.
PBContainer* message(std::uint32_t length) {
  auto* c = new PBContainer(length);
  c->payloadLength = length;
  return c;
}

}  // namespace

// Returns -1 for bad input, 1 when no name server is known, and 0 once the lookup is answered,
// queued or sent. Even on the name server's own node the answer arrives through a later callback,
// so 0 does not mean success.
int NS::Lookup(MGGroup* group, ELookup lookupType) {
  GS_TRACE_BLOCK("NS::Lookup");
  HA_ASSERT(group);
  bool nsName = std::strcmp(group->name.getText(), COHORT_NS_NAME_SERVER_GROUP_NAME) == 0;
  if (!validLookupType(lookupType) || nsName) {
    GS_TRACE(TRACE_ERROR) << "Bad input: group = " << static_cast<const void*>(group) << " "
                          << static_cast<const void*>(group) << " group name = " << group->name
                          << " lookupType = " << lookupType << endl;
    // With a valid type but the name-server group's own name this assert holds, and the caller
    // gets the -1 below.
    HA_ASSERT((kProvider == lookupType) || (kSubscriber == lookupType) || (kPersistSubscriber == lookupType));
    return -1;
  }
  HA_ASSERT(! group->isNSGroup());
  // A name of exactly kMaxGroupName characters passes. The check precedes the noNS test, so a
  // longer name is refused whether or not a name server is known.
  if (group->name.getLength() > static_cast<int>(nswire::kMaxGroupName)) {
    GS_TRACE(TRACE_ERROR) << "Group name " << group->name << " is longer than " << nswire::kMaxGroupName
                          << " characters; not looked up" << endl;
    return -1;
  }
  // Nothing is put on requestQ, which holds only updates and deletes; the 1 is all that marks this
  // lookup as unanswered.
  if (noNS) {
    GS_TRACE(TRACE_FYI) << "noNS.  \"Queueing\" for group " << group->name << " type " << lookupType << "." << endl;
    return 1;
  }
  GS_TRACE(lookupType == kSubscriber ? TRACE_DEBUG : TRACE_FYI)
      << " for group " << group->name << " type " << lookupType << "." << endl;
  if (NSrUs()) {
    NodeNum GL = kNoLeader;
    GroupId before = group->currentGroupToken;
    // A working copy: the record takes the id only on success, so a refused lookup leaves the old
    // one in place.
    GroupId token = group->currentGroupToken;
    NsGroup::ELookupResult r = fLookup(group->name.getText(), gMyNodeId.nodeNum, lookupType, GL, token);
    // The directory holds the request and answers it later; making a callback here as well would
    // answer it twice.
    if (r == NsGroup::kQueued) return 0;
    bool ok = r == NsGroup::kOKReturnNow;
    if (ok) {
      group->currentGroupToken = token;
      // Traced only if the group already had an id and it changed; a first id is the normal case.
      if (!before.IsNotSet() && before != token)
        _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "New groupId for "
                     << group->name << " is " << token << " old groupId was " << before << endl;
    }
    auto* cb = new NsLookupResponseCallBack(lookupType, group->name.getText(), ok ? token : GroupId(), GL, ok);
    GS_TRACE(TRACE_DEBUG) << "setup callback. &cb = " << static_cast<const void*>(cb)
                          << " group = " << static_cast<const void*>(group) << " cb.rc = " << (ok ? 1 : 0)
                          << " cb.GL = " << GL << endl;
    return 0;
  }
  std::string name = group->name.getText();
  // The same length sizes the container and bounds the writer, so both must come from this one
  // computation.
  std::uint32_t length = nsLookupLength(static_cast<std::uint32_t>(name.size()));
  PBContainer* c = message(length);
  NsLookupMsg m;
  m.nsMsgType = NsMsg::kLookup;
  m.lookupType = lookupType;
  m.name = name;
  nsWriteLookup(c->PayloadAddr(), length, m, kHostByteOrder);
  GS_TRACE(TRACE_DEBUG) << "Sending LookupMsg to node " << domainId << " for group " << name << " type " << lookupType
                        << endl;
  c->SetMessageType(kSupplicantMessage);
  // Our reference is dropped only after pbs_send() has been given the container; c must not be
  // touched after that.
  pbs_send(nsGroup, GetNS(), c);
  c->DecrementReferenceCount();
  return 0;
}

// Needs a known name server, an ordinary group and a sequence number that is present; callers
// check these first. force counts only when the directory is on this node, as the message carries
// just the id, number and name.
int NS::Update(const char* groupName, GroupId groupId, SequenceNum sequenceNumber, int force) {
  GS_TRACE_BLOCK("NS::Update name");
  HA_ASSERT(!noNS);
  // strcmp gives non-zero for different names, so this holds for every name but the name-server
  // group's.
  HA_ASSERT(strcmp(COHORT_NS_NAME_SERVER_GROUP_NAME, groupName));
  HA_ASSERT(kNsGroupNum != groupId.groupNum);
  HA_ASSERT(!sequenceNumber.isAbsent());
  GS_TRACE(0x810) << "for group " << groupName << " GroupToken = " << groupId << " sequenceNumber = " << sequenceNumber
                  << endl;
  if (NSrUs()) return fUpdate(groupName, groupId, gMyNodeId.nodeNum, sequenceNumber, force);
  std::string name = groupName;
  std::uint32_t length = nsUpdateLength(static_cast<std::uint32_t>(name.size()));
  PBContainer* c = message(length);
  NsUpdateMsg m;
  m.gid = groupId;
  m.seqNum = sequenceNumber;
  m.name = name;
  nsWriteUpdate(c->PayloadAddr(), length, m, kHostByteOrder);
  c->SetMessageType(kSupplicantMessage);
  pbs_send(nsGroup, GetNS(), c);
  c->DecrementReferenceCount();
  // Says only that the message was handed over, not that the name server applied it.
  return 0;
}

int NS::Update(MGGroup* group) {
  GS_TRACE_BLOCK("NS::Update");
  HA_ASSERT(group);
  HA_ASSERT(!group->isNSGroup());
  if (noNS) {
    // Only the trace depends on this test; the update is queued either way.
    if (!inRecovery && !CertainNsState(nsState))
      _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                   << "noNS & not inRecovery!" << "  group = " << group->name << " nsState = " << nsState << endl;
    GS_TRACE(TRACE_FYI) << "Enqueueing for group " << group->name << " currentGroupToken = "
                        << group->currentGroupToken << " highWaterMark = " << group->highWaterMark << endl;
    // The element copies the name, id and high-water mark as they are now, so later changes to the
    // group, or its removal, don't alter what is replayed. An absent number is accepted here and
    // dropped at replay.
    requestQ.Enqueue(new NsUpdateRQE(group->name.getText(), group->currentGroupToken, group->highWaterMark));
    return 0;
  }
  // Checked before the call below, which asserts that a number is present.
  if (group->highWaterMark.isAbsent()) {
    GS_TRACE(TRACE_WEIRD) << "No sequence number yet for group " << group->name << "; update not sent" << endl;
    return 0;
  }
  // A live update forces (1), while one replayed from the queue passes 0.
  return Update(group->name.getText(), group->currentGroupToken, group->highWaterMark, 1);
}

int NS::Delete(const char* groupName, GroupId groupId) {
  GS_TRACE_BLOCK("NS::Delete name");
  HA_ASSERT(!noNS);
  HA_ASSERT(strcmp(COHORT_NS_NAME_SERVER_GROUP_NAME, groupName));
  HA_ASSERT(kNsGroupNum != groupId.groupNum);
  GS_TRACE(0x810) << "for group " << groupName << " GroupToken = " << groupId << endl;
  // On the name server's own node the directory's result is returned; elsewhere 0 follows the
  // send.
  if (NSrUs()) return fDelete(groupName, groupId, gMyNodeId.nodeNum);
  std::string name = groupName;
  std::uint32_t length = nsDeleteLength(static_cast<std::uint32_t>(name.size()));
  PBContainer* c = message(length);
  NsDeleteMsg m;
  m.gid = groupId;
  m.name = name;
  nsWriteDelete(c->PayloadAddr(), length, m, kHostByteOrder);
  c->SetMessageType(kSupplicantMessage);
  pbs_send(nsGroup, GetNS(), c);
  c->DecrementReferenceCount();
  return 0;
}

int NS::Delete(MGGroup* group) {
  GS_TRACE_BLOCK("NS::Delete");
  HA_ASSERT(group);
  HA_ASSERT(!group->isNSGroup());
  // A group that never got its id from the name server holds nothing there.
  if (group->currentGroupToken.IsNotSet()) return 0;
  // Reached only with an id set, so no delete is queued for a group the name server never
  // numbered.
  if (noNS) {
    if (!inRecovery && !CertainNsState(nsState))
      _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                   << "noNS & not inRecovery!" << "  group = " << group->name << " nsState = " << nsState << endl;
    GS_TRACE(TRACE_FYI) << "Enqueueing (delete) for group " << group->name << " currentGroupToken = "
                        << group->currentGroupToken << " highWaterMark = " << group->highWaterMark << endl;
    requestQ.Enqueue(new NsDeleteRQE(group->name.getText(), group->currentGroupToken));
    return 0;
  }
  return Delete(group->name.getText(), group->currentGroupToken);
}

// Call it only once a name server is known, since each replayed request asserts that. The by-name
// calls never queue again, so the loop ends when the queue is empty. Oldest first matters: an
// update queued before a delete of the same group must not be replayed after it.
void NS::ProcessRequestQ() {
  GS_TRACE_BLOCK("NS::ProcessRequestQ");
  HA_ASSERT(! noNS);
  while (NsDeleteRQE* e = requestQ.Dequeue()) e->Process();
}

// ---- the request queue ----------------------------------------------------------------

NsDeleteRQE::NsDeleteRQE(const char* name, GroupId id) : groupName(name ? name : ""), groupId(id) {}
NsDeleteRQE::~NsDeleteRQE() { GS_TRACE_BLOCK("NsDeleteRQE::~NsDeleteRQE"); }

void NsDeleteRQE::Process() {
  GS_TRACE_BLOCK("NsDeleteRQE::Process");
  gNS.Delete(groupName.c_str(), groupId);
  // Must stay last: groupName is in use until Delete() returns, and nothing may touch the element
  // afterwards. Elements therefore have to be made with new.
  delete this;
}

void NsDeleteRQE::Trace() { _traceStream << "NsDeleteRQE " << groupName << " " << groupId; }

NsUpdateRQE::NsUpdateRQE(const char* name, GroupId id, SequenceNum s) : NsDeleteRQE(name, id), sequenceNumber(s) {}
NsUpdateRQE::~NsUpdateRQE() { GS_TRACE_BLOCK("NsUpdateRQE::~NsUpdateRQE"); }

void NsUpdateRQE::Process() {
  GS_TRACE_BLOCK("NsUpdateRQE::Process");
  // A replayed update does not force; one without a number has nothing to say.
  if (!sequenceNumber.isAbsent()) gNS.Update(groupName.c_str(), groupId, sequenceNumber, 0);
  // The base Process() is not called, so this override has to free the element itself, also when
  // the update was skipped.
  delete this;
}

void NsUpdateRQE::Trace() { _traceStream << "NsUpdateRQE " << groupName << " " << groupId << " " << sequenceNumber; }

// No trace block here: the queue is made and destroyed with the name-server
// object, at program start and exit, when the trace stream may not exist.
NsRequestQ::NsRequestQ() = default;
NsRequestQ::~NsRequestQ() = default;

// A null element would look like an empty queue to ProcessRequestQ() and stop the replay early.
void NsRequestQ::Enqueue(NsDeleteRQE* element) {
  GS_TRACE_BLOCK("NsRequestQ::Enqueue( NsDeleteRQE * )");
  queue.push_back(element);
}

NsDeleteRQE* NsRequestQ::Dequeue() {
  GS_TRACE_BLOCK("NsDeleteRQE *NsRequestQ::Dequeue( )");
  // Null is what ends the loop in ProcessRequestQ().
  if (queue.empty()) return nullptr;
  NsDeleteRQE* e = queue.front();
  queue.pop_front();
  return e;
}

bool NsRequestQ::Empty() const {
  GS_TRACE_BLOCK("NsRequestQ::Empty()");
  return queue.empty();
}
