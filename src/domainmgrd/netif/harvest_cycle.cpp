/*
 * Decides whether a harvest pass may run, runs it through the caller's seams and keeps the listing
 * that the next pass is compared with. A pass goes through admission, listing, change test, local
 * pass, domain pass and baseline, and a refusal or failure at one step ends it there. The
 * re-evaluation request lives outside the class, under its own mutex.
 */
#include "domainmgrd/netif/harvest_cycle.h"

#include <exception>

#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

// Integer division rounds down: 64 nodes give 640 / 128 = 5, and 12 or fewer give 0, so there a
// single timed tick already makes quorum enough.
int exclusionCount(int numNodes) {
  return numNodes < kHarvestNodeScale ? numNodes * kMaxExclusionCount / kHarvestNodeScale : kMaxExclusionCount;
}

void HarvestCycle::incHarvestCount() {
  std::lock_guard<std::recursive_mutex> g(exec_);
  ++count_;
}

int HarvestCycle::harvestCount() const {
  std::lock_guard<std::recursive_mutex> g(exec_);
  return count_;
}

std::optional<std::vector<KernelInterface>> HarvestCycle::baselineCopy() const {
  std::lock_guard<std::mutex> b(baseMu_);
  return baseline_;
}

namespace {
std::mutex mutexForceReEvalOpStates;
bool force_reeval_opstates = false;
}  // namespace

void requestReEvaluateNeworkInterfaceOpStates() {
  std::lock_guard<std::mutex> g(mutexForceReEvalOpStates);
  force_reeval_opstates = true;
}

bool queryAndClearForceReEvalOpStates() {
  std::lock_guard<std::mutex> g(mutexForceReEvalOpStates);
  bool r = force_reeval_opstates;
  force_reeval_opstates = false;
  return r;
}

HarvestCycle::Outcome HarvestCycle::doHarvest(bool forced) {
  std::lock_guard<std::recursive_mutex> g(exec_);
  bool local = s_.localMode();
  if (!local) {
    DomainHarvestState st = s_.domainState();
    if (!st.ready) return kNotAdmitted;
    if (!forced) {
      bool admitted = count_ > exclusionCount(st.numNodes) ? st.quorum : st.members >= st.numNodes;
      if (!admitted) return kNotAdmitted;
    }
    // 11 is above the largest exclusionCount, so quorum is enough from here on, even if this pass
    // fails later.
    count_ = kAdmittedHarvestCount;
  }
  std::vector<KernelInterface> now;
  try {
    // Listed before the request is taken, so a failed listing leaves the request pending.
    now = s_.list();
  } catch (const std::exception& e) {
    trace_error("doHarvest: the interfaces cannot be listed: %s", e.what());
    return kListingFailed;
  }
  bool reeval = false;
  if (!forced) {
    reeval = queryAndClearForceReEvalOpStates();
    // A missing baseline compares as an empty listing, so an empty first listing counts as
    // unchanged and sets none.
    if (!reeval && sameInterfaces(now, baseline_ ? *baseline_ : std::vector<KernelInterface>{})) return kUnchanged;
  }
  try {
    s_.localPass(now, local);
    if (!local && !forced) s_.domainPass(now, baseline_ ? &*baseline_ : nullptr);
  } catch (const std::exception& e) {
    // The baseline stays, so the next unforced pass repeats the work; a
    // re-evaluation it consumed is asked for again.
    trace_error("doHarvest: %s", e.what());
    if (reeval) requestReEvaluateNeworkInterfaceOpStates();
    return kPassFailed;
  }
  if (forced) return kLocalPassOnly;
  std::lock_guard<std::mutex> b(baseMu_);
  baseline_ = std::move(now);
  return local ? kLocalPassOnly : kFullPass;
}

}  // namespace dmg
