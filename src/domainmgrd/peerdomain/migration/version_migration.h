// Raising the domain's active product version. CompleteMigration commits
// the lowest node version as the node class's CommittedNORQVersion with
// ActiveVersionChanging set; every node prepares for it when that commit
// reaches it; the group leader then, in the timed operation "NewVerGblOp",
// brings the predefined tie-breakers up to date and proposes clearing
// ActiveVersionChanging, and repeats every 10 seconds until the cleared flag
// is committed (a new leader takes over after 1 second). On that commit
// every node takes the committed version as active.
//
// While ActiveVersionChanging is set the harvest and further migrations
// wait; the repetition is what ends that stall, so it is kept going on every
// path (a refused proposal included) while the flag is set and this node
// leads. A refused proposal is still raised to the caller: CompleteMigration
// answers it, the timed run traces it.
//
// Threads: "NewVerGblOp" runs on the shared schedule's thread under the
// change's lock pair (DomainChangeLocks); the commit callbacks on the
// group's dispatch thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"

namespace dmg {

class PeerDomainRcp;

// ---- the rules, as pure functions
// Whether a node must write its security node file before `next` becomes
// active over `active` (the file's format came with 2.3.1.0).
bool secNodeFileNeededFor(norq_version_t active, norq_version_t next);
// The request text the group subsystem gets when `committed` becomes active
// ("complete <version>"; empty below 2.3.0.10, which knows no such request).
std::string migrationCompleteRequest(const std::string& committed);
// Whether some node's version text (empty ones skipped) differs from the
// active one; false without an active version.
bool mixedVersions(const std::string& active, const std::vector<std::string>& nodeVersions);

// ---- the domain's side
// Local preparation for `next` (packed) as the coming active version.
void prepNewNORQVerLcl(PeerDomainRcp* d, norq_version_t next);
// The active version (and MixedVersions from it) stored and written into the
// domain resource's row.
void setActiveVersion(PeerDomainRcp* d, const std::string& version);
// MixedVersions recomputed from the committed node versions (with
// `version` for node `nodeId` when given: a commit in progress, which the
// tree may not show yet) and stored; written into the domain's row and
// reported only when the row's value changes.
void updMixedVersions(PeerDomainRcp* d, std::uint64_t nodeId = 0, const std::string& version = "");

// ---- the leader's step
void schedPrepNewNORQVerGbl(int seconds);
void unschedPrepNewNORQVerGbl();
// One run of "NewVerGblOp" (also callable directly). Raises when the end of
// the migration could not be proposed, after scheduling the next run.
void prepNewNORQVerGbl();

// What one run of the leader's step works with (the real ones in
// prepNewNORQVerGbl; tests give their own).
struct MigrationEndSeams {
  std::function<bool()> applies;     // a current domain and node class, the flag set, this node leads
  std::function<bool()> haveQuorum;  // configuration quorum
  // Under the lock pair: the tie-breakers brought up to date, the class
  // change recorded and proposed; raises when any of it fails.
  std::function<void()> proposeEnd;
  std::function<void()> retryKeys;       // the node class's public-key detection
  std::function<bool()> stillChanging;   // the flag as committed now
  std::function<void(int seconds)> schedule;
};
void endMigrationStep(const MigrationEndSeams& s);

// The commits of the node class and the leader changes drive the steps
// above; installed once at start-up.
void install_version_migration();
// The daemon group has a new leader.
void versionMigrationNewLeader();

}  // namespace dmg
