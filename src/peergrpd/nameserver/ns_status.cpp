// The name server's status: the controller's numbered requests 777 and 784,
// the domain part of the long status, and the periodic report of an
// uncertain daemon.
#include <unistd.h>

#include <string>

#include "dae/dae.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/daemon_identity.h"
#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/heartbeat/pm_client.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/nameserver/directory/ns_anchor.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_client_layer_calls.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Calls into the group layer, filled in by NsRegisterGroupLayerCalls. Readers must allow for an
// entry that is not set, as localGroups does with Counts.
NsGroupLayerCalls gGroupLayer;

// An unset time gives the text of a default TimeClass rather than a span from an unset start.
// Returning a std::string copies the text before the temporary holding it goes away.
std::string durationSince(const TimeClass& t) {
  if (t.isNull()) return TimeClass().StrValue().getText();
  return (DelayedJob::getCurrentTime() - t).StrValue().getText();
}

std::string date(const TimeClass& t) { return t.Date_nls().getText(); }

// One row of a long status. The group pointer is borrowed, so a row is meant for immediate
// printing and not for keeping.
struct LocalGroup {
  MGGroup* group;
  NsGroupCounts counts;
};

// Groups with local members, in the walk's order; traces an inconsistent collection.
std::vector<LocalGroup> localGroups(MGGroup* ns, MGGroup* grovel) {
  std::vector<LocalGroup> out;
  int visited = 0;
  int others = 0;
  for (MGGroup* g = MGGroup::initIteration(); g; g = MGGroup::iterateNext()) {
    // Counted before the two internal groups are skipped, because numberOfGroups is compared with
    // the whole walk. With those two and three others, visited must be 5 however many rows are
    // returned.
    ++visited;
    if (g == ns || g == grovel) continue;
    ++others;
    NsGroupCounts counts;
    // A group without supData, or a missing Counts call, keeps the counts it was constructed with.
    if (g->supData && gGroupLayer.Counts) gGroupLayer.Counts(g->supData, &counts);
    // Local members of either kind qualify a group: no local providers and two local subscribers
    // is listed, while seven providers that are all on other nodes is not.
    if (counts.localProviders + counts.localSubscribers > 0) out.push_back({g, counts});
  }
  MGGroup::endIteration();
  if (MGGroup::numberOfGroups() != visited)
    GS_TRACE(TRACE_ERROR) << "The collection of MGGroups is inconsistent" << " numGroups = " << out.size()
                          << " found = " << visited << endl;
  (void)others;
  return out;
}

// " <member>" for each live member whose acknowledgement (or recovery) is
// outstanding, into the line being built.
void tracePendingMembers(MGGroup* nsGroup, bool ack) {
  // The caller must have started the trace line and must end it. The names come from the
  // per-member flags, whereas callers print the group's own counter beside them.
  nsGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
    if (!UpOrUnDownNode(n)) return;
    if (ack ? n->pendingAck : n->pendingRecover) _traceStream << " " << n;
  });
}

}  // namespace

// The table is copied whole, so a second registration replaces the first, and a reference obtained
// from NsGroupLayer shows the new entries.
void NsRegisterGroupLayerCalls(const NsGroupLayerCalls& calls) { gGroupLayer = calls; }
const NsGroupLayerCalls& NsGroupLayer() { return gGroupLayer; }

