// A deterministic stand-in for the name server, for the metagroup layer's
// tests and their driver program: every daemon of a test knows the same
// domain id (its first member's node id) and the same directory of groups,
// which the test feeds; a group's leader is whichever node the test names
// (its first joiner). It forms the domain, answers lookups from the
// directory, records reports, and turns a node failure into the crash
// processing the name server's own delete would start.
//
// It registers itself through MGRegisterNameServerCalls, as the real name
// server does. One instance per process; dispatch thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/runtime/node_id.h"

class MGGroup;

namespace mgtest {

class NameServerStandIn {
 public:
  static NameServerStandIn& Get();

  // The daemon's start: the grovel group, the broadcast layer (pbs_init), the
  // name-server group with `members` (node numbers, incarnation 1), the domain
  // formed under the first member's id, and the metagroup layer registered.
  void Start(int myNode, const std::vector<int>& members);
  // For a test that started the broadcast layer itself with its own
  // name-server group: only register. Both start from an empty directory
  // and zero counts.
  void Attach(MGGroup* nsGroup);

  // The directory: lookups for `name` get group number `groupNum` (incarnation
  // 1) and leader `gl`; lookups waiting for the name are answered now.
  void SetEntry(const std::string& name, int groupNum, int gl);
  // Lookups for `name` fail from now on (no such group).
  void SetFailure(const std::string& name);
  // Lookups for `name` stay unanswered from now on.
  void ClearEntry(const std::string& name);

  // Node n has failed: it is presumed down in the name-server group and
  // removed from every group, as the name server's delete would do; the
  // directory entries it led are dropped (their lookups wait for new ones).
  void NodeDown(int n);
  // The domain moves to a new id (a take-over as the name server would run it).
  void ChangeDomain(NodeId newDomain);

  MGGroup* nsGroup() const { return ns_; }
  NodeId domain() const { return domain_; }

  // What the metagroup layer asked: "lookup NAME KIND", "update NAME",
  // "delete NAME", "incoming SRC".
  std::function<void(const std::string&)> log;
  int lookups = 0;
  int updates = 0;

 private:
  struct Entry {
    bool fail = false;
    int groupNum = 0;
    int gl = 0;
  };
  static void lookup(MGGroup* group, ELookup kind);
  static void update(MGGroup* group);
  static void remove(MGGroup* group);
  static void incoming(unsigned short source, class PBContainer* message);
  void answer(MGGroup* group);
  void registerCalls();
  void record(const std::string& line);

  MGGroup* grovel_ = nullptr;
  MGGroup* ns_ = nullptr;
  NodeId domain_;
  std::map<std::string, Entry> directory_;
  // Unanswered lookups: record serials by group name.
  std::multimap<std::string, std::uint64_t> waiting_;
};

}  // namespace mgtest
