// What the domain's life-cycle steps share while one online, re-attach or
// offline runs (the state-change thread, or start-up for the re-attach).
// The table itself is PeerDomainRccp::lifeSteps (life_cycle_steps.cpp).
#pragma once

#include <string>

#include "domainmgrd/peerdomain/lifecycle/life_cycle.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class DaemonControl;
class DomainMgrProvider;
class PeerDomainRccp;
class PeerDomainRcp;

struct DomainLife {
  PeerDomainRccp* rccp = nullptr;
  PeerDomainRcp* d = nullptr;  // null: an offline with no domain (start-up's clean-up)
  DaemonControl* dc = nullptr;
  const char* fn = "";  // the sequence's name in its errors and traces
  // Re-attach: the domain's topology and group daemons were found running.
  bool daemonsRun = false;
  norq_rmf::RMTree* tree = nullptr;  // opened, not yet handed to the framework
  norq_rmf2v::RMVerUpd* vu = nullptr;
  DomainMgrProvider* provider = nullptr;
  bool connected = false, joined = false;
  std::string tieBreaker;
  // Online: what its failure does after the offline.
  bool removeDefinition = false, exitAfterFailure = false;
};

}  // namespace dmg
