/*
 * Walks the step list forwards to start and backwards to undo; a failed bring-up and a full
 * tear-down share one backward loop and differ in the mode passed.
 */
#include "domainmgrd/peerdomain/lifecycle/life_cycle.h"

#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

const char* lifeModeName(LifeMode mode) {
  switch (mode) {
    case LifeMode::kOnline: return "online";
    case LifeMode::kReattach: return "re-attach";
    case LifeMode::kOffline: return "offline";
  }
  return "?";
}

std::size_t LifeCycle::firstUnsatisfied() const {
  // A step without a check stops the scan, even if later steps' checks would hold.
  std::size_t i = 0;
  while (i < steps_.size() && steps_[i].satisfied && steps_[i].satisfied()) ++i;
  return i;
}

void LifeCycle::bringUp(LifeMode mode, std::size_t entry, const std::function<void(const std::exception&)>& failed) {
  for (std::size_t i = 0; i < entry && i < steps_.size(); ++i)
    trace_info(1, "%s: %s taken as done", lifeModeName(mode), steps_[i].name);
  for (std::size_t i = entry; i < steps_.size(); ++i) {
    const LifeStep& s = steps_[i];
    trace_info(1, "%s: %s", lifeModeName(mode), s.name);
    try {
      if (s.start) s.start(mode);
    } catch (const std::exception& e) {
      trace_info(1, "%s: %s failed: %s", lifeModeName(mode), s.name, e.what());
      if (failed) failed(e);
      unwind(mode, i);
      throw;
    }
  }
}

void LifeCycle::unwind(LifeMode mode, std::size_t from) {
  // With from 2 the body sees 2, 1, 0; comparing before the decrement lets the unsigned index
  // reach 0 and stop.
  for (std::size_t i = from + 1; i-- > 0;) {
    const LifeStep& s = steps_[i];
    if (!s.undo) continue;
    trace_info(1, "%s: undo %s", lifeModeName(mode), s.name);
    s.undo(mode);
  }
}

void LifeCycle::tearDown() {
  // For an empty list size() - 1 would wrap to a huge index.
  if (!steps_.empty()) unwind(LifeMode::kOffline, steps_.size() - 1);
}

}  // namespace dmg
