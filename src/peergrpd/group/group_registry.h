// The daemon's table of group records: a slot array that the client layer
// looks groups up in for its clients' requests, that target groups find
// their source group in, and that the status displays walk by slot. Records
// add themselves when they are made and remove themselves when they are
// deleted; the table owns none of them. A removed record leaves a hole that
// the next record fills, lowest first; the array grows by 64 slots only when
// every slot is taken and never shrinks, and the highest slot ever used
// bounds every scan. Dispatch thread only.
#pragma once

#include <vector>

class SGroup;
class SGroupName;

namespace SGroupRegistry {
// Registers the record in the slot FindGroupSlot chooses; answers the new
// number of records.
int AddGroup(SGroup* group);
// The registered record with that name, or null.
SGroup* FindGroup(const SGroupName& name);
// Empties the record's slot and answers the record; null when it is not
// registered.
SGroup* RemoveGroup(SGroup* group);
SGroup* RemoveGroup(const SGroupName& name);
int NumberOfGroups();

// The slot bookkeeping itself: the slot a new record takes (the first slot
// of a grown array when every slot is taken, else the lowest free one), the
// growth, and the emptying of a slot.
int FindGroupSlot(SGroup* group);
int ExpandGroupArray(SGroup* group);
SGroup* ReclaimGroupSlot(int slot);

// Scans run over slots 0 to HighestGroupSlot() inclusive; GroupAt answers
// null for a free slot or one out of range.
int HighestGroupSlot();
int GroupArraySlots();
SGroup* GroupAt(int slot);
// The record's slot, or -1.
int SlotOf(const SGroup* group);
// The registered records in slot order (safe to walk while records go).
std::vector<SGroup*> Groups();
}  // namespace SGroupRegistry
