// What the metagroup layer asks of the name server, which sits above it.
//
// The name server registers these once at its start-up; a test may register
// a stand-in instead. Every call is made on the dispatch thread. A callee may
// call back into the metagroup layer only through deferred work (a timer job)
// or the operations named below; it must not destroy the record it is handed.
// A call left unregistered is skipped and traced once per kind.
#pragma once

#include "peergrpd/metagroup/mg_layer.h"

class MGGroup;
class PBContainer;

struct MGNameServerCalls {
  // Asks for the group's id and leader (never the name-server group). The
  // name server sets the group's currentGroupToken and answers at most once,
  // later, through MGLookupCallback; without a name server nothing is sent
  // and MGReissueNSLookup follows once one takes office.
  void (*Lookup)(MGGroup* group, ELookup lookup) = nullptr;
  // This node now leads the group (never the name-server group).
  void (*Update)(MGGroup* group) = nullptr;
  // This node has left the group (never the name-server group).
  void (*Delete)(MGGroup* group) = nullptr;
  // Every message delivered on a group of number 0, with its source node.
  // The container is valid for the call; a callee that keeps it takes a reference.
  void (*Incoming)(unsigned short source, PBContainer* message) = nullptr;
  // Completion of the name-server group's broadcasts.
  void (*Sent)() = nullptr;
  void (*Ack)() = nullptr;
  void (*Nack)() = nullptr;
  // The name-server group's recovery has ended on this node as its leader.
  void (*Recovered)() = nullptr;
};

void MGRegisterNameServerCalls(const MGNameServerCalls& calls);

// The layer's own entry points to the registered calls.
namespace MGNs {
void Lookup(MGGroup* group, ELookup lookup);
void Update(MGGroup* group);
void Delete(MGGroup* group);
void Incoming(unsigned short source, PBContainer* message);
void Sent();
void Ack();
void Nack();
void Recovered();
}  // namespace MGNs
