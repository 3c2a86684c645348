/*
 * Keeps the group records in one static table and works on them by slot number. AddGroup rules out
 * a duplicate with SlotOf, then gets its place from FindGroupSlot, which tries ExpandGroupArray
 * first. Both forms of RemoveGroup turn their argument into a slot and pass it to
 * ReclaimGroupSlot, with -1 for not found. The count must match the taken slots, because it alone
 * decides when the array grows.
 */
#include "peergrpd/group/group_registry.h"

#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
constexpr int kGroupSlotGrowth = 64;

struct Table {
  std::vector<SGroup*> slots = std::vector<SGroup*>(kGroupSlotGrowth, nullptr);
  int highest = 0;
  int count = 0;
};

Table& table() {
  // Built on first use, so it is ready however early a record registers.
  static Table t;
  return t;
}

int findByName(const SGroupName& name) {
  Table& t = table();
  for (int i = 0; i <= t.highest && i < static_cast<int>(t.slots.size()); ++i) {
    SGroup* g = t.slots[static_cast<std::size_t>(i)];
    if (g && g->Name() && *g->Name() == name) return i;
  }
  return -1;
}
}  // namespace

namespace SGroupRegistry {

// Answers the first new slot after growing, or -1 if a slot is still free: with all 64 taken it
// grows to 128 and answers 64.
int ExpandGroupArray(SGroup*) {
  Table& t = table();
  int old = static_cast<int>(t.slots.size());
  if (t.count != old) return -1;
  t.slots.resize(static_cast<std::size_t>(old + kGroupSlotGrowth), nullptr);
  return old;
}

// Only chooses the slot and raises highest; the caller must store the record there and count it.
int FindGroupSlot(SGroup* group) {
  Table& t = table();
  int slot = ExpandGroupArray(group);
  if (slot == -1)
    for (int i = 0; i < static_cast<int>(t.slots.size()); ++i)
      if (!t.slots[static_cast<std::size_t>(i)]) {
        slot = i;
        break;
      }
  if (slot > t.highest) t.highest = slot;
  return slot;
}

int AddGroup(SGroup* group) {
  Table& t = table();
  // Adding a record twice changes nothing and answers the present count.
  if (SlotOf(group) != -1) return t.count;
  int slot = FindGroupSlot(group);
  t.slots[static_cast<std::size_t>(slot)] = group;
  return ++t.count;
}

SGroup* FindGroup(const SGroupName& name) { return GroupAt(findByName(name)); }

SGroup* ReclaimGroupSlot(int slot) {
  if (slot == -1) return nullptr;
  Table& t = table();
  SGroup* g = GroupAt(slot);
  if (!g) {
    GS_TRACE(TRACE_ERROR) << "\nERROR: Didn't find a group we wanted to remove at slot " << slot << endl;
    return nullptr;
  }
  // highest is left as it is, so scans still pass over this slot and skip it as null.
  t.slots[static_cast<std::size_t>(slot)] = nullptr;
  --t.count;
  return g;
}

SGroup* RemoveGroup(SGroup* group) { return ReclaimGroupSlot(SlotOf(group)); }
SGroup* RemoveGroup(const SGroupName& name) { return ReclaimGroupSlot(findByName(name)); }

int NumberOfGroups() { return table().count; }
int HighestGroupSlot() { return table().highest; }
int GroupArraySlots() { return static_cast<int>(table().slots.size()); }

SGroup* GroupAt(int slot) {
  Table& t = table();
  if (slot < 0 || slot >= static_cast<int>(t.slots.size())) return nullptr;
  return t.slots[static_cast<std::size_t>(slot)];
}

int SlotOf(const SGroup* group) {
  Table& t = table();
  if (!group) return -1;
  for (int i = 0; i <= t.highest && i < static_cast<int>(t.slots.size()); ++i)
    if (t.slots[static_cast<std::size_t>(i)] == group) return i;
  return -1;
}

std::vector<SGroup*> Groups() {
  Table& t = table();
  std::vector<SGroup*> out;
  for (int i = 0; i <= t.highest && i < static_cast<int>(t.slots.size()); ++i)
    if (t.slots[static_cast<std::size_t>(i)]) out.push_back(t.slots[static_cast<std::size_t>(i)]);
  return out;
}

}  // namespace SGroupRegistry
