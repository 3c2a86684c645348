// What SyncConfig decides from a re-harvest, as pure functions.
#pragma once

#include <vector>

#include "domainmgrd/records/domain_records.h"

namespace dmg {

// The interface changes of one node: a harvested interface whose name the
// configuration has with another address is a change (4), a stored one the
// harvest lacks a delete (2), a harvested one of a new name an add (1);
// slaves of a bonded interface count neither way. Changed and added
// interfaces leave `harvested` (they are the change list's now).
std::vector<NetIfInfo> diffInterfaces(std::vector<NetIfInfo>& harvested, std::vector<NetIfInfo> stored);

// Whether the host-membership members and the contacted offline nodes make
// a majority of the domain's nodes.
bool majorityContacted(unsigned members, unsigned enabledTargets, unsigned numNodes);

}  // namespace dmg
