// The protocol manager's statistics and its status output: executed,
// approved and rejected counts per kind, the slots and every queue.
#include <ostream>

#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/runtime/trace_at_level.h"

// The totals are kept here and in IncrRejected, and the counters for each kind go through these
// two. Call one method per finished protocol: calling IncrApproved as well as IncrApprovedJoin
// would count the same join twice in the totals.
int SProtocolMgr::IncrApproved() {
  ++executedProtocols;
  return ++approvedProtocols;
}
int SProtocolMgr::IncrRejected() {
  ++executedProtocols;
  return ++rejectedProtocols;
}
// Like its neighbours, returns the new value of the narrowest counter it raises, not the total.
int SProtocolMgr::IncrApprovedFailures() {
  IncrApproved();
  ++executedFailures;
  return ++approvedFailures;
}
// One explicit rejection raises five counters: all executed, all rejected, executed failures,
// rejected failures and the explicit ones. The implicit variant differs only in the last, so
// explicit and implicit rejections together account for the rejected failures.
int SProtocolMgr::IncrExplicitlyRejectedFailures() {
  IncrRejected();
  ++executedFailures;
  ++rejectedFailures;
  return ++explicitlyRejectedFailures;
}
int SProtocolMgr::IncrImplicitlyRejectedFailures() {
  IncrRejected();
  ++executedFailures;
  ++rejectedFailures;
  return ++implicitlyRejectedFailures;
}

// Defines the approving and the rejecting method for one kind. The three counters are passed in
// the order executed, approved, rejected; swapping two still compiles but miscounts.
#define HA_COUNTER_PAIR(Kind, exec, appr, rej) \
  int SProtocolMgr::IncrApproved##Kind() {     \
    IncrApproved();                            \
    ++exec;                                    \
    return ++appr;                             \
  }                                            \
  int SProtocolMgr::IncrRejected##Kind() {     \
    IncrRejected();                            \
    ++exec;                                    \
    return ++rej;                              \
  }

// The first argument is pasted into the method names, so Join yields IncrApprovedJoin and
// IncrRejectedJoin. The spelling, plural or not, must match the declarations in the class.
HA_COUNTER_PAIR(Join, executedJoins, approvedJoins, rejectedJoins)
HA_COUNTER_PAIR(Expels, executedExpels, approvedExpels, rejectedExpels)
HA_COUNTER_PAIR(Leaves, executedLeaves, approvedLeaves, rejectedLeaves)
HA_COUNTER_PAIR(StateChange, executedStateChange, approvedStateChange, rejectedStateChange)
HA_COUNTER_PAIR(PBM, executedPBM, approvedPBM, rejectedPBM)
HA_COUNTER_PAIR(AttributeChange, executedAttributeChange, approvedAttributeChange, rejectedAttributeChange)
HA_COUNTER_PAIR(SourceReflection, executedSourceReflection, approvedSourceReflection, rejectedSourceReflection)
HA_COUNTER_PAIR(Subscription, executedSubscribes, approvedSubscribes, rejectedSubscribes)
#undef HA_COUNTER_PAIR

int SProtocolMgr::IncrApprovedAnnouncement() {
  // Written outside the macro, which would define a rejecting counterpart too.
  IncrApproved();
  ++executedAnnounces;
  return ++approvedAnnounces;
}

