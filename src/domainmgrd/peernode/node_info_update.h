// A node's own information in the domain (its product version and host
// public key) changed: the class action UpdateNORQVersion of the node class,
// which the daemon group's leader records and has committed on every node.
// A node may change only its own information: the caller must be the
// authenticated root of the node the request names, since the key it brings
// lands in every node's trusted host list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/records/node_tables.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace dmg {

class PeerNodeRccp;
class PeerNodeRcp;

// The node class's class action UpdateNORQVersion; completes the response.
void updateNORQVersion(PeerNodeRccp* c, norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* in);

// ---- the timed sender "UpdNodeVersion"
// Every node keeps its installed product version and its host key current
// in the domain: a pass compares them with what the domain recorded for the
// node and, when either differs, invokes the class action UpdateNORQVersion,
// which the monitoring daemon delivers to the daemon group's leader (in a
// domain below 2.3.0.0 a version change is recorded by the node itself).
// Passes run on the scheduler's thread; exactly one is pending while the
// node class exists.
// After a pass, when the marker file "<cfg>/try_combine_cgs" exists, the
// communication groups are combined (tryCombineCommGroups; the marker goes
// when the try ran).

// When a leader of `leaderVersion` wants key changes looked for on every
// pass: from 2.4.1.0 on, with a fix level other than 0.
bool leaderRechecksKeys(norq_version_t leaderVersion);
// Seconds to the next pass after one that found what it found; `sent` is
// how many changes were committed since the last reset.
unsigned nodeInfoPassDelay(bool hasQuorum, bool needVersion, bool needKey, bool leaderRechecks, int sent);

// The node class was built (first pass after 15 seconds) or goes.
void startNodeInfoUpdates(PeerNodeRccp* c);
void stopNodeInfoUpdates();
void schedNodeInfoUpd(unsigned seconds);
// Key changes are looked for again, the next pass in 30 seconds.
void retryPubKeyDetectionIfNecessary();
// One pass (the timed operation's work).
void doNodeInfoUpd();
// A node resource's version was committed: the local node's is kept, and a
// leader that changed its version may now want keys rechecked.
void nodeVersionCommitted(PeerNodeRcp* n, const std::string& version);
// The local node's PublicKey was committed: the key the passes compare with.
void nodeKeyCommitted(const std::string& key);
// The local host's key now, when it differs from the key the domain holds
// for this node (read from the node class's table when none was kept yet);
// "" when it is the same or cannot be read.
std::string localPublicKeyIfChanged(PeerNodeRccp* c);

}  // namespace dmg
