// Combining communication groups that reach each other, on request: an
// administrator creates the marker "<cfg>/try_combine_cgs", and after each
// node-information update the node class asks the online domain to try. Only
// the daemon group's leader with configuration quorum does the work: it
// regenerates the topology configuration with combining allowed and, when
// that changed anything, proposes it to the domain.
//
// The steps that touch the domain are the caller's, given as seams; this
// holds their order and the guarantees: the change is made under the lock
// pair (DomainChangeLocks: the control lock, then the domain's
// versioned-update write lock) taken before the leader and quorum are tested, and the pending
// updates are cleared and the versioned-update object released on every
// path, also when the regeneration or the proposal fails. Runs on the
// caller's thread; blocks for as long as the seams do.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace dmg {

struct CombineSeams {
  std::function<bool()> isCurrentDomain;  // this resource is the online domain
  // Takes the lock pair and obtains the versioned-update object; the
  // returned holder releases both when it is destroyed.
  std::function<std::shared_ptr<void>()> lockPair;
  std::function<bool()> isGroupLeader;
  std::function<bool()> haveQuorum;
  // Regenerates the topology configuration with combining allowed into the
  // pending updates; true when it changed anything. May raise.
  std::function<bool()> regenerate;
  // Proposes the pending updates with topology; the group's return code.
  std::function<int()> propose;
  std::function<void()> clearUpdates;
};

// 0 when it ran (changed or not), -1 when this is not the online domain, -2
// when this node does not lead the daemon group, -3 without configuration
// quorum. A failed proposal raises norq_rmf::RMOperError "send_message";
// a failed regeneration passes its error on.
int doBestEffortToCombineCommGroups(const CombineSeams& s);

// The node class's timed step: when the marker file exists, tries to combine
// and removes the marker when the try ran (0). Returns the try's result, or
// 1 when there is no marker. `marker` empty: "<cfg>/try_combine_cgs".
int combineCommGroupsIfRequested(const CombineSeams& s, const std::string& marker = "");

}  // namespace dmg
