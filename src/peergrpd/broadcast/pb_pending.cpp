/*
 * Follows a message from its hand-over to the messaging library until a result, a refusal or an
 * early deletion ends it. Construction enters the object in a handle table and takes a container
 * reference; the hand-over then passes the container's bytes and the handle to the library, and
 * FromHandle leads from a handle back to the object. Finish deletes the object, and the
 * destructors undo the registrations. The handle table and the per-node lists are shared without
 * locks, so everything here must stay on one thread.
 */
#include "peergrpd/broadcast/pb_pending.h"

#include <cerrno>

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_prm_status.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/equality_sequence.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_prm/prm_handle_table.h"

namespace {

// The table is allocated once and never deleted, so an object destroyed during process exit can
// still remove its handle.
kzprm::HandleTable<PBBasePendingObject>& handles() {
  static auto* table = new kzprm::HandleTable<PBBasePendingObject>();
  return *table;
}

// Pending point-to-point messages per destination node, in creation order.
EqualitySequence* pendingMessageList[kMAX_NODES];

}  // namespace

// Ends the object of a refused hand-over from the dispatch loop, as a failed
// result would: the library will never report on it, and an object kept for
// every refused send would hold its container and handle for ever.
class PBBasePendingObject::EndJob : public DelayedJob {
 public:
  // The zero delay makes the job due at once, yet it runs only after the refused caller has
  // returned to the dispatch loop.
  explicit EndJob(PBBasePendingObject* owner) : DelayedJob("PBSendRefused", 0, 0, 0), owner(owner) {}
  void main() override {
    // Ending the owner deletes this job too; nothing may follow.
    owner->Finish();
  }
  // Not owned. The owner's destructor deletes this job, so the pointer cannot outlive its object.
  PBBasePendingObject* owner;
};

PBBasePendingObject::PBBasePendingObject() : handle(handles().add(this)) {}

// The handle goes first, so a late result no longer finds the object. Each job field is nulled
// before its job is deleted, so nothing run by that deletion sees the job still named here.
PBBasePendingObject::~PBBasePendingObject() {
  handles().remove(handle);
  if (pbPrmStatus) {
    PBPrmStatus* job = pbPrmStatus;
    pbPrmStatus = nullptr;
    delete job;
  }
  if (endJob) {
    EndJob* job = endJob;
    endJob = nullptr;
    delete job;
  }
}

PBBasePendingObject* PBBasePendingObject::FromHandle(std::int32_t h) { return handles().lookup(h); }

std::size_t PBBasePendingObject::LiveObjects() { return handles().size(); }

// Makes one library call. Container() is virtual, so this may run only once the derived object is
// fully built.
int PBBasePendingObject::attempt() {
  PBContainer* c = Container();
  char* bytes = reinterpret_cast<char*>(c->MessageBytes());
  int length = static_cast<int>(c->WireLength());
  if (handle == 0) {
    // Over a million messages in the library: refuse rather than alias a handle.
    GS_TRACE(TRACE_ERROR) << callName << " not attempted: no free application handle" << endl;
    return -1;
  }
  int rc;
  if (destinations.size() == 1)
    rc = PBPrmSendTo(destinations[0], bytes, length, handle, sendFlags);
  else
    rc = PBPrmMcastTo(destinations.data(), static_cast<int>(destinations.size()), bytes, length,
                      handle, sendFlags);
  // Set on acceptance only, so a refused message is never purged.
  if (rc == 0) handedOver = true;
  return rc;
}

int PBBasePendingObject::HandOver(const int* nodes, int count, unsigned long flags, const char* name,
                                  unsigned int traceLevel) {
  // Copies the node list, so callers may pass the address of a local, as PBLazyAck::main does. The
  // name is kept as a bare pointer and must outlive the object; a string literal does.
  destinations.assign(nodes, nodes + count);
  sendFlags = flags;
  callName = name;
  int rc = attempt();
  if (rc == 0) return 0;
  // With handle 0 the library was not called, so its error number would belong to some earlier
  // call.
  int err = handle == 0 ? ENOMEM : PBPrmErrno();
  // No error-log entry: the daemon goes on, and refusals a flooding peer
  // brings about would otherwise fill the node's error log.
  _traceStream << HA_POS << TraceLevel(traceLevel) << TraceLabel(TraceLabel::kNoLabel) << callName
               << " failed with rc = " << rc << ", PrmErrno = " << err << "(" << PBPrmStrerror(err)
               << ")" << endl;
  // At most one ending job exists. The object is still alive when the refusal is returned, and
  // ends later.
  if (!endJob) endJob = new EndJob(this);
  return rc;
}

int PBBasePendingObject::HandOverOnce(const int* nodes, int count, unsigned long flags) {
  destinations.assign(nodes, nodes + count);
  sendFlags = flags;
  return attempt();
}

// ---- PBPrmTrackingObject ----

