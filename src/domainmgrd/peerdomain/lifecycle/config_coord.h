// Before the domain is stopped or removed, or a node is stopped, the other
// resource managers of the domain are asked whether they agree: a class
// takes part by declaring the class action "configCoordination" or
// "configCoordinationAll". The classes are found when the domain comes
// online (a query of every class definition through this node's monitoring
// daemon) and asked when the daemon group's protocol for the operation
// reaches its first phase here; the vote follows their answers.
//
// Threads: the online sequence finds the classes before the domain is
// online (so a stop that follows asks them); the group's dispatch thread asks
// them. Every wait is bounded: a failing search is tried again for about 50
// seconds, and an unanswered question fails the vote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc_rsrc_calls.h"

namespace dmg {

inline constexpr unsigned kCoordAction = 1, kCoordAllAction = 2;  // bits of ClassWithAction::actions
inline constexpr std::uint32_t kClassSubdivided = 0x2000, kClassGlobalized = 0x8000;

struct ClassWithAction {
  unsigned actions = 0;
  std::uint32_t managementStyle = 0;  // the class definition's properties
  std::string name;
};

// Whether the class is asked (on the node that proposed the protocol when
// `isOriginator`), and with which action ("" none).
std::string coordinationActionFor(const ClassWithAction& c, bool isOriginator);

// A class's answer: 1 agrees, 0 refuses; *error (owned by the caller) says
// why when it can (`errorCode` 25 for coordination, 42 for a migration).
unsigned coordinationAnswer(const mc_class_action_rsp_3_t& answer, int errorCode, cu_error_t** error);

// The coordinating classes of this node, found anew on the calling thread
// (raises when the monitoring daemon keeps failing the search), and
// forgotten. Stopping ends a running search (from another thread).
void findConfigCoordClasses();
void freeConfigCoordClasses();
void stopFindingConfigCoordClasses();

// Asks the classes about `operation` (0 stop the domain, 1 stop the node
// `targetNode`, 2 remove the domain): 1 when all agree or none is asked, 0
// at the first refusal. Raises norq_base::CErrorException with a class's
// error.
int configCoordinationAction(const std::string& domainName, bool isOriginator, unsigned operation,
                             const std::string& targetNode);

}  // namespace dmg
