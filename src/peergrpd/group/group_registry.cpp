#include "peergrpd/group/group_registry.h"

#include <algorithm>

#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_group.h"

namespace {
std::vector<SGroup*>& table() {
  static std::vector<SGroup*> t;
  return t;
}
}  // namespace

namespace SGroupRegistry {

int AddGroup(SGroup* group) {
  auto& t = table();
  if (std::find(t.begin(), t.end(), group) == t.end()) t.push_back(group);
  return static_cast<int>(t.size());
}

SGroup* FindGroup(const SGroupName& name) {
  for (SGroup* g : table())
    if (g->Name() && *g->Name() == name) return g;
  return nullptr;
}

void RemoveGroup(SGroup* group) {
  auto& t = table();
  t.erase(std::remove(t.begin(), t.end(), group), t.end());
}

int NumberOfGroups() { return static_cast<int>(table().size()); }

std::vector<SGroup*> Groups() { return table(); }

}  // namespace SGroupRegistry
