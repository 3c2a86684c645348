// Fuzz target of the daemon-to-daemon group messages, read where the daemon
// reads them: delivered by the metagroup layer (after the broadcast layer's
// byte-order converter for a message from the other order) to a group
// record, queued, read by its re-drive job and handed to the daemon's own
// protocols. The first input byte sets the scene: this daemon as the group's
// leader (node 1) or a member (node 2), the group's phases and default vote,
// a member still to be primed, a leader running a two-phase state change.
// Each following step byte says what happens next (low two bits): a message
// record arrives in our byte order, or from the other order, the daemon's
// clock moves on by the next byte times 100 ms, or the leader's broadcast
// reaches the group; bits 2 to 4 pick the sending node. Whatever arrives is
// handled or traced and dropped; it never stops the daemon.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon_group.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocols/value_protocols.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/state_value.h"
#include "tests/support/fuzz_input.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

constexpr NodeNum kSenders[8] = {1, 2, 3, 4, 300, 0, 1, 2};

void run(fuzzin::Input& in) {
  const std::uint8_t scene = in.u8();
  const bool leader = scene & 1;
  const std::uint16_t phases = (scene & 2) ? 2 : 1;
  const std::uint16_t defaultVote = (scene & 4) ? 3 : 1;
  grptest::DaemonGroup world(leader ? 1 : 2, leader, 3, phases, defaultVote);
  grptest::LocalGroup& g = world.group();
  world.AddProvider(1, 4, 103);
  world.AddProvider(2, 7, 301);
  world.AddProvider(3, 5, 105);
  if (!leader && (scene & 8)) g.groupState |= SGroup::kGroupNeedsPriming;
  if (leader && (scene & 16)) {
    auto* p = new SStateProtocol(g.GetGroupProtocolToken(), 2, 0, new SStateValue("v"), nullptr);
    p->SetGroup(&g);
    g.ProtocolManager()->SaveTransientProtocol(p);
    g.ExecutePendingProtocols();
    grptest::RunDueJobs();
  }
  for (int step = 0; step < 24 && !in.empty(); ++step) {
    const std::uint8_t s = in.u8();
    const NodeNum from = kSenders[(s >> 2) & 7];
    switch (s & 3) {
      case 0:
      case 1: {
        auto rec = in.record();
        world.Deliver(std::vector<std::uint8_t>(rec.begin(), rec.end()), from, (s & 3) == 1);
        break;
      }
      case 2:
        grptest::AdvanceClock(in.u8() * 100u);
        break;
      case 3:
        world.BroadcastReachedGroup();
        break;
    }
    g.ClearSent();
  }
  // What the last step left for the loop's next pass (a member's delayed
  // deletion, a re-drive) runs before the group goes.
  grptest::RunDueJobs();
  g.ClearSent();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Error-log entries would cost a file write each.
  ::setenv("KZ_FFDC_DISABLE", "1", 1);
  static std::string logs = fuzzin::private_dir("daemon-message-fuzz");
  createBothLogFile(nullptr, (logs + "/peergrpd.log").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  grptest::UseDaemonProtocols();
  _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_EMERG | TRACE_ERROR));
  fuzzin::Input in(data, size);
  run(in);
  // No dispatch loop runs here: what the input left queued goes with it.
  grptest::DropQueuedJobs();
  return 0;
}
