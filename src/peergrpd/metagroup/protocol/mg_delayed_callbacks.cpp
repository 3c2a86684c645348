/*
 * Runs deferred work on groups that may vanish before the job is due: group() resolves the stored
 * serial each time it is asked, and a null answer ends the job's work. The lookup, update and
 * delete-protocol jobs leave no trace of themselves in the group, while the restart-join and
 * self-delete jobs write themselves into a field of MGData. Other code empties those fields too,
 * so a job clears its field only if the field still names it.
 */
#include "peergrpd/metagroup/protocol/mg_delayed_callbacks.h"

#include <new>

#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"
#include "peergrpd/metagroup/protocol/mg_insertion.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/metagroup/protocol/mg_settings.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

// Serial 0 stands for no group, so a job built with a null group finds none later.
MGDelayedCallback::MGDelayedCallback(MGGroup* g, const char* name, unsigned long delaySecs)
    : DelayedJob(name, delaySecs, 0, 0), groupSerial(g ? g->Serial() : 0) {}

MGGroup* MGDelayedCallback::group() const { return groupSerial ? MGGroup::FromSerial(groupSerial) : nullptr; }

std::string MGDelayedCallback::Describe() const {
  std::string text = DelayedJob::Describe();
  if (MGGroup* g = group()) text += std::string(" group=") + static_cast<const char*>(g->name);
  return text;
}

MGDelayedLookupCallback::MGDelayedLookupCallback(MGGroup* g)
    : MGDelayedCallback(g, "MGDelayedLookupCallback", 0) {}

void MGDelayedLookupCallback::main() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGDelayedLookupCallback::main");
  MGGroup* g = group();
  if (!g) return;
  if (g->isNSGroup()) {
    // A subscription to the name-server group holds only while this node is
    // a committed member of it.
    bool member = !g->MGData.justCreated;
    MGUp::SelfInsertedCallback(g->supData, member, false);
    // The flag is read again after the callback, so supData is cleared according to the group's
    // state at this point.
    if (g->MGData.justCreated) g->supData = nullptr;
    return;
  }
  MGUp::SelfInsertedCallback(g->supData, true, g->amIGL());
}

MGDelayedLookup::MGDelayedLookup(MGGroup* g) : MGDelayedCallback(g, "MGDelayedLookup", 0) {}

void MGDelayedLookup::main() {
  // lastLookup survives a reset of the group, so the lookup can be repeated with the same kind.
  if (MGGroup* g = group()) my_ns_lookup(g, g->MGData.lastLookup);
}

MGDelayedUpdate::MGDelayedUpdate(MGGroup* g) : MGDelayedCallback(g, "MGDelayedUpdate", 0) {}

void MGDelayedUpdate::main() {
  if (MGGroup* g = group()) my_ns_update(g, SequenceNum(0));
}

MGDelayedDeleteProtocol::MGDelayedDeleteProtocol(MGGroup* g)
    : MGDelayedCallback(g, "MGDelayedDeleteProtocol", 0) {}

void MGDelayedDeleteProtocol::main() {
  MGGroup* g = group();
  // Readiness is tested when the job runs, since another protocol may have started after it was
  // queued. If the test fails, the job ends without rescheduling itself.
  if (g && amIReadyToRunAProtocol(g)) MGDeleteProtocol(g);
}

MGDelayedRestartJoinProtocol::MGDelayedRestartJoinProtocol(MGGroup* g)
    : MGDelayedCallback(g, "MGDelayedRestartJoinProtocol", MGJoinRetrySeconds()) {
  if (g) g->MGData.restartJoinProtocol = this;
}

MGDelayedRestartJoinProtocol::~MGDelayedRestartJoinProtocol() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGDelayedRestartJoinProtocol::~MGDelayedRestartJoinProtocol");
  // A zero serial means the job never had a group, which is traced; a group that has since been
  // destroyed is passed over silently below.
  if (!groupSerial) {
    GS_TRACE(TRACE_ERROR) << ":group == NULL in MGDelayedRestartJoinProtocol destructor" << endl;
    return;
  }
  MGGroup* g = group();
  // A record being destroyed has already let go of its jobs.
  if (!g) return;
  // An empty field is the normal case, not an inconsistency: the group's
  // reset and its phase 1 empty it before they delete the job.
  // A field naming another job is left to that job.
  if (g->MGData.restartJoinProtocol == this)
    g->MGData.restartJoinProtocol = nullptr;
  else if (g->MGData.restartJoinProtocol)
    GS_TRACE(TRACE_ERROR) << g->name << ":datastructure inconsistency.  group should point to restartJoinProtocol"
                          << endl;
}