// Writes the daemon's identity, the protocol in progress, its times and the up nodes, then
// whatever detail the current state has. Lines with optional parts are written piece by piece to
// _traceStream and must be closed with one endl.
void NS::NS_Status() {
  GS_TRACE_BLOCK("NS::NS_Status");
  GS_TRACE(TRACE_FYI) << getmsg_peer_grp_peergrpd(42) << endl;
  _traceStream << HA_POS << TraceLevel(TRACE_FYI) << "NodeId=" << gMyNodeId << ", pid=" << static_cast<int>(getpid())
               << ", domainId=" << domainId << ", " << getmsg_peer_grp_peergrpd(noNS ? 44 : 43);
  if (inRecovery) _traceStream << ", " << getmsg_peer_grp_peergrpd(45);
  _traceStream << ", CodeLevel=" << gCodeLevel << endl;
  if (PMSimulatingDeath()) GS_TRACE(TRACE_FYI) << getmsg_peer_grp_peergrpd(46) << endl;
  GS_TRACE(TRACE_FYI) << formatmsg_peer_grp_peergrpd(47, ENsShortName(nsState), ENsShortName(protocolInProgress),
                                                     ENsShortName(outstandingBroadcast))
                      << endl;
  _traceStream << HA_POS << TraceLevel(TRACE_FYI)
               << formatmsg_peer_grp_peergrpd(48, date(processStartTime).c_str(),
                                              durationSince(processStartTime).c_str())
               << " ";
  // The times are filled in at different stages of start-up, so each is tested for null before it
  // is subtracted or printed.
  if (!nsInitTime.isNull())
    _traceStream << formatmsg_peer_grp_peergrpd(49, (nsInitTime - processStartTime).StrValue().getText()) << ".";
  _traceStream << endl;
  if (!firstCertainStateTime.isNull())
    GS_TRACE(TRACE_FYI) << formatmsg_peer_grp_peergrpd(50, date(firstCertainStateTime).c_str(),
                                                       durationSince(firstCertainStateTime).c_str(),
                                                       (firstCertainStateTime - nsInitTime).StrValue().getText())
                        << endl;
  // The same transition time means "certain since" or "uncertain since" depending on the current
  // state, which selects the message.
  if (!stateTransitionTime.isNull())
    GS_TRACE(TRACE_FYI) << formatmsg_peer_grp_peergrpd(CertainNsState(nsState) ? 70 : 71,
                                                       date(stateTransitionTime).c_str(),
                                                       durationSince(stateTransitionTime).c_str())
                        << endl;
  GS_TRACE(TRACE_FYI) << formatmsg_peer_grp_peergrpd(54, static_cast<int>(thePMNodeList->getNumberOfNodes()))
                      << *thePMNodeList << endl;
  // The two uncertain states pass straight on to another state when entered, and a certain member
  // is waiting for nobody, so none of the three has detail to add. The name server itself shows
  // its directory instead.
  switch (nsState) {
    case kUncertain:
    case kCertain:
    case kRecoverUncertain:
      return;
    case kBecomeNS:
      gNsAnchor.Display();
      return;
    case kAscend:
    case kRecoverAscend:
      // Tells whether an ascent is still held back by its coronation timer or already past it.
      GS_TRACE(TRACE_FYI) << getmsg_peer_grp_peergrpd(coronationTimerPopped ? 57 : 58) << endl;
      NS_State_Detail(TRACE_FYI);
      return;
    default:
      NS_State_Detail(TRACE_FYI);
      return;
  }
}

