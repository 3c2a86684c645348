// The daemon's table of group records, by name: the client layer looks groups
// up here for its clients' requests, target groups find their source group,
// and the status display walks it. Records add themselves when they are made
// and remove themselves when they are deleted; the table owns none of them.
// Dispatch thread only.
#pragma once

#include <vector>

class SGroup;
class SGroupName;

namespace SGroupRegistry {
// Registers the record; answers the new number of records.
int AddGroup(SGroup* group);
// The registered record with that name, or null.
SGroup* FindGroup(const SGroupName& name);
void RemoveGroup(SGroup* group);
int NumberOfGroups();
// A copy of the table, in registration order (safe to walk while records go).
std::vector<SGroup*> Groups();
}  // namespace SGroupRegistry