PBPrmTrackingObject::PBPrmTrackingObject(PBContainer* container) : pbContainer(container) {
  // Separate from the creator's reference, which the creator may drop right after the hand-over.
  pbContainer->IncrementReferenceCount();
}

PBPrmTrackingObject::~PBPrmTrackingObject() {
  if (pbPrmStatus) {
    PBPrmStatus* job = pbPrmStatus;
    pbPrmStatus = nullptr;
    delete job;
  }
  // A refused message has handedOver false and a finished one has needsPurging false; neither is
  // purged. The handle is still valid here because the base destructor, which removes it, runs
  // later. The container is released last, since the library may read its bytes until the purge.
  if (needsPurging && handedOver) {
    int rc = PBPrmPurge(Handle());
    if (rc != 0) {
      int err = PBPrmErrno();
      GS_TRACE(TRACE_ERROR) << "PrmPurge() failed with rc = " << rc << ", PrmErrno = " << err << "("
                            << PBPrmStrerror(err) << ")" << endl;
    }
  }
  pbContainer->DecrementReferenceCount();
}

// A refusal takes the same path as a result; null stands for having none.
void PBPrmTrackingObject::Finish() { PrmResultIs(nullptr); }

void PBPrmTrackingObject::PrmResultIs(const void*) {
  // Cleared first, or the destructor would delete the status job that is delivering this result.
  pbPrmStatus = nullptr;
  needsPurging = false;
  delete this;
}

// ---- PBPendingType1 ----

PBPendingType1::PBPendingType1(PBContainer* container, PBGroup* group)
    : PBPrmTrackingObject(container), groupSerial(group->Serial()) {
  // Replaces the link to an older sending without deleting that object. If A is sent and then B,
  // A's end leaves the link on B. The serial is stored instead of a pointer because the group may
  // be destroyed first.
  group->pbPendingType1 = this;
}

PBPendingType1::~PBPendingType1() {
  // The group may be gone, or may name a newer sending by now.
  PBGroup* group = PBGroup::FromSerial(groupSerial);
  if (group && group->pbPendingType1 == this) group->pbPendingType1 = nullptr;
}

// ---- PBPendingMessage ----

PBPendingMessage::PBPendingMessage(unsigned short node, PBContainer* container)
    : pbContainer(container), nodeNum(node) {
  pbContainer->IncrementReferenceCount();
  // A node number out of range is still followed by handle but appears in no list, so removeAll
  // cannot reach it.
  if (nodeNum < kMAX_NODES) {
    if (!pendingMessageList[nodeNum]) pendingMessageList[nodeNum] = new EqualitySequence();
    pendingMessageList[nodeNum]->addAsLast(this);
  }
}

// Unlinks itself, which the deleting loop in removeAll relies on to reach an empty list. Purging
// is done by removeAll, not here.
PBPendingMessage::~PBPendingMessage() {
  if (nodeNum < kMAX_NODES && pendingMessageList[nodeNum]) {
    EqualitySequence::Cursor c;
    if (pendingMessageList[nodeNum]->locate(this, c)) pendingMessageList[nodeNum]->removeAt(c);
  }
  pbContainer->DecrementReferenceCount();
}

void PBPendingMessage::Finish() {
  pbPrmStatus = nullptr;
  delete this;
}

void PBPendingMessage::initialize() {
  for (auto& slot : pendingMessageList) slot = nullptr;
}

int PBPendingMessage::removeAll(unsigned short node) {
  // A node that never had a message has no list, so shutdown can call this for every node number.
  if (node >= kMAX_NODES || !pendingMessageList[node]) return true;
  EqualitySequence* list = pendingMessageList[node];
  EqualitySequence::Cursor c;
  // The first pass only purges, while the handles are still valid and no deletion disturbs the
  // cursor. Messages with a queued result, or never accepted by the library, are skipped.
  for (bool more = list->setToFirst(c); more; more = list->setToNext(c)) {
    auto* m = static_cast<PBPendingMessage*>(list->elementAt(c));
    if (m->pbPrmStatus == nullptr && m->handedOver) {
      int rc = PBPrmPurge(m->Handle());
      if (rc != 0) {
        int err = PBPrmErrno();
        GS_TRACE(TRACE_WARNING) << "PrmPurge() failed with rc = " << rc << ", PrmErrno = " << err
                                << "(" << PBPrmStrerror(err) << ")" << endl;
      }
    }
  }
  while (!list->isEmpty()) delete static_cast<PBPendingMessage*>(list->firstElement());
  delete list;
  // The next message to this node then creates a new list.
  pendingMessageList[node] = nullptr;
  return true;
}

// Refused messages count too until their ending job has run.
int PBPendingMessage::pendingFor(unsigned short node) {
  if (node >= kMAX_NODES || !pendingMessageList[node]) return 0;
  return pendingMessageList[node]->numberOfElements();
}
