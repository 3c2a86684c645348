// Stopping something in every resource of a class when the class goes away:
// it runs from destructors, so nothing may leave it (a throw there would end
// the process), and one resource's failure does not keep the others running.
#pragma once

#include <exception>

#include "domainmgrd/messages/dmg_messages.h"
#include "platform/norq_rmf2v/rm_rccp.h"

namespace dmg {

// Calls `stop(rcp)` for each resource of `cls`, every one taken as an `Rcp`
// (which names itself through getName); a failure is traced with the
// resource's name and `what`.
template <class Rcp, class Stop>
void stopEachResource(norq_rmf2v::RMRccp& cls, const char* what, Stop stop) noexcept {
  struct Ctx {
    Stop* stop;
    const char* what;
  } ctx{&stop, what};
  try {
    cls.enumerateRcps(
        [](void* token, norq_rmf2v::RMRcp* r, int) {
          auto* c = static_cast<Ctx*>(token);
          auto* d = static_cast<Rcp*>(r);
          try {
            (*c->stop)(d);
          } catch (const std::exception& e) {
            trace_error("the %s of %s was not stopped: %s", c->what, d->getName(), e.what());
          } catch (...) {
            trace_error("the %s of %s was not stopped", c->what, d->getName());
          }
          return 1;
        },
        &ctx);
  } catch (...) {
    trace_error("stopping the %s of every resource failed", what);
  }
}

}  // namespace dmg
