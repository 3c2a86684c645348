// When an interface harvest runs and what it keeps from one pass to the
// next. A pass lists the kernel's interfaces, compares them with the listing
// of the last completed unforced pass (the baseline), and when something
// changed (or a re-evaluation of the interfaces' states was asked for) runs
// the local pass and, in a domain, the domain pass. Only a completed
// unforced pass replaces the baseline, so a forced pass (another node
// harvesting this one) or a failed one leaves the change for the next
// unforced pass to carry to the domain.
//
// In a domain, a harvest is admitted only while the domain is online and no
// change of the active product version is under way; after the class is
// made, until `exclusionCount` timed runs have passed, only when every node
// is in the daemon group; from then on, and after the first admitted pass,
// configuration quorum is enough. A forced pass skips those tests (but not
// the first) and the change test.
//
// The steps that touch the system are the caller's, given as seams. Passes
// of one cycle are serialised (a recursive lock, held for the pass); the
// re-evaluation request may be made from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "domainmgrd/netif/kernel_interface.h"

namespace dmg {

inline constexpr int kMaxExclusionCount = 10;
inline constexpr int kHarvestNodeScale = 128;
inline constexpr int kAdmittedHarvestCount = kMaxExclusionCount + 1;
inline constexpr int kHarvestPeriodSeconds = 60;

// numNodes x 10 / 128 below 128 nodes, else 10.
int exclusionCount(int numNodes);

// What the admission of a harvest in a domain reads.
struct DomainHarvestState {
  // The domain, the interface class, the daemon group's provider and the
  // node class exist, the domain is online and its version is not changing.
  bool ready = false;
  int numNodes = 0;
  int members = 0;  // of the daemon group
  bool quorum = false;
};

class HarvestCycle {
 public:
  struct Seams {
    std::function<bool()> localMode;  // no online domain
    std::function<DomainHarvestState()> domainState;
    std::function<std::vector<KernelInterface>()> list;  // raises on failure
    // Reconcile the local table (and, in local mode, the resources); raises.
    std::function<void(const std::vector<KernelInterface>&, bool localMode)> localPass;
    // Send this node's differences to the domain; raises. `baseline` is the
    // listing of the last completed unforced pass (null before the first),
    // which the states of the interfaces are decided from.
    std::function<void(const std::vector<KernelInterface>&, const std::vector<KernelInterface>* baseline)> domainPass;
  };
  enum Outcome { kNotAdmitted, kListingFailed, kUnchanged, kLocalPassOnly, kFullPass, kPassFailed };

  explicit HarvestCycle(Seams seams) : s_(std::move(seams)) {}

  // One pass; `forced`: another node harvests this one.
  Outcome doHarvest(bool forced);
  // The timed run's tick.
  void incHarvestCount();
  int harvestCount() const;
  // The baseline, null until an unforced pass completed. The caller holds no
  // pass of this cycle while it reads it.
  const std::vector<KernelInterface>* baseline() const { return baseline_ ? &*baseline_ : nullptr; }
  // A copy of it, from any thread, also while a pass runs (which may be
  // waiting for the caller: this never waits for a pass).
  std::optional<std::vector<KernelInterface>> baselineCopy() const;

 private:
  Seams s_;
  mutable std::recursive_mutex exec_;
  mutable std::mutex baseMu_;  // baseline_ replaced (under exec_) and copied
  int count_ = 0;
  std::optional<std::vector<KernelInterface>> baseline_;
};

// The approval of a topology change and the synchronisation of a
// configuration ask the next unforced pass for a full run with the
// interfaces' states re-evaluated. The request is the daemon's, not a class
// object's: those callers run on their own threads while the online or
// offline sequence may delete or make the class, so the request touches no
// object, and one made while no class exists is taken by the next class's
// pass.
void requestReEvaluateNeworkInterfaceOpStates();
// The request, taken and cleared in one step.
bool queryAndClearForceReEvalOpStates();

}  // namespace dmg