// Each label ends with an open bracket that the lambda closes, so five joins of which one was
// rejected print as "join count: executed/approved/rejected[5/4/1]".
TraceStream& SProtocolMgr::WriteCounters(TraceStream& ts) {
  auto line = [&](const char* label, int e, int a, int r) {
    ts << label << e << "/" << a << "/" << r << "]" << endl;
  };
  line("total count: executed/approved/rejected[", executedProtocols, approvedProtocols, rejectedProtocols);
  // Failures have two more figures and so do not fit the lambda. Four approved, two explicitly and
  // one implicitly rejected print as [7/4/3(2/1)].
  ts << "failure count: executed/approved/rejected(explicit/implicit)[" << executedFailures << "/"
     << approvedFailures << "/" << rejectedFailures << "(" << explicitlyRejectedFailures << "/"
     << implicitlyRejectedFailures << ")]" << endl;
  line("join count: executed/approved/rejected[", executedJoins, approvedJoins, rejectedJoins);
  line("expel count: executed/approved/rejected[", executedExpels, approvedExpels, rejectedExpels);
  line("attribute change count: executed/approved/rejected[", executedAttributeChange, approvedAttributeChange,
       rejectedAttributeChange);
  line("leave count: executed/approved/rejected[", executedLeaves, approvedLeaves, rejectedLeaves);
  line("state change count: executed/approved/rejected[", executedStateChange, approvedStateChange,
       rejectedStateChange);
  line("PBM count: executed/approved/rejected[", executedPBM, approvedPBM, rejectedPBM);
  line("source reflection count: executed/approved/rejected[", executedSourceReflection,
       approvedSourceReflection, rejectedSourceReflection);
  line("subscription count: executed/approved/rejected[", executedSubscribes, approvedSubscribes,
       rejectedSubscribes);
  line("announcement count: executed/approved/rejected[", executedAnnounces, approvedAnnounces,
       rejectedAnnounces);
  return ts;
}

// Walks the queue by index instead of taking and re-adding, so writing the status leaves the order
// and the protocols' states alone. The bracketed number is the queue's slot count, not how many
// protocols wait.
TraceStream& SProtocolMgr::WriteQueueEntries(TraceStream& ts, const char* title, const SProtocolQueue& q) {
  ts << title;
  if (q.entries == 0) return ts << "[No entries]" << endl;
  ts << "[Entries: [slots: " << q.slots << "]" << endl;
  for (SProtIndex i = 0; i < q.entries; ++i) {
    SVProtocol* p = q.At(i);
    if (p) p->WriteData(ts);
    ts << "----------" << endl;
  }
  return ts << "]" << endl;
}

// Writes the counters, then the transient and executing slots, then the queues. Fatal and several
// error paths call this through WriteDataLevel while the manager is in mid-operation, so it must
// not change anything and must cope with empty slots.
TraceStream& SProtocolMgr::WriteData(TraceStream& ts) {
  const char* separator = "--------------------";
  ts << "Protocol Manager summary information:" << endl;
  ts << "Current count: " << currentProtocols << endl;
  WriteCounters(ts);
  ts << separator << endl;
  if (transientProtocol) {
    ts << "Transient protocol: ";
    transientProtocol->WriteData(ts);
  } else {
    ts << "No transient protocol" << endl;
  }
  ts << separator << endl;
  if (executingProtocol) {
    ts << "Currently executing protocol: ";
    executingProtocol->WriteData(ts);
  } else {
    ts << "No currently executing protocol" << endl;
  }
  ts << separator << endl;
  // Pairs each title with its queue; a queue added to the class appears in the output only once it
  // has a row here.
  const struct {
    const char* title;
    const SProtocolQueue* q;
  } queues[] = {{"Unsent queue:", &unsent},       {"Sent queue:", &sent},
                {"Failure queue:", &failure},     {"Join queue:", &join},
                {"Subscribe queue:", &subscribe}, {"Announcement queue:", &announce}};
  for (const auto& e : queues) {
    WriteQueueEntries(ts, e.title, *e.q);
    ts << separator << endl;
  }
  return ts << endl;
}

// The dump is handed to WriteAtLevel as a callback, so that function governs the level around the
// writing.
TraceStream& SProtocolMgr::WriteDataLevel(TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteData(ts); });
}

TraceStream& operator<<(TraceStream& ts, SProtocolMgr& m) { return m.WriteData(ts); }

// The dump goes to the trace stream at its current level. Nothing is written to os, which is
// returned only so that the expression can be chained.
std::ostream& operator<<(std::ostream& os, SProtocolMgr& m) {
  GS_TRACE(_traceStream.GetCurrentTraceLevel().level);
  m.WriteData(_traceStream);
  return os;
}

// A separate overload for the host-membership manager, going through its own WriteData call.
TraceStream& operator<<(TraceStream& ts, SProtocolMgrHostMbr& m) { return m.WriteData(ts); }

std::ostream& operator<<(std::ostream& os, SProtocolMgrHostMbr& m) {
  GS_TRACE(_traceStream.GetCurrentTraceLevel().level);
  m.WriteData(_traceStream);
  return os;
}
