// Fuzzes the broadcast layer's receive path on one group daemon in a formed
// domain, over the messaging-library double: node 1 or 2 (first input byte) of
// domain 1.1, member of group 1 (led by node 1) and group 2 (led by node 2),
// with nodes 1 to 3 in the name-server group. Each following step byte names a
// sending node (low three bits; 0 and 4 to 7 are no members) and what happens:
// a message record arrives, arrives and every send completes, or time moves
// on by the next byte times 50 ms. Whatever another daemon sends is traced and
// dropped or handled; it never stops the daemon.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fake_prm.h"
#include "layer_world.h"
#include "pb_test_groups.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/trace_stream.h"
#include "tests/support/fuzz_input.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

std::string g_logs;
TimeClass g_now(1000000, 0);

void deliver(int node, std::span<const std::uint8_t> bytes) {
  pbtest::FakePrm::Get().Deliver(node, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  pbtest::FakePrm::Get().ReceiveAll();
  DelayedJob::dispatchAll();
}

void advance(unsigned ms) {
  g_now = g_now + TimeClass(ms / 1000, (ms % 1000) * 1000);
  DelayedJob::setCurrentTime(g_now);
  DelayedJob::dispatchAll();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_logs = fuzzin::private_dir("pb-receive-fuzz");
  // Error-log entries would cost a file write each.
  ::setenv("KZ_FFDC_DISABLE", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  PBUpcalls up;
  up.MGIncoming = [](PBGroup*, unsigned short, PBContainer*) {};
  PBNameServerCalls ns;
  ns.GetNumberOfConfiguredNodes = [] { return 4; };
  pbtest::PrepareLayerProcess(g_logs, g_now, up, ns);
  // Only the lines that would make error-log entries: the rest costs most of
  // the time and reads the same values.
  _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_EMERG | TRACE_ERROR));
  MGGroup *grovel = nullptr, *nsGroup = nullptr;
  pbtest::StartLayerAs(1 + in.u8() % 2, {1, 2, 3}, &grovel, &nsGroup);
  MGGroup* g1 = pbtest::MakeRegisteredGroup("group1", GroupId(1, SequenceNum(1)), {1, 2, 3});
  MGGroup* g2 = pbtest::MakeRegisteredGroup("group2", GroupId(2, SequenceNum(1)), {2, 1, 3});

  for (int step = 0; step < 32 && !in.empty(); ++step) {
    const std::uint8_t s = in.u8();
    const int node = s & 7;
    switch ((s >> 3) % 3) {
      case 0:
        deliver(node, in.record());
        break;
      case 1:
        deliver(node, in.record());
        pbtest::FakePrm::Get().CompleteAll();
        DelayedJob::dispatchAll();
        break;
      case 2:
        advance(in.u8() * 50u);
        break;
    }
  }
  for (MGGroup* g : {g1, g2, nsGroup, grovel}) g->decrementRefCount();
  // The daemon starts its layer once; this target starts it for every input
  // and so ends it after each, or what pbs_init made would pile up.
  pbs_shutdown();
  return 0;
}
