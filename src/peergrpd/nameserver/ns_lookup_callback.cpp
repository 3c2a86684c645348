/*
 * Carries a finished lookup answer to the metagroup layer as a delayed job. The constructor copies
 * the name and result into the job, and main() later turns the name back into a group record
 * before calling MGLookupCallback, so no record pointer is held in between.
 */
#include "peergrpd/nameserver/ns_lookup_callback.h"

#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/nameserver/ns_states.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

NsLookupResponseCallBack::NsLookupResponseCallBack(ELookup type, const char* groupName, GroupId id, NodeNum GL,
                                                   bool ok)
    : DelayedJob("NsLookupResponseCallBack", 0, 0, 1), group(groupName), gid(id), theGL(GL), rc(ok), lookupType(type) {
  if (TRACEABLE(TRACE_DEBUG)) {
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG) << "Constructing for " << lookupType;
    trace();
    _traceStream << "." << endl;
  }
}

NsLookupResponseCallBack::~NsLookupResponseCallBack() {
  if (TRACEABLE(TRACE_DEBUG)) {
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG) << "Destructing";
    trace();
    _traceStream << "." << endl;
  }
}

void NsLookupResponseCallBack::main() {
  GS_TRACE_BLOCK("NsLookupResponseCallBack::main ");
  // A refused kSubscriber lookup is traced at debug level only; other answers are traced at
  // TRACE_FYI.
  unsigned int level = !rc && lookupType == kSubscriber ? TRACE_DEBUG : TRACE_FYI;
  MGGroup* g = MGGroup::lookup(group.c_str());
  // This test must precede the trace below, which reads the record's token.
  if (!g || g->isNSGroup()) {
    GS_TRACE(TRACE_WEIRD) << "Lookup answer for group " << group << ", which no longer exists; dropped" << endl;
    return;
  }
  GS_TRACE(level) << "NsLookupResponseCallBack group: " << group << ", GL: " << theGL
                  << ", token: " << g->currentGroupToken << ", rc = " << (rc ? "success" : "failure") << endl;
  // Whoever made the job has given the metagroup the id of a successful answer.
  MGLookupCallback(g, theGL, rc);
}
