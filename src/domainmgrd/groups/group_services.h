// Where the daemon's group-services objects are, for the layers that use
// them without owning them (the domain's classes, its life): the control
// point's two schedules, the controller, the daemon-group provider and the three
// subscribers. The control point sets them when it makes them and clears
// them before it deletes them; a user tests each for null. Any thread.
#pragma once

#include <atomic>

#include "platform/norq_rmf2v/rm_schedule.h"

namespace dmg {

class DomainMgrController;
class DomainMgrProvider;
class DomainMgrSubscriber;
class QuorumSubscriber;

struct GroupServices {
  // The shared schedule: every timed operation that may block (proposals to
  // the daemon group, remote operations, subscriptions, the harvest, waits).
  std::atomic<norq_rmf2v::RMSchedule*> scheduler{nullptr};
  // The quorum schedule: the operational quorum's re-evaluation and the
  // tie-breaker's heartbeat and release retry, which no other timed
  // operation may delay (a won reservation must be renewed in time).
  std::atomic<norq_rmf2v::RMSchedule*> quorumScheduler{nullptr};
  std::atomic<DomainMgrController*> controller{nullptr};
  std::atomic<DomainMgrProvider*> provider{nullptr};
  std::atomic<DomainMgrSubscriber*> hostMembership{nullptr};
  std::atomic<DomainMgrSubscriber*> adapterMembership{nullptr};
  std::atomic<QuorumSubscriber*> quorum{nullptr};
};

GroupServices& group_services();

}  // namespace dmg