// Adds one line saying how long the state has lasted and whom it waits for. The line is opened
// before the switch and closed after it, so a state without a case still produces an empty line.
// NS_Status avoids that by not calling this for such states.
void NS::NS_State_Detail(unsigned long traceLevel) {
  GS_TRACE_BLOCK("NS::NS_State_Detail");
  // ds points into d, so d must live until the line is finished.
  std::string d = durationSince(stateTransitionTime);
  const char* ds = d.c_str();
  _traceStream << HA_POS << TraceLevel(static_cast<std::uint32_t>(traceLevel));
  auto pending = [&](bool ack) { tracePendingMembers(nsGroup, ack); };
  switch (nsState) {
    case kGrovel:
      _traceStream << formatmsg_peer_grp_peergrpd(59, ds, static_cast<int>(lowestNumberedNode));
      break;
    case kAscend: {
      // A copy is used because the subtraction changes its left operand, which is why its result
      // is not assigned. With up nodes 1, 2, 3 and grovels from 1 and 3, node 2 remains and the
      // count is 1. theGrovelQ exists during an ascent and is null otherwise.
      PMNodeList missing(*thePMNodeList);
      if (theGrovelQ) missing - *theGrovelQ;
      _traceStream << formatmsg_peer_grp_peergrpd(62, ds, static_cast<int>(missing.getNumberOfNodes())) << missing;
      break;
    }
    case kPendingInsert:
      _traceStream << formatmsg_peer_grp_peergrpd(60, ds, pendingNS.ShowName().getText());
      break;
    case kInserting:
      // The node waited for is now in domainId: leaving kPendingInsert has made the incarnation in
      // pendingNS absent.
      _traceStream << formatmsg_peer_grp_peergrpd(61, ds, domainId.ShowName().getText());
      break;
    case kAscending:
      _traceStream << formatmsg_peer_grp_peergrpd(63, ds, static_cast<int>(nsGroup->pendingAckCount));
      if (nsGroup->pendingAckCount) pending(true);
      break;
    case kKowtow:
      _traceStream << formatmsg_peer_grp_peergrpd(64, ds) << theCP;
      break;
    case kTakeOver:
      _traceStream << formatmsg_peer_grp_peergrpd(65, ds, pendingNS.ShowName().getText());
      break;
    case kRecoverAscend:
      _traceStream << formatmsg_peer_grp_peergrpd(66, ds, static_cast<int>(nsGroup->pendingRecoverCount));
      if (nsGroup->pendingRecoverCount) pending(false);
      break;
    case kRecoverAscending:
      // The first phase of a take-over and what follows it have separate messages, though both
      // wait for acknowledgements and list the same kind of members.
      _traceStream << formatmsg_peer_grp_peergrpd(outstandingBroadcast == kTakeOverPhase1Bcast ? 67 : 68, ds,
                                                  static_cast<int>(nsGroup->pendingAckCount));
      if (nsGroup->pendingAckCount) pending(true);
      break;
    default:
      break;
  }
  _traceStream << endl;
}

// The log's counterpart of NS_State_Detail, with fixed English text and a log label. Each case
// opens its own line, so states without a case write nothing at all.
void NS::NS_State_Detail_For_Log(unsigned long traceLevel, unsigned long loglabel) {
  GS_TRACE_BLOCK("NS::NS_State_Detail_For_Log");
  std::string d = durationSince(stateTransitionTime);
  // Starts a line with the caller's level and label and returns the stream, so the cases can
  // continue it directly.
  auto line = [&]() -> TraceStream& {
    return _traceStream << HA_POS << TraceLevel(static_cast<std::uint32_t>(traceLevel))
                        << TraceLabel(static_cast<std::uint32_t>(loglabel));
  };
  auto pending = [&](bool ack) { tracePendingMembers(nsGroup, ack); };
  // "Domain not <what> for <d>", and the members it waits for when there are any.
  auto waitingFor = [&](const char* what, std::uint32_t count, bool ack, const char* tail) {
    line() << "Domain not " << what << " for " << d;
    // With a count of 3 the line goes on with ". Waiting for 3 nodes" and their names. With 0 it
    // stops after the duration.
    if (count) {
      _traceStream << ". Waiting for " << count << " nodes" << tail << ":";
      pending(ack);
    }
    _traceStream << endl;
  };
  switch (nsState) {
    case kGrovel:
      line() << "Domain not established for " << d << ". Waiting for node " << lowestNumberedNode << endl;
      return;
    case kAscend: {
      PMNodeList missing(*thePMNodeList);
      if (theGrovelQ) missing - *theGrovelQ;
      // Once all up nodes have grovelled nothing is missing, although the ascent may still be
      // waiting for its timer, so the node list is left out.
      if (missing.getNumberOfNodes())
        line() << "Domain not established for " << d << ". Waiting for " << missing.getNumberOfNodes() << " nodes:"
               << missing << endl;
      else
        line() << "Domain not established for " << d << endl;
      return;
    }
    case kPendingInsert:
      line() << "Domain not established for " << d << ". Waiting for node " << pendingNS.ShowName() << endl;
      return;
    case kInserting:
      line() << "Domain not established for " << d << ". Waiting for node " << domainId.ShowName() << endl;
      return;
    case kAscending:
      waitingFor("established", nsGroup->pendingAckCount, true, "");
      return;
    case kKowtow:
      line() << "Domain not recovered for " << d << ". Waiting for node " << theCP << endl;
      return;
    case kTakeOver:
      line() << "Domain not recovered for " << d << ". Waiting for node " << pendingNS << endl;
      return;
    case kRecoverAscend:
      waitingFor("recovered", nsGroup->pendingRecoverCount, false, "");
      return;
    case kRecoverAscending:
      // The ending tells the two waits apart: acknowledgements of the take-over's first phase, or
      // of the broadcast that replaced it.
      waitingFor("recovered", nsGroup->pendingAckCount, true,
                 outstandingBroadcast == kTakeOverPhase1Bcast ? " to finish" : " to abort");
      return;
    default:
      return;
  }
}