void MGDelayedRestartJoinProtocol::main() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGDelayedRestartJoinProtocol::main");
  MGGroup* g = group();
  if (!g) return;
  GS_TRACE(TRACE_WEIRD) << g->name << ":A join request didn't go through in time.  Attempting to resubmit it."
                        << endl;
  // A retry makes sense only while the join has not got anywhere: the group is still as created
  // and no protocol is running.
  if (g->MGData.justCreated && g->protocolInProgress == noProtocol) {
    // The predicate accepts every entry, so the new lookup starts from an empty node list.
    g->nodeInfoList.removeMultiple(alwaysTrueProperty);
    if (!new (std::nothrow) MGDelayedLookup(g)) GS_TRACE(TRACE_ERROR) << "Could not create MGDelayedLookup" << endl;
    // Without this the dispatch loop would delete the job after main(), and its destructor would
    // clear restartJoinProtocol, ending the retries.
    reschedule(MGJoinRetrySeconds(), 0);
    return;
  }
  GS_TRACE(TRACE_ERROR) << g->name << ":MY(justCreated) should be 1 and protocolInProgress("
                        << g->protocolInProgress << ") should be noProtocol." << endl;
}

MGDelayedSelfDelete::MGDelayedSelfDelete(MGGroup* g)
    : MGDelayedCallback(g, "MGDelayedSelfDelete", kMGSelfDeleteSeconds) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGDelayedSelfDelete::MGDelayedSelfDelete");
  if (!g) return;
  if (g->MGData.delayedDelete) {
    GS_TRACE(TRACE_ERROR) << ":group already has a delayed delete" << endl;
    // Makes this second job inert: with no serial, neither main() nor the destructor reaches the
    // group, so delayedDelete stays with the first job and its due time stands.
    groupSerial = 0;
    return;
  }
  g->MGData.delayedDelete = this;
}

MGDelayedSelfDelete::~MGDelayedSelfDelete() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGDelayedSelfDelete::~MGDelayedSelfDelete");
  MGGroup* g = group();
  if (!g) return;
  // As for the restart job: an empty field is no inconsistency, and a field
  // naming another job stays that job's.
  if (g->MGData.delayedDelete == this)
    g->MGData.delayedDelete = nullptr;
  else if (g->MGData.delayedDelete)
    GS_TRACE(TRACE_ERROR) << ":group should have a pointer to this object" << endl;
}

void MGDelayedSelfDelete::main() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGDelayedSelfDelete::main");
  MGGroup* g = group();
  if (!g) {
    // Only a job without a serial is traced; a record destroyed during the grace period is an
    // ordinary end.
    if (!groupSerial) GS_TRACE(TRACE_ERROR) << ":group == NULL in main" << endl;
    return;
  }
  // The job is over: the group forgets it before the delete may reset the group.
  if (g->MGData.delayedDelete == this) g->MGData.delayedDelete = nullptr;
  // From here the destructor no longer looks at the group, which the delete below may have reset,
  // destroyed or given a new job.
  groupSerial = 0;
  MGExecuteVoluntaryDelete(g);
}

// The name-server group gets no timer: its supData is dropped at once and the membership itself is
// left alone.
void MGDeleteSelf(MGGroup* group) {
  if (!group) return;
  if (group->isNSGroup()) {
    group->supData = nullptr;
    return;
  }
  // The pointer is not kept here because the constructor registers the job in delayedDelete, and
  // deleting it through that field cancels the departure.
  if (!new (std::nothrow) MGDelayedSelfDelete(group))
    GS_TRACE(TRACE_WARNING) << group->name << ":Could not create MGDelayedSelfDelete" << endl;
}
