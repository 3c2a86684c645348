// The domain master client (the peer domain's configuration manager) and the
// domain events the daemon sends it, plus the product version event every
// client gets. Called by the name server, the heartbeat client and the
// domain information on the dispatch thread.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/node_id.h"

// The rule, from the kernel's user id and the program name of the kernel's
// pid: a cluster domain under the domain manager, root, an active product
// version above 0x02030009 and the master's program name.
bool IsDomainMasterClient(unsigned kernelUid, const char* progName);

int TellDomainMasterToDecideOnDomainMerge(const NodeId& myDomId, int myDomSize, const NodeId& otherDomId,
                                          int otherDomSize);
int TellDomainMasterForDifferentInstance(unsigned int addr, unsigned int inst);
void TellNORQActiveVersionToAllSupplicants();
// Lets the host-membership group complete the protocol that waits for the
// domain master (nothing when there is no such group).
void CompleteMasterWaitingProtocol();