// The readable status, written from the message catalog. domainId is shown in certain states
// alone, because in the others it may name a domain that is lost or not yet joined.
void NS::LongStatus() {
  GS_TRACE_BLOCK("NS::LongStatus");
  dae_inform_puts(formatmsg_peer_grp_peergrpd(1, daemon_name.c_str()).c_str());
  if (CertainNsState(nsState))
    dae_inform_puts(formatmsg_peer_grp_peergrpd(2, static_cast<int>(domainId.nodeNum)).c_str());
  else if (RecoveringNsState(nsState))
    dae_inform_puts(formatmsg_peer_grp_peergrpd(3).c_str());
  else
    dae_inform_puts(formatmsg_peer_grp_peergrpd(4).c_str());
  std::vector<LocalGroup> groups = localGroups(nsGroup, grovelGroup);
  dae_inform_puts(formatmsg_peer_grp_peergrpd(5, static_cast<int>(groups.size())).c_str());
  // Without local groups the report ends at the count, so no table heading appears without rows.
  if (groups.empty()) return;
  dae_inform_puts(formatmsg_peer_grp_peergrpd(6).c_str());
  // The widths are minimums: a name longer than 18 characters is printed in full and pushes its
  // columns to the right.
  for (const LocalGroup& g : groups)
    dae_inform_printf("%-18s %7d   %9d   %9d\n", g.group->name.getText(), g.counts.providers,
                      g.counts.localProviders, g.counts.localSubscribers);
}

// The same facts as LongStatus in fixed English "label: value" lines that do not depend on the
// message catalog. Outside certainty it names the exact state, where LongStatus gives a general
// message.
void NS::CanonicalLongStatus() {
  GS_TRACE_BLOCK("NS::CanonicalLongStatus");
  dae_inform_printf("CodeLevel: %s\n", gCodeLevel.StrValue().c_str());
  if (CertainNsState(nsState))
    dae_inform_printf("Domain NS node: %d\n", static_cast<int>(domainId.nodeNum));
  else if (RecoveringNsState(nsState))
    dae_inform_printf("NS state while domain is recovering: %s\n", ENsShortName(nsState));
  else
    dae_inform_printf("NS state while domain is not established: %s\n", ENsShortName(nsState));
  // The list is built in one go and the group walk is closed before any printing starts. An empty
  // list still prints a count of 0.
  std::vector<LocalGroup> groups = localGroups(nsGroup, grovelGroup);
  dae_inform_printf("Number of known local groups: %d\n", static_cast<int>(groups.size()));
  for (const LocalGroup& g : groups) {
    dae_inform_printf("Group Name: %s\n", g.group->name.getText());
    // This line and the protocol line are left out when there is nothing to show, so the number of
    // lines per group varies and a reader should go by the labels.
    if (MGNodeInfo* gl = g.group->groupGL()) dae_inform_printf("      GL node: %d\n", static_cast<int>(gl->nodeNum));
    if (g.counts.currentProtocol)
      dae_inform_printf("      Current executing protocol: %s\n", g.counts.currentProtocol);
    // This counts providers on all nodes, while the next two lines count the members on this one.
    dae_inform_printf("      Number of providers: %d\n", g.counts.providers);
    dae_inform_printf("      Number of local providers: %d\n", g.counts.localProviders);
    dae_inform_printf("      Number of local subscribers: %d\n", g.counts.localSubscribers);
  }
}
