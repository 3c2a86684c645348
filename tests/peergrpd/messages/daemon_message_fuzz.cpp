// Fuzz target of the daemon-to-daemon group messages: the bytes as a message
// in our byte order and, converted, as one from the other order, read by a
// group leader that runs a voting protocol and by a member with a provider.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "local_group.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/messages/msg_byte_order.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/values/state_value.h"
#include "test_protocols.h"

namespace {
void dropQueuedJobs(PriorityQueue& queue) {
  for (int bound = 0; bound < 0x10000; ++bound) {
    DelayedJob* job = queue.min();
    if (!job) return;
    delete job;  // takes itself out of the heap
  }
}

void readAs(const std::vector<std::uint8_t>& bytes) {
  grptest::SetMyNode(1);
  {
    grptest::LocalGroup gl("g", gkTRUE);
    gl.nodeTable->AddNode(2);
    new SProvider(2, 7, 301, &gl, gkFALSE, gkFALSE, 15, 15);
    auto* p = new grptest::TestState(gl.GetGroupProtocolToken(), 2, 0, new SStateValue("v"));
    p->SetGroup(&gl);
    gl.ProtocolManager()->SaveTransientProtocol(p);
    gl.ExecutePendingProtocols();
    gl.Receive(bytes, 2);
  }
  grptest::SetMyNode(2);
  {
    grptest::LocalGroup member("g", gkFALSE);
    new SProvider(2, 7, 301, &member, gkFALSE, gkFALSE, 15, 15);
    new SProvider(1, 4, 103, &member, gkFALSE, gkFALSE, 15, 15);
    member.Receive(bytes, 1);
    if (member.GetCurrentProtocol()) member.ProtocolManager()->ClearExecutingProtocol();
  }
  // No dispatch loop runs here: jobs the input left (delayed votes, timers)
  // would pile up input after input until the heaps are full.
  dropQueuedJobs(DelayedJob::HighQueue());
  dropQueuedJobs(DelayedJob::LowQueue());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = [] {
    if (!DispatchControl::gDispatchControl) DispatchControl::InitDispatchControl();
    grptest::RegisterTestProtocols();
    return true;
  }();
  (void)ready;
  std::vector<std::uint8_t> bytes(data, data + size);
  readAs(bytes);
  std::vector<std::uint8_t> other = bytes;
  ConvertDaemonMessage(other.data(), static_cast<unsigned int>(other.size()));
  readAs(other);
  return 0;
}
