// The trusted host list entries of nodes that an add did not take. Before
// nodes are harvested their keys are entered in this node's trusted host
// list, so that the sessions to them authenticate; a node that is then
// refused (unreachable later, incompatible, a duplicate, or every node when
// the add fails) must not stay trusted. An entry goes again when its host is
// no name or interface address of a node of the domain afterwards and the
// list did not hold the host before the add (an entry the administrator or
// another domain made stays). Any thread; the callers hold the add's locks.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/norq_rmf/rm_tree.h"

namespace dmg {

// Host names are compared as the list's look-ups compare them, ignoring
// ASCII case; the sets hold them lower-cased.
std::string thlHostKey(const std::string& host);

// The hosts of the trusted host list's live records (empty when the list
// cannot be read).
std::set<std::string> liveTHLHosts();

// The hosts, of those the add entered, that go again.
std::vector<std::string> rejectedTHLHosts(const std::vector<std::string>& entered, const std::set<std::string>& liveBefore,
                                          const std::set<std::string>& domainHosts);

// Every node name and interface address of the nodes in `tree`.
std::set<std::string> domainTHLHosts(norq_rmf::RMTree* tree);

// Strikes the rejected hosts out of the list; failures are traced.
void strikeRejectedTHLHosts(const std::vector<std::string>& entered, const std::set<std::string>& liveBefore,
                            norq_rmf::RMTree* tree);

}  // namespace dmg
