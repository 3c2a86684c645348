/*
 * Runs a fuzz input as the short life of one name server: FuzzNameServerHandlers prepares the
 * layer, run starts a scene and plays up to 24 steps from the input, and endWorld takes the global
 * objects down for the next input. Messages travel as bytes through FakePrm, and jobs run after
 * them so that timers and replies take effect. A designed exit becomes a DesignedExit exception,
 * which leaves run early but still reaches endWorld.
 */
#include "ns_handlers.h"

#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "fake_prm.h"
#include "layer_world.h"
#include "ns_world.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/mg_inserted_groups.h"
#include "peergrpd/nameserver/directory/ns_anchor.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/trace_stream.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

struct DesignedExit {
  int code;
};

[[noreturn]] void throwExit(int code) { throw DesignedExit{code}; }

// Carried over from input to input and moved forward by step 3, so time does not start again with
// each input.
TimeClass gNow(1000000, 0);

// Completed sends can make jobs due and jobs can send again, so the two alternate; the fixed
// number of rounds keeps a chain that feeds itself from hanging the target.
void runJobs() {
  for (int i = 0; i < 4; ++i) {
    DelayedJob::dispatchAll();
    pbtest::FakePrm::Get().CompleteAll();
  }
  DelayedJob::dispatchAll();
}

// What the input's name server made goes before the next one starts: its
// jobs, the metagroup records, the broadcast layer, the directory, and the
// name-server object itself.
void endWorld() {
  for (unsigned short n = 0; n <= 8; ++n) MGInsertedGroups::remove(n);
  // Collected first, because dropping a reference may free the record the iteration stands on.
  std::vector<MGGroup*> all;
  for (MGGroup* g = MGGroup::initIteration(); g; g = MGGroup::iterateNext()) all.push_back(g);
  MGGroup::endIteration();
  for (MGGroup* g : all) {
    g->supData = nullptr;
    g->decrementRefCount();
  }
  MGGroup::initialize();
  pbs_shutdown();
  for (PriorityQueue* q : {&DelayedJob::HighQueue(), &DelayedJob::LowQueue()})
    for (int bound = 0; bound < 0x10000; ++bound) {
      DelayedJob* job = q->min();
      if (!job) break;
      delete job;
    }
  gNsAnchor.Reset();
  // Rebuilt in the same storage, so that uses of the global stay valid while the object starts
  // afresh.
  gNS.~NS();
  new (&gNS) NS();
}

void run(fuzzin::Input& in) {
  const std::uint8_t scene = in.u8();
  if (scene & 1) {
    ns_test::StartNameServer(1, {1, 2, 3});
    ns_test::FormDomain({2, 3});
  } else {
    ns_test::StartNameServer(2, {1, 2, 3});
    ns_test::JoinDomainOf(1, {1, 2, 3});
  }
  for (int step = 0; step < 24 && !in.empty(); ++step) {
    const std::uint8_t s = in.u8();
    // For s = 0x24 the low two bits give step 0, (0x24 >> 2) & 7 is 1, so the sender is node 2,
    // and bit 5 picks the wildcard domain. Senders run from 1 to 8, so nodes outside the scene's
    // three speak too.
    const int src = 1 + ((s >> 2) & 7);
    switch (s & 3) {
      case 0: {
        auto rec = in.record();
        NodeId domain = (s & 0x20) ? NodeId(kWildCardDomainId, SequenceNum()) : gNS.domainId;
        ns_test::SendNameServerMessage(src, std::vector<std::uint8_t>(rec.begin(), rec.end()), domain);
        break;
      }
      case 1: {
        const std::uint8_t type = in.u8();
        auto rec = in.record();
        MGGroup* ns = gNS.nsGroup;
        if (!ns) break;
        // With no broadcast yet the mark counts as 0 and this message is numbered 1; the cast
        // below wraps 0xFFFF round to 0.
        std::uint16_t hwm = ns->highWaterMark.isAbsent() ? 0 : ns->highWaterMark.GetValue();
        PBMessageHeader h;
        h.domain = gNS.domainId;
        h.group = GroupId(0, SequenceNum());
        h.sequenceNumber = SequenceNum(static_cast<std::uint16_t>(hwm + 1));
        h.lowWaterMark = SequenceNum(hwm);
        h.ackFlag.setAckFlag((type & 0x80) ? kNoAck : kAckRequired);
        h.messageType = kMetagroupBroadcast;
        pbtest::FakePrm::Get().Deliver(
            src, pbtest::PeerMessage(h, 15, std::vector<std::uint8_t>(rec.begin(), rec.end()), kHostByteOrder,
                                     static_cast<std::uint8_t>(type & 0x7F)));
        pbtest::FakePrm::Get().ReceiveAll();
        runJobs();
        break;
      }
      case 2: {
        // The sender acknowledges the name-server group's latest broadcast.
        MGGroup* ns = gNS.nsGroup;
        if (!ns || ns->highWaterMark.isAbsent()) break;
        PBMessageHeader h;
        h.domain = gNS.domainId;
        h.group = GroupId(0, SequenceNum());
        h.sequenceNumber = ns->highWaterMark;
        h.lowWaterMark = SequenceNum(0);
        h.messageType = kAck;
        pbtest::FakePrm::Get().Deliver(src, pbtest::PeerMessage(h));
        pbtest::FakePrm::Get().ReceiveAll();
        runJobs();
        break;
      }
      case 3:
        gNow = gNow + TimeClass(in.u8() / 10u, (in.u8() % 10u) * 100000u);
        DelayedJob::setCurrentTime(gNow);
        runJobs();
        break;
    }
  }
}

}  // namespace

void FuzzNameServerHandlers(fuzzin::Input& in) {
  static const std::string logs = [] {
    ::setenv("KZ_FFDC_DISABLE", "1", 1);
    std::string dir = fuzzin::private_dir("ns-handlers-fuzz");
    ::setenv("COHORTD_MARKFILE", (dir + "/mark").c_str(), 1);
    NS::exitForTest = throwExit;
    return dir;
  }();
  PBUpcalls up;
  PBNameServerCalls nsCalls;
  pbtest::PrepareLayerProcess(logs, gNow, up, nsCalls);
  _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_EMERG | TRACE_ERROR));
  try {
    run(in);
  } catch (const DesignedExit&) {
    // The daemon would have ended here, as it is meant to.
  }
  // Runs while up and nsCalls, which the layer was given, still exist.
  endWorld();
}
