/*
 * Plays one fuzz input against a metagroup layer started for it, then tears that layer down. The
 * first byte fixes this node and the leader, and the join runs before the loop because the steps
 * build their headers from the live group's domain, token and water mark. Jobs and send
 * completions are drained after a step, so the next one meets the group as its predecessor left
 * it. The group list and job heaps are process-wide, hence endWorld.
 */
#include "mg_handlers.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_prm.h"
#include "group_layer_recorder.h"
#include "layer_world.h"
#include "ns_stand_in.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/mg_inserted_groups.h"
#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/metagroup/protocol/mg_upcalls.h"
#include "peergrpd/metagroup/wire/mg_wire_format.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/trace_stream.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

// Carries on from one input to the next and only moves forward; endWorld does not reset it.
TimeClass gNow(1000000, 0);

// Jobs can send and completions can queue jobs, so the two alternate, for eight rounds at most.
// The last dispatch takes up what the eighth completion queued.
void runJobs() {
  for (int i = 0; i < 8; ++i) {
    DelayedJob::dispatchAll();
    pbtest::FakePrm::Get().CompleteAll();
  }
  DelayedJob::dispatchAll();
}

void advance(unsigned ms) {
  gNow = gNow + TimeClass(ms / 1000, (ms % 1000) * 1000);
  DelayedJob::setCurrentTime(gNow);
  runJobs();
}

// The records and jobs an input made go before the next input starts the
// layers again.
void endWorld() {
  // The pending insertions of the nodes of the input name its records.
  for (unsigned short n = 0; n <= 8; ++n) MGInsertedGroups::remove(n);
  // Gathered first, so that no record is released while the iteration is open.
  std::vector<MGGroup*> all;
  for (MGGroup* g = MGGroup::initIteration(); g; g = MGGroup::iterateNext()) all.push_back(g);
  MGGroup::endIteration();
  for (MGGroup* g : all) {
    g->supData = nullptr;
    g->decrementRefCount();
  }
  // An "alpha" left in the list would count as already inserted for the next input.
  MGGroup::initialize();
  pbs_shutdown();
  // Comes last, so that jobs queued by the teardown above go too.
  for (PriorityQueue* q : {&DelayedJob::HighQueue(), &DelayedJob::LowQueue()})
    for (int bound = 0; bound < 0x10000; ++bound) {
      DelayedJob* job = q->min();
      if (!job) break;
      delete job;
    }
}

// Indexed by a step's low three bits, so the order is part of the input format and must match
// step() in the seed writer. Seven entries fill 0 to 6 and leave 7 for the other steps.
const EMGMessageType kTypes[] = {kInsertBcastP1, kInsertCommit, kInsertAbortMG, kDeleteBcast,
                                 kInsertRequest, kDeleteRequest, kDeleteDone};

}  // namespace

void FuzzMetagroupHandlers(fuzzin::Input& in, ByteOrder order) {
  static const std::string logs = [] {
    ::setenv("KZ_FFDC_DISABLE", "1", 1);
    return fuzzin::private_dir("mg-handlers-fuzz");
  }();
  PBUpcalls up;
  PBNameServerCalls ns;
  ns.GetNumberOfConfiguredNodes = [] { return 7; };
  pbtest::PrepareLayerProcess(logs, gNow, up, ns);
  _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_EMERG | TRACE_ERROR));
  const std::uint8_t scene = in.u8();
  const int me = 1 + scene % 3;
  MGGroup *grovel = nullptr, *nsGroup = nullptr;
  pbtest::StartLayerAs(me, {1, 2, 3, 4, 5, 6, 7}, &grovel, &nsGroup);
  nsGroup->MGData.justCreated = 0;
  nsGroup->MGData.resendLookupOnGLFailure = 0;
  mgtest::NameServerStandIn& stand = mgtest::NameServerStandIn::Get();
  stand.log = [](const std::string&) {};
  stand.Attach(nsGroup);
  mgtest::RegisterGroupLayerRecorder([](const std::string&) {});
  // This daemon founds the group, or joins the group node 1 leads.
  const int leader = (scene & 4) ? me : 1;
  // Scene 1 makes node 2 join node 1, scene 4 makes node 2 lead, and scene 0 makes node 1 lead.
  stand.SetEntry("alpha", 5, leader);
  MGGroup* g = MGInsertSelf("alpha", kProvider, mgtest::SGroupFor("alpha"));
  runJobs();
  for (int step = 0; step < 24 && !in.empty() && g; ++step) {
    const std::uint8_t s = in.u8();
    const int src = 1 + (s >> 3) % 7;
    if ((s & 7) == 7) {
      // The sender acknowledges the group's latest broadcast, or time moves on.
      const std::uint8_t b = in.u8();
      if (b & 0x80) {
        PBMessageHeader a;
        a.domain = g->currentDomainId;
        a.group = g->currentGroupToken;
        a.sequenceNumber = g->highWaterMark.isAbsent() ? SequenceNum() : g->highWaterMark;
        a.lowWaterMark = SequenceNum(0);
        a.messageType = kAck;
        pbtest::FakePrm::Get().Deliver(src, pbtest::PeerMessage(a, 15, {}, order));
        pbtest::FakePrm::Get().ReceiveAll();
        runJobs();
      } else {
        // At most 127 * 100 ms = 12.7 s, so the 60-second join retry needs five such steps.
        advance(b * 100u);
      }
      continue;
    }
    const EMGMessageType type = kTypes[s & 7];
    const bool bcast = type >= kInsertBcastP1 && type <= kDeleteBcast;
    auto payload = in.record();
    PBMessageHeader h;
    h.domain = g->currentDomainId;
    h.group = g->currentGroupToken;
    std::uint16_t hwm = g->highWaterMark.isAbsent() ? 0 : g->highWaterMark.GetValue();
    // With the mark at 7 a broadcast carries 8 and a message 7; with no mark yet, 1 and 0.
    h.sequenceNumber = SequenceNum(static_cast<std::uint16_t>(bcast ? hwm + 1 : hwm));
    h.lowWaterMark = SequenceNum(hwm);
    h.ackFlag.setAckFlag(bcast ? kAckRequired : kUnusedAckType);
    h.messageType = bcast ? kMetagroupBroadcast : kMetagroupMessage;
    pbtest::FakePrm::Get().Deliver(
        src, pbtest::PeerMessage(h, 15, std::vector<std::uint8_t>(payload.begin(), payload.end()), order, type));
    pbtest::FakePrm::Get().ReceiveAll();
    runJobs();
    // The jobs may have ended the record; a null here stops the loop.
    g = MGGroup::lookup("alpha");
  }
  endWorld();
}
