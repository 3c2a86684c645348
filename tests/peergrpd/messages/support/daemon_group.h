// A group of the daemon in this process with the daemon's own protocols
// behind it, fed the way a delivered daemon message reaches it: for a
// message from the other byte order the converter the broadcast layer calls,
// then the metagroup layer's delivery up-call, the group record's queue and
// the re-drive job that reads it, run as the dispatch loop runs due jobs.
// What the group sends is kept (LocalGroup). For the tests of what other
// daemons' bytes do to the group layer, and for the daemon-message fuzz
// target. Dispatch thread only; one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "local_group.h"
#include "test_client.h"

class MGGroup;
class SProvider;

namespace grptest {

// Registers the daemon's protocols and the group layer's calls to the
// layers below (once per process; the dispatcher is made when missing).
void UseDaemonProtocols();

// Runs due jobs, high heap first, as one pass of the dispatch loop would,
// at most `bound` of them; answers how many ran.
int RunDueJobs(int bound = 20000);
// Moves the daemon's clock on by ms and runs what became due.
void AdvanceClock(unsigned ms, int bound = 20000);
// Deletes every queued job.
void DropQueuedJobs();

class DaemonGroup {
 public:
  // This daemon as node `me` (incarnation 1), the group's leader or a
  // member; the group "g" has group number 5.
  DaemonGroup(NodeNum me, bool leader, std::uint16_t batch = 3, std::uint16_t phases = 1,
              std::uint16_t defaultVote = 1);
  ~DaemonGroup();
  DaemonGroup(const DaemonGroup&) = delete;
  DaemonGroup& operator=(const DaemonGroup&) = delete;

  LocalGroup& group() { return *group_; }
  // A provider of the group on that node; one on this node has a client.
  SProvider* AddProvider(NodeNum node, ProviderInstance inst, std::uint16_t serial);
  // The payload delivered from `source` (converted first when otherOrder),
  // then the due jobs run.
  void Deliver(const std::vector<std::uint8_t>& payload, NodeNum source, bool otherOrder = false);
  // The leader's pending broadcast has reached the group (the metagroup
  // layer's sent up-call), then the due jobs run. False when none pends.
  bool BroadcastReachedGroup();

  std::vector<std::unique_ptr<TestClient>> clients;

 private:
  std::unique_ptr<LocalGroup> group_;
  MGGroup* metaGroup_ = nullptr;
};

}  // namespace grptest
